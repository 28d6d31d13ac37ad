#!/usr/bin/env bash
# CPU seconds per effect for ten seconds of screensaver time: 1,200 headless frames on a
# 137x33 grid. The goal is under 0.6 s per effect (5% of a core at 120 frames a second).
# The input is the built-in banner (HOME is cleared so no branding file is read).
# Usage: bash bench/headless_timing.sh [path of tovarin-launch-screensaver] [frames]
set -euo pipefail
exe=${1:-build/release/tovarin-launch-screensaver}
frames=${2:-1200}
goal=0.6

# The effects on offer are listed by the error for a name that is none of them.
msg=$("$exe" --headless --frames 0 --effect ' ' 2>&1 >/dev/null || true)
case $msg in
  *"(have: "*) have=${msg##*(have: }; have=${have%)} ;;
  *) echo "no effects to time: $msg" >&2; exit 1 ;;
esac

TIMEFORMAT='%U %S'
printf '%-16s %8s %8s %s\n' effect cpu_s per_frame_ms goal
worst=0
for name in ${have//,/ }; do
  t=$( { time env -u HOME "$exe" --headless --effect "$name" --cols 137 --rows 33 --frames "$frames" \
          --seed 1 >/dev/null; } 2>&1 )
  cpu=$(awk -v u="${t% *}" -v s="${t#* }" 'BEGIN { printf "%.3f", u + s }')
  per=$(awk -v c="$cpu" -v f="$frames" 'BEGIN { printf "%.3f", c * 1000 / f }')
  ok=$(awk -v c="$cpu" -v g="$goal" -v f="$frames" 'BEGIN { print (c * 1200 / f < g) ? "ok" : "OVER" }')
  printf '%-16s %8s %8s %s\n' "$name" "$cpu" "$per" "$ok"
  worst=$(awk -v a="$worst" -v b="$cpu" 'BEGIN { print (b > a) ? b : a }')
done
echo "worst: $worst s per $frames frames"
