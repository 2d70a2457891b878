#!/usr/bin/env bash
# FTPS (explicit, AUTH TLS) side by side with curl --ssl-reqd on 127.0.0.1: a 200 MiB upload to
# vsftpd with ssl_enable=YES and a self-signed certificate made here, passive and active. Runs
# alternate, ours and curl's, seven each; each figure is the median, on the client's own clock
# (curl's time_total, our net_bench's), with the CPU time (user + system) of each process.
# vsftpd is held to TLS 1.2 (see tests/net/vsftpd_server.py), so both clients speak TLS 1.2.
# curl 7.88 (Debian 12) cannot do active FTPS ("sa_addr inet_ntop() failed with errno 97" before
# the data connection), so active mode is timed for ours alone, beside our passive figure.
# FTPS_BENCH_MIB changes the size. Files live in /dev/shm when it exists.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="$root/build"
bench="$build/bench/net/net_bench"
[ -x "$bench" ] || cmake --build "$build" --target net_bench >/dev/null
command -v curl >/dev/null || { echo "bench/net: curl is missing (scripts/install-deps.sh)"; exit 1; }
command -v openssl >/dev/null || { echo "bench/net: openssl is missing (scripts/install-deps.sh)"; exit 1; }

base=/dev/shm
[ -d "$base" ] && [ -w "$base" ] || base="${TMPDIR:-/tmp}"
work="$(mktemp -d "$base/vigilaro-ftps-bench-XXXXXX")"
pid=""
cleanup() {
    [ -n "$pid" ] && kill "$pid" 2>/dev/null || true
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj /CN=bench \
    -addext subjectAltName=IP:127.0.0.1 -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null
fingerprint="$(openssl x509 -noout -fingerprint -sha256 -in "$work/cert.pem" | cut -d= -f2)"
/usr/bin/python3 "$root/tests/net/vsftpd_server.py" "$work/ftproot" \
    --cert "$work/cert.pem" --key "$work/key.pem" >"$work/port" 2>/dev/null &
pid=$!
for _ in $(seq 100); do grep -q '^PORT ' "$work/port" 2>/dev/null && break; sleep 0.05; done
port="$(sed -n 's/^PORT //p' "$work/port")"
[ -n "$port" ] || { echo "bench/net: vsftpd did not start"; exit 1; }

mib="${FTPS_BENCH_MIB:-200}"
head -c $((mib * 1024 * 1024)) /dev/urandom >"$work/upload.bin"
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }

# "seconds cpu" of one upload, checked whole on the server. $1: curl or ours; $2: mode.
upload() {
    local who="$1" mode="$2" secs cpu name
    if [ "$who" = curl ]; then
        local flag=()
        [ "$mode" = active ] && flag=(-P 127.0.0.1)
        name=curl.bin
        # The certificate is pinned by its file, as ours is by its fingerprint: neither skips
        # the check.
        secs="$(/usr/bin/time -f "%U %S" -o "$work/cpu" curl -s --ssl-reqd --cacert "$work/cert.pem" \
            -o /dev/null -w '%{time_total}' -T "$work/upload.bin" \
            "ftp://anonymous:bench%40example.com@127.0.0.1:$port/$name" "${flag[@]}")" ||
            { echo "bench/net: curl upload failed" >&2; exit 1; }
        cpu="$(awk '{ printf "%.2f", $1 + $2 }' "$work/cpu")"
    else
        name=bench.bin
        read -r _ secs _ cpu < <("$bench" ftps "$port" "$work/upload.bin" "$mode" "$fingerprint") ||
            { echo "bench/net: our upload failed" >&2; exit 1; }
    fi
    cmp -s "$work/upload.bin" "$work/ftproot/$name" || { echo "bench/net: $who's upload is not whole" >&2; exit 1; }
    rm -f "$work/ftproot/$name"
    echo "$secs $cpu"
}
ow=(); oc=(); cw=(); cc=(); aw=(); ac=()
for _ in 1 2 3 4 5 6 7; do
    read -r w c < <(upload curl passive); cw+=("$w"); cc+=("$c")
    read -r w c < <(upload ours passive); ow+=("$w"); oc+=("$c")
    read -r w c < <(upload ours active); aw+=("$w"); ac+=("$c")
done
o="$(median "${ow[@]}")"; cu="$(median "${cw[@]}")"; a="$(median "${aw[@]}")"
ocpu="$(median "${oc[@]}")"; ccpu="$(median "${cc[@]}")"
printf 'FTPS upload passive, %d MiB (medians): ours %.4f s = %.0f MiB/s (CPU %.2f s), curl --ssl-reqd %.4f s = %.0f MiB/s (CPU %.2f s); throughput ours / curl %s, CPU ours / curl %s\n' \
    "$mib" "$o" "$(ratio "$mib" "$o")" "$ocpu" "$cu" "$(ratio "$mib" "$cu")" "$ccpu" \
    "$(ratio "$cu" "$o")" "$(ratio "$ocpu" "$ccpu")"
printf 'FTPS upload active, %d MiB (medians, ours only): %.4f s = %.0f MiB/s (CPU %.2f s); against curl passive %s\n' \
    "$mib" "$a" "$(ratio "$mib" "$a")" "$(median "${ac[@]}")" "$(ratio "$cu" "$a")"
