# Shared by the desktop tests: sample photos, a trovel-gui window on the private session bus,
# and waiting until that window holds given files.
# shellcheck shell=bash

# A small real photo at each path (JPEG, HEIC, ... by the extension).
make_photos() {
    local path
    for path in "$@"; do
        mkdir -p "$(dirname "$path")"
        vips gaussnoise "$path" 64 48 2>/dev/null
    done
}

# Starts the window with the files, output into $work/window.log, and waits until it holds the
# D-Bus name; its process id in $window.
start_window() {
    QT_QPA_PLATFORM=offscreen "$gui" "$@" >"$work/window.log" 2>&1 &
    window=$!
    await_window
}

# Waits until a window (started in the background as $window) holds the D-Bus name.
await_window() {
    if ! gdbus wait --session --timeout 60 org.trovel.Trovel; then
        echo "the window never took org.trovel.Trovel:" >&2
        cat "$work/window.log" >&2
        return 1
    fi
}

stop_window() {
    [[ -n ${window:-} ]] || return 0
    kill "$window" 2>/dev/null || true
    wait "$window" 2>/dev/null || true
    window=
}

# The process holding the window's name on the bus (one the test did not start itself).
window_pid() {
    dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.GetConnectionUnixProcessID string:org.trovel.Trovel |
        awk '/uint32/ {print $2}'
}

# The files the window holds, one a line.
window_files() {
    dbus-send --session --print-reply --dest=org.trovel.Trovel /org/trovel/Trovel \
        org.trovel.Trovel.Files | sed -n 's/^ *string "\(.*\)"$/\1/p'
}

# Waits until the window holds every file named (it reads added files off its GUI thread);
# fails, listing what it holds, when the window ends or a minute passes first.
wait_for_files() {
    local deadline=$((SECONDS + 60)) missing f
    while :; do
        missing=
        local held
        held=$(window_files)
        for f in "$@"; do grep -qxF "$f" <<<"$held" || missing+=" $f"; done
        [[ -z $missing ]] && return 0
        if ! kill -0 "$window" 2>/dev/null || ((SECONDS > deadline)); then
            echo "the window lacks:$missing; it holds:" >&2
            echo "$held" >&2
            cat "$work/window.log" >&2
            return 1
        fi
        sleep 0.1
    done
}

# A scratch folder as $work; it goes, and the window stops, when the test ends.
make_work() {
    work=$(mktemp -d "${TMPDIR:-/tmp}/trovel-$1.XXXXXX")
    trap 'stop_window; rm -rf "$work"' EXIT
}

# Installs the build into $work/dest under /usr, as a package would; the prefix as $root.
install_build() {
    DESTDIR=$work/dest cmake --install "$1" --prefix /usr >/dev/null
    root=$work/dest/usr
}
