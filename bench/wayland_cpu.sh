#!/usr/bin/env bash
# The screensaver's CPU use on the output of a headless sway (pixman renderer), per effect:
# each effect on offer is pinned, seeded and runs with the built-in banner; after a second of
# warm-up, over SECONDS (default 5) it prints our process's share of one core, the compositor's
# share over the same seconds, and our worst frame: the most CPU time spent between two waits
# for events (engine steps, the apply and the paint must fit in 8.33 ms at 120 Hz).
# Given several executables, each effect runs on each of them in turn, so that builds compare
# on the same machine load. Goals: under 5% of a core at 1920x1080, under 10% at 3840x2160.
# --input FILE plays that text instead of the banner (a text that fills the canvas is the
# heaviest case); --warmup N waits N seconds (default 1) before measuring.
# Usage: bash bench/wayland_cpu.sh [--size WxH] [--seconds N] [--warmup N] [--input FILE]
#        EXECUTABLE... [-- EFFECT...]
set -euo pipefail

size=1920x1080
seconds=5
warmup=1
input_args=()
exes=()
effects=()
while [ $# -gt 0 ]; do
    case "$1" in
        --size) size=$2; shift 2 ;;
        --seconds) seconds=$2; shift 2 ;;
        --warmup) warmup=$2; shift 2 ;;
        --input) input_args=(--input "$(realpath "$2")"); shift 2 ;;
        --) shift; effects=("$@"); break ;;
        *) exes+=("$(realpath "$1")"); shift ;;
    esac
done
[ ${#exes[@]} -gt 0 ] || { echo "usage: $0 [--size WxH] [--seconds N] [--warmup N] [--input FILE] EXECUTABLE... [-- EFFECT...]"; exit 2; }
case "$size" in
    [0-9]*x[0-9]*) ;;
    *) echo "bad size: $size"; exit 2 ;;
esac
goal=5
[ "${size%x*}" -gt 1920 ] && goal=10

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
swaymsg output HEADLESS-1 resolution "$size" > /dev/null
mkdir -p "$work/run" "$work/home"
chmod 700 "$work/run"
stub_desktop_tools "$work/stubs" "$work/stub.log"

if [ ${#effects[@]} -eq 0 ]; then
    IFS=', ' read -r -a effects <<< "$(offered_effects "${exes[0]}")"
fi
[ ${#effects[@]} -gt 0 ] || { echo "no effects on offer"; exit 1; }

# Nanoseconds a process has run on a CPU.
run_ns() { awk '{print $1}' "/proc/$1/schedstat"; }

# Our worst frame: the most CPU time in ms spent between entering one wait for events and
# entering the next (time off the CPU, such as preemption on a busy machine, is not counted).
have_perf=0
command -v perf > /dev/null && perf list 2> /dev/null | grep 'syscalls:sys_enter_ppoll' > /dev/null && have_perf=1
worst_pass() {
    perf script -i "$1" -F time,event,trace 2> /dev/null | awk -v pid="$2" '
        { t = $1 + 0 }
        /sched_switch/ {
            if ($0 ~ ("next_pid=" pid " ")) { on = 1; since = t }
            else if (on) { acc += t - since; on = 0 }
            next
        }
        /sys_enter_ppoll/ {
            if (on) acc += t - since
            if (started && acc > worst) worst = acc
            started = 1; on = 1; since = t; acc = 0
        }
        END { printf "%.2f", worst * 1000 }'
}

printf '%s, %s s per effect, goal under %s%% of a core\n' "$size" "$seconds" "$goal"
printf '%-16s %-4s %8s %8s %9s\n' effect exe ours sway worst_ms
over=0
for effect in "${effects[@]}"; do
    for n in "${!exes[@]}"; do
        env -i PATH="$work/stubs:/usr/bin:/bin" HOME="$work/home" XDG_RUNTIME_DIR="$work/run" \
            WAYLAND_DISPLAY="$WAYLAND_DISPLAY" LANG=C.UTF-8 "${exes[$n]}" --effect "$effect" \
            --seed 1 "${input_args[@]}" > /dev/null 2> "$work/app.err" &
        app_pid=$!
        sleep "$warmup"
        if ! kill -0 "$app_pid" 2> /dev/null; then
            printf '%-16s %-4s failed: %s\n' "$effect" "$n" "$(head -n 1 "$work/app.err")"
            app_pid=""
            continue
        fi
        perf_pid=""
        if [ $have_perf = 1 ]; then
            perf record -q -a -o "$work/perf.data" -e sched:sched_switch \
                --filter "prev_pid == $app_pid || next_pid == $app_pid" \
                -e syscalls:sys_enter_ppoll --filter "common_pid == $app_pid" \
                > /dev/null 2>&1 &
            perf_pid=$!
        fi
        a0=$(run_ns "$app_pid")
        s0=$(run_ns "$sway_pid")
        w0=$(date +%s%N)
        sleep "$seconds"
        a1=$(run_ns "$app_pid")
        s1=$(run_ns "$sway_pid")
        w1=$(date +%s%N)
        worst="-"
        if [ -n "$perf_pid" ]; then
            kill -INT "$perf_pid"
            wait "$perf_pid" || true
            worst=$(worst_pass "$work/perf.data" "$app_pid")
        fi
        kill -TERM "$app_pid"
        wait "$app_pid" || true
        app_pid=""
        line=$(awk -v a=$((a1 - a0)) -v s=$((s1 - s0)) -v w=$((w1 - w0)) -v e="$effect" \
            -v n="$n" -v worst="$worst" -v goal="$goal" 'BEGIN {
                p = a / w * 100; q = s / w * 100
                printf "%-16s %-4s %7.1f%% %7.1f%% %9s%s", e, n, p, q, worst,
                    (p >= goal ? "  over goal" : "") }')
        echo "$line"
        case "$line" in *"over goal"*) over=$((over + 1)) ;; esac
    done
done
echo "runs over the ${goal}% goal: $over"
