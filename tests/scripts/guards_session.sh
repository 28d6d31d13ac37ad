#!/usr/bin/env bash
# A real run under a headless compositor, with stub desktop tools that log their arguments:
# the instance lock holds the pid and turns a second copy away, and SIGTERM ends the run
# normally with the pointer shown again.
set -euo pipefail
exe=$1

if ! "$exe" --headless --frames 0 >/dev/null 2>&1; then
  echo "skipped: the engine offers no effect yet"
  exit 0
fi
if ! command -v sway >/dev/null; then
  echo "skipped: no sway"
  exit 0
fi

t=$(mktemp -d)
chmod 711 "$t"  # the compositor may run as another user below
sway_pid=
ss_pid=
cleanup() {
  [ -n "$ss_pid" ] && kill -KILL "$ss_pid" 2>/dev/null || true
  [ -n "$sway_pid" ] && kill -TERM "$sway_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$t"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; echo "--- tool log"; cat "$t/log" 2>/dev/null; echo "--- stderr"; cat "$t/err" 2>/dev/null; exit 1; }

# The compositor refuses to run as root; it then runs as nobody in a directory of its own.
mkdir -m 700 "$t/sway"
as_sway=()
if [ "$(id -u)" = 0 ]; then
  chown 65534:65534 "$t/sway"
  as_sway=(setpriv --reuid=65534 --regid=65534 --clear-groups)
fi
"${as_sway[@]}" env -i PATH=/usr/bin:/bin HOME="$t/sway" XDG_RUNTIME_DIR="$t/sway" \
  WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman \
  sway -c /dev/null >"$t/sway.log" 2>&1 &
sway_pid=$!
for _ in $(seq 100); do
  socket=$(ls "$t"/sway/wayland-* 2>/dev/null | grep -v '\.lock$' | head -n1 || true)
  [ -n "$socket" ] && break
  sleep 0.1
done
[ -n "$socket" ] || fail "compositor did not start: $(cat "$t/sway.log")"

mkdir -p "$t/bin" "$t/run" "$t/home"
stub() {
  printf '#!/bin/sh\nprintf %%s %s >> %s\nfor a in "$@"; do printf " [%%s]" "$a" >> %s; done\necho >> %s\n%s\n' \
    "$1" "$t/log" "$t/log" "$t/log" "$2" > "$t/bin/$1"
  chmod 755 "$t/bin/$1"
}
stub hyprctl "exit 0"
stub walker "exit 0"
stub tovarin-toggle-enabled "exit 1"
stub tovarin-shell "echo false"
: > "$t/log"

run_env=(env -i PATH="$t/bin:/usr/bin:/bin" HOME="$t/home" XDG_RUNTIME_DIR="$t/run"
         WAYLAND_DISPLAY="$socket")
"${run_env[@]}" "$exe" --effect "$("$exe" --headless --frames 0 | sed 's/.* effect=\([^ ]*\).*/\1/')" \
  2>"$t/err" &
ss_pid=$!
sleep 2
kill -0 "$ss_pid" 2>/dev/null || fail "the screensaver did not keep running"
[ "$(cat "$t/run/tovarin-screensaver.lock")" = "$ss_pid" ] || fail "lock file does not hold the pid"

before=$(cat "$t/log")
status=0
timeout 5 "${run_env[@]}" "$exe" force 2>"$t/err2" || status=$?
[ "$status" = 0 ] || fail "a second copy exited with $status"
[ "$(cat "$t/log")" = "$before" ] || fail "a second copy asked the desktop tools"

kill -TERM "$ss_pid"
status=0
wait "$ss_pid" || status=$?
ss_pid=
[ "$status" = 0 ] || fail "SIGTERM ended the run with status $status"
[ ! -s "$t/err" ] || fail "stderr not empty"
expected="tovarin-toggle-enabled [screensaver-off]
tovarin-shell [lock] [isLocked]
walker [-q]
hyprctl [eval] [hl.config({ cursor = { invisible = true } })]
hyprctl [eval] [hl.config({ cursor = { invisible = false } })]"
[ "$(cat "$t/log")" = "$expected" ] || fail "unexpected tool calls"
echo "ok"
