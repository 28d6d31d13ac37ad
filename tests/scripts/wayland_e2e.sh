#!/usr/bin/env bash
# The screensaver on a real compositor: a headless sway of its own, screenshots with grim, key
# presses with wtype, outputs added and rescaled with swaymsg, stub desktop tools first on PATH.
# Usage: wayland_e2e.sh PATH-OF-EXECUTABLE [EFFECT]
set -euo pipefail

exe=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
checker="$here/wayland_shot_check.py"
source "$here/wayland_sway.bash"

for tool in sway swaymsg grim wtype python3 setpriv flock prlimit; do
    if ! command -v "$tool" > /dev/null; then
        echo "FAIL: $tool is not installed (scripts/setup.sh installs it)"
        exit 1
    fi
done

work=$(mktemp -d /tmp/ssaver-wayland.XXXXXX)
chmod 755 "$work"
app_pid=""
cleanup() {
    if [ -n "$app_pid" ] && kill -0 "$app_pid" 2> /dev/null; then
        kill -KILL "$app_pid" 2> /dev/null || true
        wait "$app_pid" 2> /dev/null || true
    fi
    stop_sway
    # WAYLAND_E2E_KEEP=DIR keeps the screenshots for a person to look at.
    if [ -n "${WAYLAND_E2E_KEEP:-}" ]; then
        mkdir -p "$WAYLAND_E2E_KEEP" && cp "$work"/*.ppm "$WAYLAND_E2E_KEEP"/ 2> /dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*"
    if [ -f "$work/app.err" ]; then
        echo "--- screensaver stderr"
        cat "$work/app.err"
    fi
    if [ -f "$work/sway.log" ]; then
        echo "--- last lines of the sway log"
        tail -n 20 "$work/sway.log"
    fi
    exit 1
}

# ---- the compositor --------------------------------------------------------------------
start_sway "$work" || fail "sway did not start"
display=$WAYLAND_DISPLAY

# ---- the screensaver's world: its own runtime dir and HOME, stub desktop tools -------------
mkdir -p "$work/run" "$work/home"
chmod 700 "$work/run"
stub_desktop_tools "$work/stubs" "$work/stub.log"

# Three rows of full blocks paint as exact rectangles.
printf '%s\n' '████████████' '████████████' '████████████' > "$work/blocks.txt"

# The pinned effect: the one given, else the first of these reveal-in-place effects on offer.
have=$(offered_effects "$exe")
effect=${2:-}
if [ -z "$effect" ]; then
    for e in wipe print randomsequence sweep; do
        case ", $have, " in *", $e, "*) effect=$e && break ;; esac
    done
fi
[ -n "$effect" ] || fail "no reveal effect on offer (have: $have)"
echo "effect: $effect"

start_app() {
    # A copy that leaves at once, silently, saw another holder of the layer namespace (a test
    # running beside this one may briefly hold it): try again.
    for _ in 1 2 3 4 5; do
        rm -f "$work/stub.log"
        env -i PATH="$work/stubs:/usr/bin:/bin" HOME="$work/home" XDG_RUNTIME_DIR="$work/run" \
            WAYLAND_DISPLAY="$display" LANG=C.UTF-8 \
            "$exe" --effect "$effect" --input "$work/blocks.txt" --seed 1 \
            > "$work/app.out" 2> "$work/app.err" &
        app_pid=$!
        sleep 0.3
        kill -0 "$app_pid" 2> /dev/null && return 0
        local status=0
        wait "$app_pid" || status=$?
        app_pid=""
        [ "$status" = 0 ] && [ ! -s "$work/app.err" ] || fail "the screensaver failed to start"
        sleep 1
    done
    fail "the screensaver kept leaving at start"
}

shot() {  # shot OUTPUT FILE
    grim -t ppm -o "$1" "$2" || fail "grim could not capture $1"
}

check() {  # check [checker arguments...]
    python3 "$checker" "$@" || fail "screenshot check: $*"
}

# Waits for the process to end within $2 seconds and checks its status, the shown pointer and
# the free lock.
expect_clean_exit() {  # expect_clean_exit WHAT SECONDS
    local waited=0
    while kill -0 "$app_pid" 2> /dev/null; do
        [ "$waited" -ge $(($2 * 20)) ] && fail "$1: still running after $2 s"
        sleep 0.05
        waited=$((waited + 1))
    done
    local status=0
    wait "$app_pid" || status=$?
    app_pid=""
    [ "$status" = 0 ] || fail "$1: exit status $status"
    grep -q 'invisible = false' "$work/stub.log" || fail "$1: the pointer was not shown again"
    flock -n "$work/run/tovarin-screensaver.lock" true || fail "$1: the lock is still held"
    echo "ok: $1 ends the run with status 0 in time; pointer shown, lock free"
}

# ---- 1. the overlay covers the output; the text's cells sit where the grid puts them ----------
start_app
# 1920x1080 with cells of 14x32: a grid of 137x33 centred at (1, 12); the 12x3 text centred in it.
geometry=(--cell 14 32 --grid 137 33 --text 12 3)
for i in $(seq 1 100); do
    shot HEADLESS-1 "$work/first.ppm"
    if python3 "$checker" "$work/first.ppm" "${geometry[@]}" --union "$work/seen" --quiet; then
        break
    fi
    kill -0 "$app_pid" 2> /dev/null || fail "the screensaver ended early"
    [ "$i" = 100 ] && check "$work/first.ppm" "${geometry[@]}" --union "$work/seen"
done
echo "ok: overlay covers HEADLESS-1; every text cell lit as an exact rectangle at its grid cell"

# ---- 2. it animates ---------------------------------------------------------------------
# An effect may hold its finished text still for a moment before the next one starts: three
# pairs of shots get the chance to show it moving.
moved=""
for _ in 1 2 3; do
    shot HEADLESS-1 "$work/a.ppm"
    sleep 0.5
    shot HEADLESS-1 "$work/b.ppm"
    cmp -s "$work/a.ppm" "$work/b.ppm" || { moved=yes && break; }
done
[ -n "$moved" ] || fail "screenshots half a second apart stay the same"
echo "ok: the picture changes within half a second"

# ---- 5. CPU time over five seconds on 1920x1080 -------------------------------------------
ticks=$(getconf CLK_TCK)
t0=$(awk '{print $14 + $15}' "/proc/$app_pid/stat")
sleep 5
t1=$(awk '{print $14 + $15}' "/proc/$app_pid/stat")
awk -v d=$((t1 - t0)) -v hz="$ticks" -v e="$effect" \
    'BEGIN { printf "cpu: %.2f s over 5 s of %s on 1920x1080 (%.1f%% of one core)\n", d / hz, e, d / hz / 5 * 100 }'

# ---- 3. a second output gets its own overlay; the grid follows the largest output --------------
swaymsg create_output > /dev/null || fail "swaymsg create_output"
swaymsg output HEADLESS-2 resolution 2560x1440 position 1920 0 > /dev/null ||
    fail "swaymsg output HEADLESS-2 resolution"
# 2560x1440 holds 182x45 cells: that grid now covers both outputs, centred on each.
big=(--cell 14 32 --grid 182 45 --text 12 3)
rm -f "$work/seen"
for i in $(seq 1 100); do
    shot HEADLESS-2 "$work/second.ppm"
    if python3 "$checker" "$work/second.ppm" "${big[@]}" --union "$work/seen" --quiet; then
        break
    fi
    [ "$i" = 100 ] && check "$work/second.ppm" "${big[@]}" --union "$work/seen"
done
echo "ok: HEADLESS-2 has its own overlay with the 182x45 grid of the larger output"
rm -f "$work/seen"
for i in $(seq 1 100); do
    shot HEADLESS-1 "$work/first-big.ppm"
    if python3 "$checker" "$work/first-big.ppm" "${big[@]}" --union "$work/seen" --quiet; then
        break
    fi
    [ "$i" = 100 ] && check "$work/first-big.ppm" "${big[@]}" --union "$work/seen"
done
echo "ok: HEADLESS-1 shows the same 182x45 grid, centred and clipped"

# Scale 2 makes HEADLESS-2 logically 1280x720, so HEADLESS-1 decides the grid again (137x33);
# on HEADLESS-2 each cell is twice as large in pixels.
swaymsg output HEADLESS-2 scale 2 > /dev/null || fail "swaymsg output HEADLESS-2 scale 2"
rm -f "$work/seen"
for i in $(seq 1 100); do
    shot HEADLESS-2 "$work/second-x2.ppm"
    if python3 "$checker" "$work/second-x2.ppm" --cell 28 64 --grid 137 33 --text 12 3 \
        --union "$work/seen" --quiet; then
        break
    fi
    [ "$i" = 100 ] && check "$work/second-x2.ppm" --cell 28 64 --grid 137 33 --text 12 3 \
        --union "$work/seen"
done
echo "ok: at scale 2 the cell pitch on HEADLESS-2 doubles to 28x64 pixels"

# ---- 4. a key press ends the run; so does SIGTERM ------------------------------------------
kill -0 "$app_pid" 2> /dev/null || fail "the screensaver ended before the key press"
# wtype's virtual keyboard is the seat's first: the screensaver needs a moment to take it
# before the key comes (a real seat has its keyboard long before). The second counts from the key.
wtype -s 300 -k Return
expect_clean_exit "a key press" 1

start_app
for _ in $(seq 1 100); do
    [ -s "$work/stub.log" ] && grep -q 'invisible = true' "$work/stub.log" && break
    sleep 0.05
done
sleep 0.5
kill -0 "$app_pid" 2> /dev/null || fail "the screensaver ended before SIGTERM"
kill -TERM "$app_pid"
expect_clean_exit "SIGTERM" 1

# ---- 6. out of memory while building the effect: the pointer comes back, the lock is free -----
# A canvas of 1024x1024 cells needs far more than the address space allowed here, so building
# the effect throws std::bad_alloc, which nothing catches.
if ldd "$exe" 2> /dev/null | grep -q libasan; then
    # The sanitizer's shadow memory does not start under an address-space limit.
    echo "skipped: out of memory under an address-space limit (sanitizer build)"
else
    for attempt in 1 2 3 4 5; do
        rm -f "$work/stub.log"
        status=0
        env -i PATH="$work/stubs:/usr/bin:/bin" HOME="$work/home" XDG_RUNTIME_DIR="$work/run" \
            WAYLAND_DISPLAY="$display" LANG=C.UTF-8 \
            timeout -s KILL 60 prlimit --as=$((512 << 20)) --core=0 -- \
            "$exe" --effect "$effect" --input "$work/blocks.txt" --seed 1 \
            --canvas-width 1024 --canvas-height 1024 > "$work/app.out" 2> "$work/app.err" ||
            status=$?
        # Leaving at once, silently: another holder of the layer namespace (see start_app).
        [ "$status" = 0 ] && [ ! -s "$work/app.err" ] && [ "$attempt" != 5 ] && sleep 1 && continue
        break
    done
    [ "$status" = 134 ] || fail "out of memory: exit status $status, not an abort (134)"
    grep -q "std::bad_alloc" "$work/app.err" || fail "out of memory: no std::bad_alloc reported"
    hides=$(grep -c 'invisible = true' "$work/stub.log" || true)
    shows=$(grep -c 'invisible = false' "$work/stub.log" || true)
    [ "$hides" = 1 ] && [ "$shows" = 1 ] ||
        fail "out of memory: pointer hidden $hides and shown $shows times, not once each"
    tail -n 1 "$work/stub.log" | grep -q 'invisible = false' ||
        fail "out of memory: the pointer was not shown after it was hidden"
    flock -n "$work/run/tovarin-screensaver.lock" true || fail "out of memory: the lock is still held"
    echo "ok: out of memory while building the effect aborts with the pointer shown once, lock free"
fi

echo "PASS"
