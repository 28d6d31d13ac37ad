# Sourced by the Wayland end-to-end test and the CPU benchmark: a headless sway of our own.
# sway refuses to run as root, so root hands it to nobody, with its own runtime directory.

sway_pid=""

# start_sway DIR: starts sway with one 1920x1080 output; exports WAYLAND_DISPLAY (an absolute
# path), SWAYSOCK and XDG_RUNTIME_DIR for grim, wtype and swaymsg. Fails when sway does not come.
start_sway() {
    local dir=$1
    mkdir -p "$dir/sway-run" "$dir/sway-home"
    local as_user=()
    if [ "$(id -u)" = 0 ]; then
        chown 65534:65534 "$dir/sway-run" "$dir/sway-home"
        as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
    fi
    chmod 700 "$dir/sway-run"
    printf '%s\n' 'output HEADLESS-1 resolution 1920x1080 position 0 0' 'default_border none' \
        > "$dir/sway.conf"
    chmod 644 "$dir/sway.conf"
    env -i PATH=/usr/bin:/bin HOME="$dir/sway-home" XDG_RUNTIME_DIR="$dir/sway-run" \
        WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman \
        "${as_user[@]}" sway -c "$dir/sway.conf" > "$dir/sway.log" 2>&1 &
    sway_pid=$!

    local display="" sock="" s
    for _ in $(seq 1 100); do
        for s in "$dir"/sway-run/wayland-*; do
            case "$s" in *.lock) ;; *) [ -S "$s" ] && display=$s ;; esac
        done
        sock=$(ls "$dir"/sway-run/sway-ipc.*.sock 2> /dev/null | head -n 1 || true)
        [ -n "$display" ] && [ -n "$sock" ] && break
        kill -0 "$sway_pid" 2> /dev/null || return 1
        sleep 0.1
    done
    [ -n "$display" ] && [ -n "$sock" ] || return 1
    export WAYLAND_DISPLAY="$display" SWAYSOCK="$sock" XDG_RUNTIME_DIR="$dir/sway-run"
    for _ in $(seq 1 50); do
        swaymsg -t get_outputs > /dev/null 2>&1 && return 0
        sleep 0.1
    done
    return 1
}

stop_sway() {
    if [ -n "$sway_pid" ] && kill -0 "$sway_pid" 2> /dev/null; then
        kill -TERM "$sway_pid" 2> /dev/null || true
        wait "$sway_pid" 2> /dev/null || true
    fi
    sway_pid=""
}

# stub_desktop_tools DIR LOG: harmless stand-ins for the desktop's tools, each logging its
# arguments: the screensaver is switched on, the screen unlocked.
stub_desktop_tools() {
    local dir=$1 log=$2 tool
    mkdir -p "$dir"
    for tool in hyprctl walker tovarin-toggle-enabled tovarin-shell; do
        printf '#!/bin/sh\necho "%s $*" >> '"'%s'"'\n' "$tool" "$log" > "$dir/$tool"
    done
    echo 'exit 1' >> "$dir/tovarin-toggle-enabled"
    echo 'echo false' >> "$dir/tovarin-shell"
    chmod 755 "$dir"/*
}

# offered_effects EXE: the effect names the executable offers, one line, ", " between them.
offered_effects() {
    (env -i "$1" --headless --effect 'no such effect' 2>&1 || true) |
        sed -n 's/.*(have: \(.*\)).*/\1/p'
}
