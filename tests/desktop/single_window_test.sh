#!/usr/bin/env bash
# Two real trovel-gui processes on one private session bus: the second hands its photos and
# folders (named relative to its own folder) to the window of the first and ends, so several
# sends collect in one window. Usage: single_window_test.sh TROVEL-GUI (inside with-keyring).
set -euo pipefail
gui=$1
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"
make_work window

make_photos "$work/first.jpg" "$work/later/second.heic" "$work/later/folder/third.webp"
start_window "$work/first.jpg"
wait_for_files "$work/first.jpg"

# Relative names: the window is given them as the second start saw them.
status=0
(cd "$work/later" && QT_QPA_PLATFORM=offscreen timeout 60 "$gui" second.heic folder) \
    >"$work/second.log" 2>&1 || status=$?
if ((status != 0)); then
    echo "the second start did not hand over and end (status $status):" >&2
    cat "$work/second.log" >&2
    exit 1
fi
wait_for_files "$work/first.jpg" "$work/later/second.heic" "$work/later/folder/third.webp"
grep -q "Adding 2 file(s) handed over by another start" "$work/window.log" ||
    { echo "no hand-over in the window's log:" >&2; cat "$work/window.log" >&2; exit 1; }

# Once the window is gone, a start opens its own.
stop_window
start_window "$work/later/second.heic"
wait_for_files "$work/later/second.heic"
echo "single window: ok"
