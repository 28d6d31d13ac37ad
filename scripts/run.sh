#!/usr/bin/env bash
# Runs the screensaver on the current Wayland session; without one, shows a headless run instead.
set -euo pipefail
exe=$1; shift
if [ -n "${WAYLAND_DISPLAY:-}" ] || [ -n "${WAYLAND_SOCKET:-}" ]; then
  exec "$exe" "$@"
fi
echo "no Wayland session: showing a headless run of 1200 frames on an 80x24 grid instead"
SSAVER_DUMP=1 exec "$exe" --headless --cols 80 --rows 24 --frames 1200 "$@"
