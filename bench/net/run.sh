#!/usr/bin/env bash
# The network clients side by side with curl on 127.0.0.1, each ratio printed:
# - FTP upload of a 200 MiB file to vsftpd, passive and active (throughput, ours / curl);
# - e-mail with 20 MiB and 200 MiB attachments to aiosmtpd (bench/net/mail_bench.sh);
# - 200 downloads of a 100 KB picture, a new CWebGrab each, against one curl process
#   fetching the same 200 addresses (rate, ours / curl).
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

free_port() { /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
wait_port() {
    for _ in $(seq 100); do
        (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0
        sleep 0.05
    done
    echo "bench/net: nothing listens on port $1" >&2
    exit 1
}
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
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }

# --- FTP -----------------------------------------------------------------------------------
mkdir -p "$work/ftproot"
chmod 755 "$work/ftproot"
ftp_port="$(free_port)"
cat >"$work/vsftpd.conf" <<CONF
listen=YES
listen_ipv6=NO
listen_address=127.0.0.1
listen_port=$ftp_port
background=NO
run_as_launching_user=YES
seccomp_sandbox=NO
isolate=NO
isolate_network=NO
anonymous_enable=YES
local_enable=NO
anon_root=$work/ftproot
write_enable=YES
anon_upload_enable=YES
anon_other_write_enable=YES
pasv_enable=YES
port_enable=YES
connect_from_port_20=NO
secure_chroot_dir=$work
xferlog_enable=NO
CONF
/usr/sbin/vsftpd "$work/vsftpd.conf" >/dev/null 2>&1 &
pids+=($!)
wait_port "$ftp_port"
head -c $((200 * 1024 * 1024)) /dev/urandom >"$work/upload.bin"
mib=200
for mode in passive active; do
    curl_flag=()
    [ "$mode" = active ] && curl_flag=(-P 127.0.0.1)
    ours=(); theirs=()
    for _ in 1 2 3 4 5; do
        theirs+=("$(wall curl -s -T "$work/upload.bin" "ftp://127.0.0.1:$ftp_port/curl.bin" "${curl_flag[@]}")")
        ours+=("$(wall "$bench" ftp "$ftp_port" "$work/upload.bin" "$mode")")
        rm -f "$work/ftproot/curl.bin" "$work/ftproot/bench.bin"
    done
    o="$(min "${ours[@]}")"; c="$(min "${theirs[@]}")"
    printf 'FTP upload %s, %d MiB: ours %.0f MiB/s, curl %.0f MiB/s, ratio %s (goal >= 0.8)\n' \
        "$mode" "$mib" "$(ratio "$mib" "$o")" "$(ratio "$mib" "$c")" "$(ratio "$c" "$o")"
done
# What the 4096-byte step costs: the same passive upload in 64 KiB steps (not a setting the
# program uses).
ours=(); theirs=()
for _ in 1 2 3 4 5; do
    theirs+=("$(wall curl -s -T "$work/upload.bin" "ftp://127.0.0.1:$ftp_port/curl.bin")")
    ours+=("$(wall "$bench" ftp "$ftp_port" "$work/upload.bin" passive 65536)")
    rm -f "$work/ftproot/curl.bin" "$work/ftproot/bench.bin"
done
o="$(min "${ours[@]}")"; c="$(min "${theirs[@]}")"
printf 'FTP upload passive in 64 KiB steps (for comparison only): ours %.0f MiB/s, curl %.0f MiB/s, ratio %s\n' \
    "$(ratio "$mib" "$o")" "$(ratio "$mib" "$c")" "$(ratio "$c" "$o")"
rm -f "$work/upload.bin"

# --- SMTP ----------------------------------------------------------------------------------
# Its own script: sizes, peak memory and the prepared message curl sends.
"$root/bench/net/mail_bench.sh"

# --- HTTP ----------------------------------------------------------------------------------
start_printing_port /usr/bin/python3 "$root/tests/net/http_server.py"
http_port="$server_port"
url="http://127.0.0.1:$http_port/pic.jpg?size=102400"
: >"$work/curl.cfg"
for i in $(seq 200); do
    printf 'url = "%s&n=%d"\noutput = "/dev/null"\n' "$url" "$i" >>"$work/curl.cfg"
done
ours=(); theirs=()
for _ in 1 2 3; do
    theirs+=("$(wall curl -s -K "$work/curl.cfg")")
    ours+=("$(wall "$bench" http "$url" 200)")
done
o="$(min "${ours[@]}")"; c="$(min "${theirs[@]}")"
printf 'GetPage, 200 x 100 KB: ours %.0f/s, curl %.0f/s, ratio %s (goal >= 0.8)\n' \
    "$(ratio 200 "$o")" "$(ratio 200 "$c")" "$(ratio "$c" "$o")"
