#!/usr/bin/env bash
# The network clients side by side with curl on 127.0.0.1, each ratio printed:
# - FTP upload of a 200 MiB file to vsftpd, passive and active: throughput on each client's own
#   clock (curl's time_total, our net_bench's), CPU time beside it, ours / curl (medians), and
#   the ratios measured before uploads went by read and send in 64 KiB steps;
# - FTPS upload of a 200 MiB file against curl --ssl-reqd (bench/net/ftps_bench.sh);
# - e-mail with 20 MiB and 200 MiB attachments to aiosmtpd (bench/net/mail_bench.sh);
# - 200 downloads of a 100 KB picture, a new CWebGrab each, against one curl process
#   fetching the same 200 addresses, each client on its own clock (the sum of curl's
#   time_total, our net_bench's), so neither pays for starting a process (rate, ours / curl).
# Each figure is the best of a few runs. Files live in /dev/shm when it exists, so the disk
# is not what is measured.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="$root/build"
bench="$build/bench/net/net_bench"
[ -x "$bench" ] || cmake --build "$build" --target net_bench >/dev/null
command -v curl >/dev/null || { echo "bench/net: curl is missing (scripts/install-deps.sh)"; exit 1; }

base=/dev/shm
[ -d "$base" ] && [ -w "$base" ] || base="${TMPDIR:-/tmp}"
work="$(mktemp -d "$base/vigilaro-bench-XXXXXX")"
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# Starts a server that prints "PORT <n>" first (in this shell, so cleanup can stop it) and
# sets server_port.
start_printing_port() {
    local out="$work/port.$RANDOM"
    "$@" >"$out" 2>/dev/null &
    pids+=($!)
    for _ in $(seq 100); do
        if grep -q '^PORT ' "$out" 2>/dev/null; then
            server_port="$(sed -n 's/^PORT //p' "$out")"
            return 0
        fi
        sleep 0.05
    done
    echo "bench/net: server did not start: $*" >&2
    exit 1
}
# Wall seconds of a command (its output dropped).
wall() {
    local t0=$EPOCHREALTIME
    "$@" >/dev/null 2>&1 || { echo "bench/net: failed: $*" >&2; exit 1; }
    local t1=$EPOCHREALTIME
    awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.4f", b - a }'
}
# "wall cpu" of a command, CPU time being user + system of the process and its children.
wall_cpu() {
    local t0=$EPOCHREALTIME
    /usr/bin/time -f "%U %S" -o "$work/cpu" "$@" >/dev/null 2>&1 || { echo "bench/net: failed: $*" >&2; exit 1; }
    local t1=$EPOCHREALTIME
    awk -v a="$t0" -v b="$t1" '{ printf "%.4f %.2f\n", b - a, $1 + $2 }' "$work/cpu"
}
min() { printf '%s\n' "$@" | sort -g | head -1; }
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }

# --- FTP -----------------------------------------------------------------------------------
# vsftpd as the tests start it (tests/net/vsftpd_server.py); anonymous uploads into ftproot.
start_printing_port /usr/bin/python3 "$root/tests/net/vsftpd_server.py" "$work/ftproot"
ftp_port="$server_port"
head -c $((200 * 1024 * 1024)) /dev/urandom >"$work/upload.bin"
mib=200
# "seconds cpu" of one upload on the client's own clock. $1: curl or ours; $2: passive or
# active; $3: our step in bytes (ours only, default the program's).
ftp_upload() {
    local who="$1" mode="$2" secs cpu
    if [ "$who" = curl ]; then
        local flag=()
        [ "$mode" = active ] && flag=(-P 127.0.0.1)
        secs="$(/usr/bin/time -f "%U %S" -o "$work/cpu" curl -s -o /dev/null -w '%{time_total}' \
            -T "$work/upload.bin" "ftp://127.0.0.1:$ftp_port/curl.bin" "${flag[@]}")" ||
            { echo "bench/net: curl upload failed" >&2; exit 1; }
        cpu="$(awk '{ printf "%.2f", $1 + $2 }' "$work/cpu")"
    else
        read -r _ secs _ cpu < <("$bench" ftp "$ftp_port" "$work/upload.bin" "$mode" ${3:+"$3"}) ||
            { echo "bench/net: our upload failed" >&2; exit 1; }
    fi
    rm -f "$work/ftproot/curl.bin" "$work/ftproot/bench.bin"
    echo "$secs $cpu"
}
# Runs ours and curl's alternately, seven each, and prints the median of each: on a shared
# machine the best run of either is more luck than speed. $1: label; $2: mode; $3: figures
# before (or ""); $4: our step (optional).
ftp_compare() {
    local label="$1" mode="$2" before="$3" ow=() oc=() cw=() cc=() w c
    for _ in 1 2 3 4 5 6 7; do
        read -r w c < <(ftp_upload curl "$mode"); cw+=("$w"); cc+=("$c")
        read -r w c < <(ftp_upload ours "$mode" "${4:-}"); ow+=("$w"); oc+=("$c")
    done
    local o cu
    o="$(median "${ow[@]}")"; cu="$(median "${cw[@]}")"
    printf 'FTP upload %s, %d MiB (medians): ours %.0f MiB/s (CPU %.2f s), curl %.0f MiB/s (CPU %.2f s), ratio %s%s\n' \
        "$label" "$mib" "$(ratio "$mib" "$o")" "$(median "${oc[@]}")" "$(ratio "$mib" "$cu")" \
        "$(median "${cc[@]}")" "$(ratio "$cu" "$o")" "${before:+ (before: $before, sendfile in 4096-byte steps)}"
}
ftp_compare passive passive "0.76-0.86"
ftp_compare active active "0.69-0.77"
# The old step size measured again today, on the same send path.
ftp_compare "passive in 4096-byte steps (the old step size, for comparison)" passive "" 4096
rm -f "$work/upload.bin"

# --- FTPS ----------------------------------------------------------------------------------
# Its own script: certificate, vsftpd with TLS, curl --ssl-reqd.
"$root/bench/net/ftps_bench.sh"

# --- SMTP ----------------------------------------------------------------------------------
# Its own script: sizes, peak memory and the prepared message curl sends.
"$root/bench/net/mail_bench.sh"

# --- MQTT ----------------------------------------------------------------------------------
"$root/bench/net/mqtt_bench.sh"

# --- HTTP ----------------------------------------------------------------------------------
start_printing_port /usr/bin/python3 "$root/tests/net/http_server.py"
http_port="$server_port"
url="http://127.0.0.1:$http_port/pic.jpg?size=102400"
: >"$work/curl.cfg"
for i in $(seq 200); do
    printf 'url = "%s&n=%d"\noutput = "/dev/null"\nwrite-out = "%%{time_total}\\n"\n' \
        "$url" "$i" >>"$work/curl.cfg"
done
ours=(); ourcpu=(); theirs=()
for _ in 1 2 3 4 5; do
    theirs+=("$(curl -s -K "$work/curl.cfg" | awk '{ s += $1 } END { printf "%.4f", s }')")
    read -r _ w _ c < <("$bench" http "$url" 200)
    ours+=("$w"); ourcpu+=("$c")
done
o="$(median "${ours[@]}")"; c="$(median "${theirs[@]}")"
printf 'GetPage, 200 x 100 KB (medians, own clocks): ours %.0f/s (CPU %.2f s), curl %.0f/s, ratio %s (before, timed with process start: 1.12-1.18)\n' \
    "$(ratio 200 "$o")" "$(median "${ourcpu[@]}")" "$(ratio 200 "$c")" "$(ratio "$c" "$o")"
