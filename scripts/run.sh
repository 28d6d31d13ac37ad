#!/usr/bin/env bash
# Runs the screensaver on the current Wayland session; without one, shows a headless run instead.
set -euo pipefail
exe=$1; shift
if [ -n "${WAYLAND_DISPLAY:-}" ] || [ -n "${WAYLAND_SOCKET:-}" ]; then
  exec "$exe" "$@"
fi
if [ $# -gt 0 ]; then
  echo "no Wayland session: showing frame 1200 of a headless run on an 80x24 grid instead"
  SSAVER_DUMP=1 exec "$exe" --headless --cols 80 --rows 24 --frames 1200 "$@"
fi
# The driver starts the next run as soon as one ends, so look for the last frame of the first
# wipe: the frame after which the count of drawn cells falls back.
args=(--headless --cols 80 --rows 24 --effect wipe --seed 1)
count() { "$exe" "${args[@]}" --frames "$1" | sed -n 's/.* non_space=\([0-9]*\) .*/\1/p'; }
last=1 best=$(count 1)
for n in $(seq 2 2000); do
  now=$(count "$n")
  if [ "$now" -lt "$best" ]; then break; fi
  best=$now last=$n
done
echo "no Wayland session: showing frame $last of a headless run (the finished text) on an 80x24 grid instead"
SSAVER_DUMP=1 exec "$exe" "${args[@]}" --frames "$last"
