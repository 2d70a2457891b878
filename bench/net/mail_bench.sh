#!/usr/bin/env bash
# E-mail side by side with curl on 127.0.0.1, into an aiosmtpd sink:
# - one e-mail with a 20 MiB and one with a 200 MiB attachment; curl sends the same message,
#   prepared by us beforehand (curl --upload-file), so both move the same bytes. Runs
#   alternate, ours and curl's; each figure is the best of its runs. Wall time, CPU time
#   (user + system) and peak resident size of the sending process.
# - the 20 MiB e-mail over STARTTLS to a second sink with a self-signed certificate made here,
#   beside curl --ssl-reqd (the certificate pinned by its file for curl, by its fingerprint for
#   us: neither skips the check), same measures.
# - reading a list file of 10,000 recipients in one pass, and entry by entry from the file's
#   start as the e-mail command did before.
# Files live in /dev/shm when it exists, so the disk is not what is measured.
# VIGILARO_BEFORE_BENCH may name the net_bench of an earlier build: it then runs in turn with
# ours and curl, and its figures stand beside ours instead of the recorded ones.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="$root/build"
bench="$build/bench/net/net_bench"
[ -x "$bench" ] || cmake --build "$build" --target net_bench >/dev/null
command -v curl >/dev/null || { echo "bench/net: curl is missing (scripts/install-deps.sh)"; exit 1; }

base=/dev/shm
[ -d "$base" ] && [ -w "$base" ] || base="${TMPDIR:-/tmp}"
work="$(mktemp -d "$base/vigilaro-mail-bench-XXXXXX")"
sink_pid=""
tls_pid=""
cleanup() {
    [ -n "$sink_pid" ] && kill "$sink_pid" 2>/dev/null || true
    [ -n "$tls_pid" ] && kill "$tls_pid" 2>/dev/null || true
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

/usr/bin/python3 "$root/bench/net/smtp_sink.py" >"$work/port" 2>/dev/null &
sink_pid=$!
for _ in $(seq 100); do
    grep -q '^PORT ' "$work/port" 2>/dev/null && break
    sleep 0.05
done
port="$(sed -n 's/^PORT //p' "$work/port")"
[ -n "$port" ] || { echo "bench/net: the SMTP sink did not start" >&2; exit 1; }

# "wall cpu peak-MB" of a command.
measure() {
    /usr/bin/time -f "%e %U %S %M" -o "$work/time" "$@" >/dev/null 2>"$work/err" ||
        { echo "bench/net: failed: $* ($(cat "$work/err"))" >&2; exit 1; }
    awk '{ printf "%.3f %.3f %.1f\n", $1, $2 + $3, $4 / 1024 }' "$work/time"
}
min() { printf '%s\n' "$@" | sort -g | head -1; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0.005 ? a / b : 0) }'; }

for mib in 20 200; do
    head -c $((mib * 1024 * 1024)) /dev/urandom >"$work/attachment.bin"
    "$bench" mail-text "$work/attachment.bin" "$work/message.eml" >/dev/null
    runs=3
    [ "$mib" -ge 200 ] && runs=2
    ow=(); oc=(); om=(); cw=(); cc=(); cm=(); bw=(); bc=(); bm=()
    for _ in $(seq "$runs"); do
        read -r w c m < <(measure "$bench" mail "$port" "$work/attachment.bin")
        ow+=("$w"); oc+=("$c"); om+=("$m")
        if [ -n "${VIGILARO_BEFORE_BENCH:-}" ]; then
            read -r w c m < <(measure "$VIGILARO_BEFORE_BENCH" mail "$port" "$work/attachment.bin")
            bw+=("$w"); bc+=("$c"); bm+=("$m")
        fi
        read -r w c m < <(measure curl -s "smtp://127.0.0.1:$port" --mail-from cam@example.com \
            --mail-rcpt owner@example.com --upload-file "$work/message.eml")
        cw+=("$w"); cc+=("$c"); cm+=("$m")
    done
    o_w="$(min "${ow[@]}")"; c_w="$(min "${cw[@]}")"
    o_c="$(min "${oc[@]}")"; c_c="$(min "${cc[@]}")"
    o_m="$(min "${om[@]}")"; c_m="$(min "${cm[@]}")"
    before_wall="1.18-1.26 s beside curl's 1.20-1.21 s"
    before_cpu="0.43 s beside curl's 0.80-0.95 s"
    before_peak="86 MB"
    if [ -n "${VIGILARO_BEFORE_BENCH:-}" ]; then
        before_wall="$(printf '%.2f s' "$(min "${bw[@]}")"), measured now"
        before_cpu="$(printf '%.2f s' "$(min "${bc[@]}")"), measured now"
        before_peak="$(printf '%.1f MB' "$(min "${bm[@]}")"), measured now"
    elif [ "$mib" -ne 20 ]; then
        before_wall="not measured"; before_cpu="not measured"
        before_peak="not measured; it grew with the attachment (86 MB at 20 MiB)"
    fi
    printf 'E-mail, %d MiB attachment: wall ours %.2f s, curl %.2f s, ratio %s (before: %s)\n' \
        "$mib" "$o_w" "$c_w" "$(ratio "$o_w" "$c_w")" "$before_wall"
    printf 'E-mail, %d MiB attachment: CPU  ours %.2f s, curl %.2f s, ratio %s (before: %s)\n' \
        "$mib" "$o_c" "$c_c" "$(ratio "$o_c" "$c_c")" "$before_cpu"
    printf 'E-mail, %d MiB attachment: peak resident size ours %.1f MB, curl %.1f MB (before: %s)\n' \
        "$mib" "$o_m" "$c_m" "$before_peak"
