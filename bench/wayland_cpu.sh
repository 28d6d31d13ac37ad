#!/usr/bin/env bash
# The screensaver's CPU use on a 1920x1080 output of a headless sway, per effect: each effect
# on offer is pinned and runs with the built-in banner; after a second of warm-up its process's
# CPU time is read over SECONDS (default 10). The goal is under 10% of one core for every effect.
# Usage: bash bench/wayland_cpu.sh PATH-OF-EXECUTABLE [SECONDS] [EFFECT...]
set -euo pipefail

exe=$(realpath "$1")
seconds=${2:-10}
shift $(($# < 2 ? $# : 2))
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../tests/scripts/wayland_sway.bash"

work=$(mktemp -d /tmp/ssaver-bench.XXXXXX)
chmod 755 "$work"
app_pid=""
cleanup() {
    [ -n "$app_pid" ] && kill -KILL "$app_pid" 2> /dev/null && wait "$app_pid" 2> /dev/null
    stop_sway
    rm -rf "$work"
}
trap cleanup EXIT

start_sway "$work" || { echo "sway did not start"; exit 1; }
mkdir -p "$work/run" "$work/home"
chmod 700 "$work/run"
stub_desktop_tools "$work/stubs" "$work/stub.log"

if [ $# -gt 0 ]; then
    effects=("$@")
else
    IFS=', ' read -r -a effects <<< "$(offered_effects "$exe")"
fi
[ ${#effects[@]} -gt 0 ] || { echo "no effects on offer"; exit 1; }

hz=$(getconf CLK_TCK)
printf '%-16s %8s %8s\n' effect cpu_s percent
over=0
for effect in "${effects[@]}"; do
    env -i PATH="$work/stubs:/usr/bin:/bin" HOME="$work/home" XDG_RUNTIME_DIR="$work/run" \
        WAYLAND_DISPLAY="$WAYLAND_DISPLAY" LANG=C.UTF-8 "$exe" --effect "$effect" \
        > /dev/null 2> "$work/app.err" &
    app_pid=$!
    sleep 1
    if ! kill -0 "$app_pid" 2> /dev/null; then
        printf '%-16s failed: %s\n' "$effect" "$(head -n 1 "$work/app.err")"
        app_pid=""
        continue
    fi
    t0=$(awk '{print $14 + $15}' "/proc/$app_pid/stat")
    sleep "$seconds"
    t1=$(awk '{print $14 + $15}' "/proc/$app_pid/stat")
    kill -TERM "$app_pid"
    wait "$app_pid" || true
    app_pid=""
    line=$(awk -v d=$((t1 - t0)) -v hz="$hz" -v s="$seconds" -v e="$effect" \
        'BEGIN { p = d / hz / s * 100; printf "%-16s %8.2f %7.1f%%%s", e, d / hz, p, (p >= 10 ? "  over goal" : "") }')
    echo "$line"
    case "$line" in *"over goal"*) over=$((over + 1)) ;; esac
done
echo "effects over the 10% goal: $over"
