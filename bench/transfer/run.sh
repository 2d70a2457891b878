#!/usr/bin/env bash
# The FTP job beside curl on 127.0.0.1 (vsftpd as the tests start it):
# - a timed run of 100 pictures of 200 KB against one curl process uploading the same files,
#   each on its own clock; the job's 500 ms step rhythm is shown apart from the transfer;
# - the main timer's 100 ms rhythm while the job uploads 200 MiB: the longest gap between ticks,
#   beside the upload's length (what a step that blocked the window would have held it).
# Each figure is the median of five runs. Files live in /dev/shm when it exists.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
bench="$root/build/bench/transfer/transfer_bench"
cmake --build "$root/build" --target transfer_bench >/dev/null
command -v curl >/dev/null || { echo "bench/transfer: curl is missing"; exit 1; }
base=/dev/shm
[ -d "$base" ] && [ -w "$base" ] || base="${TMPDIR:-/tmp}"
work="$(mktemp -d "$base/vigilaro-transfer-XXXXXX")"
pid=""
cleanup() { [ -n "$pid" ] && kill "$pid" 2>/dev/null; wait 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT

/usr/bin/python3 "$root/tests/net/vsftpd_server.py" "$work/ftproot" >"$work/port" 2>/dev/null &
pid=$!
for _ in $(seq 100); do grep -q '^PORT ' "$work/port" 2>/dev/null && break; sleep 0.05; done
port="$(sed -n 's/^PORT //p' "$work/port")"
[ -n "$port" ] || { echo "bench/transfer: vsftpd did not start"; exit 1; }

mkdir -p "$work/pics"
for i in $(seq -w 1 100); do head -c 204800 /dev/urandom >"$work/pics/pic$i.jpg"; done
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }
clean() { rm -f "$work/ftproot"/*; }

# $1: passive or active. curl 7.88 in passive mode now and then waits a second before it opens
# a data connection (its own pause, seen with --trace-time), so its passive figure varies.
compare() {
    local mode="$1" flag=() ours=() unique=() theirs=() w t0 t1
    [ "$mode" = active ] && flag=(-P 127.0.0.1)
    for _ in 1 2 3 4 5; do
        clean
        t0=$EPOCHREALTIME
        curl -s "${flag[@]}" -T "$work/pics/pic[001-100].jpg" "ftp://127.0.0.1:$port/" -o /dev/null
        t1=$EPOCHREALTIME
        theirs+=("$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.4f", b - a }')")
        [ "$(ls "$work/ftproot" | wc -l)" = 100 ] || { echo "bench/transfer: curl did not upload all"; exit 1; }
        clean
        read -r _ _ _ w _ rhythm < <(cd "$work" && "$bench" run "$port" "$work/pics" "$mode")
        ours+=("$w")
        [ "$(ls "$work/ftproot" | wc -l)" = 100 ] || { echo "bench/transfer: the job did not upload all"; exit 1; }
        clean
        read -r _ _ _ w _ _ < <(cd "$work" && "$bench" run "$port" "$work/pics" "$mode" unique)
        unique+=("$w")
    done
    local o u c
    o="$(median "${ours[@]}")"; u="$(median "${unique[@]}")"; c="$(median "${theirs[@]}")"
    printf 'FTP job, 100 x 200 KB, %s (medians): ours %.0f files/s, curl (one process) %.0f files/s, ratio %s\n' \
        "$mode" "$(ratio 100 "$o")" "$(ratio 100 "$c")" "$(ratio "$c" "$o")"
    printf '  with temporary names (STOR, DELE, RNFR, RNTO each): ours %.0f files/s, ratio %s\n' \
        "$(ratio 100 "$u")" "$(ratio "$c" "$u")"
}
rhythm=0
compare active
compare passive
printf 'The same run at the step rhythm (one step per 500 ms, on the 100 ms timer): %s s in the program, %s files/s\n' \
    "$rhythm" "$(ratio 100 "$rhythm")"

rm -rf "$work/pics"
clean
head -c $((200 * 1024 * 1024)) /dev/urandom >"$work/big.bin"
gaps=(); uploads=()
for _ in 1 2 3; do
    read -r _ g _ up < <(cd "$work" && "$bench" ticks "$port" "$work/big.bin")
    gaps+=("$g"); uploads+=("$up")
    clean
done
printf 'Timer during a 200 MiB upload (medians): longest gap between ticks %s ms (100 ms rhythm); the upload took %s s, which a blocking step would have held the window\n' \
    "$(median "${gaps[@]}")" "$(median "${uploads[@]}")"