done
rm -f "$work/attachment.bin" "$work/message.eml"

command -v openssl >/dev/null || { echo "bench/net: openssl is missing (scripts/install-deps.sh)"; exit 1; }
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj /CN=bench \
    -addext subjectAltName=IP:127.0.0.1 -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null
fingerprint="$(openssl x509 -noout -fingerprint -sha256 -in "$work/cert.pem" | cut -d= -f2)"
/usr/bin/python3 "$root/bench/net/smtp_sink.py" "$work/cert.pem" "$work/key.pem" \
    >"$work/tls_port" 2>/dev/null &
tls_pid=$!
for _ in $(seq 100); do
    grep -q '^PORT ' "$work/tls_port" 2>/dev/null && break
    sleep 0.05
done
tls_port="$(sed -n 's/^PORT //p' "$work/tls_port")"
[ -n "$tls_port" ] || { echo "bench/net: the STARTTLS sink did not start" >&2; exit 1; }
mib=20
head -c $((mib * 1024 * 1024)) /dev/urandom >"$work/attachment.bin"
"$bench" mail-text "$work/attachment.bin" "$work/message.eml" >/dev/null
ow=(); oc=(); om=(); cw=(); cc=(); cm=()
for _ in 1 2 3; do
    read -r w c m < <(measure "$bench" mail-starttls "$tls_port" "$work/attachment.bin" "$fingerprint")
    ow+=("$w"); oc+=("$c"); om+=("$m")
    read -r w c m < <(measure curl -s --ssl-reqd --cacert "$work/cert.pem" \
        "smtp://127.0.0.1:$tls_port" --mail-from cam@example.com \
        --mail-rcpt owner@example.com --upload-file "$work/message.eml")
    cw+=("$w"); cc+=("$c"); cm+=("$m")
done
o_w="$(min "${ow[@]}")"; c_w="$(min "${cw[@]}")"
o_c="$(min "${oc[@]}")"; c_c="$(min "${cc[@]}")"
printf 'E-mail over STARTTLS, %d MiB attachment: wall ours %.2f s, curl --ssl-reqd %.2f s, speed ours / curl %s\n' \
    "$mib" "$o_w" "$c_w" "$(ratio "$c_w" "$o_w")"
printf 'E-mail over STARTTLS, %d MiB attachment: CPU  ours %.2f s, curl %.2f s, ratio %s\n' \
    "$mib" "$o_c" "$c_c" "$(ratio "$o_c" "$c_c")"
printf 'E-mail over STARTTLS, %d MiB attachment: peak resident size ours %.1f MB, curl %.1f MB\n' \
    "$mib" "$(min "${om[@]}")" "$(min "${cm[@]}")"
rm -f "$work/attachment.bin" "$work/message.eml"

{
    echo 10000
    for i in $(seq 0 9999); do echo "user$i@example.com"; done
} >"$work/email_to.dat"
read -r _ n _ once _ each < <("$bench" list "$work/email_to.dat")
printf 'Recipient list of %s entries: one pass %.4f s, entry by entry from the start (before) %.2f s, %s times as long\n' \
    "$n" "$once" "$each" "$(awk -v a="$each" -v b="$once" 'BEGIN { printf "%.0f", (b > 0 ? a / b : 0) }')"
