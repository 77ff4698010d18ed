#!/usr/bin/env bash
# The file managers' "Send to SmugMug…" from an installed Trovel (cmake --install into a
# DESTDIR): the Nautilus and Nemo scripts that "trovel integrate" writes, run as those file
# managers run them (the selection in their environment variable, the folder shown as the
# current one), the Thunar action added beside the user's own, run with its %F filled in as
# Thunar does, and Dolphin's service menu; each brings the selected photos and folders into the
# one window. Usage: file_managers_test.sh BUILD_DIR (inside with-keyring).
set -euo pipefail
build=$1
source "$(dirname "$0")/lib.sh"
make_work fm
install_build "$build"
gui=$root/bin/trovel-gui
export QT_QPA_PLATFORM=offscreen

# Names a shell would split or unquote.
shots="$work/Holiday 2026"
make_photos "$shots/O'Brien.jpg" "$shots/beach one.heic" "$shots/sunset.webp" \
    "$shots/Harbour/boats.png" "$shots/market.tif" "$shots/tram.avif" "$work/Other/x.jpg"

# The desktop entry opens photos and movies; folders only where the user asks (the menus).
desktop=$root/share/applications/org.trovel.TrovelForLinux.desktop
! grep -q 'inode/directory' "$desktop" || { echo "the .desktop file claims every folder" >&2; exit 1; }
grep -qx 'Categories=Graphics;Photography;Qt;' "$desktop" ||
    { echo "the .desktop file has not one main category: $(grep Categories "$desktop")" >&2; exit 1; }

# Nautilus: the script starts the window, none being open.
"$root/bin/trovel" integrate nautilus
script="$XDG_DATA_HOME/nautilus/scripts/Send to SmugMug…"
[[ -x $script ]] || { echo "no executable Nautilus script at $script" >&2; exit 1; }
(cd "$shots" && NAUTILUS_SCRIPT_SELECTED_FILE_PATHS="$shots/O'Brien.jpg
$shots/beach one.heic
" "$script" "O'Brien.jpg" "beach one.heic") >"$work/window.log" 2>&1 &
window=$!
await_window
wait_for_files "$shots/O'Brien.jpg" "$shots/beach one.heic"

# Nemo: a photo and a folder, handed to the open window.
"$root/bin/trovel" integrate nemo
(cd "$shots" && NEMO_SCRIPT_SELECTED_FILE_PATHS="$shots/sunset.webp
$shots/Harbour
" "$XDG_DATA_HOME/nemo/scripts/Send to SmugMug…" sunset.webp Harbour)
wait_for_files "$shots/sunset.webp" "$shots/Harbour/boats.png"

# Thunar: a file not in Thunar's layout is left as it was.
mkdir -p "$XDG_CONFIG_HOME/Thunar"
printf '<actions>\n<action><name>cut short' >"$XDG_CONFIG_HOME/Thunar/uca.xml"
cp "$XDG_CONFIG_HOME/Thunar/uca.xml" "$work/uca.before"
if "$root/bin/trovel" integrate thunar 2>"$work/refused"; then
    echo "integrate thunar changed a uca.xml without </actions>" >&2; exit 1
fi
cmp -s "$work/uca.before" "$XDG_CONFIG_HOME/Thunar/uca.xml" ||
    { echo "the broken uca.xml was changed" >&2; exit 1; }
grep -q "nothing was changed" "$work/refused" || { cat "$work/refused" >&2; exit 1; }
# The action joins the user's own, once however often it is asked for.
cat >"$XDG_CONFIG_HOME/Thunar/uca.xml" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<actions>
<action><icon>utilities-terminal</icon><name>Open Terminal Here</name><unique-id>1-1</unique-id><command>exo-open --working-directory %f --launch TerminalEmulator</command><description></description><patterns>*</patterns><startup-notify/><directories/></action>
</actions>
XML
"$root/bin/trovel" integrate thunar
"$root/bin/trovel" integrate thunar | grep -q "already offers" ||
    { echo "a second integrate thunar did not see the action there" >&2; exit 1; }
uca=$XDG_CONFIG_HOME/Thunar/uca.xml
python3 - "$uca" <<'PY'
import sys, xml.etree.ElementTree as ET
actions = ET.parse(sys.argv[1]).getroot().findall("action")
ids = [a.findtext("unique-id") for a in actions]
assert ids == ["1-1", "org.trovel.TrovelForLinux.send-to-smugmug"], ids
PY
# As Thunar runs it: %F replaced by the selected paths, each quoted, then parsed as a shell does.
command=$(python3 -c 'import sys, xml.etree.ElementTree as ET
for a in ET.parse(sys.argv[1]).getroot().findall("action"):
    if a.findtext("unique-id").startswith("org.trovel"): print(a.findtext("command"))' "$uca")
quoted=$(printf "%q " "$shots/market.tif" "$work/Other")
sh -c "${command//%F/$quoted}"
wait_for_files "$shots/market.tif" "$work/Other/x.jpg"

# Dolphin: its service menu's Exec with %F filled in, trovel-gui found on PATH.
menu=$root/share/kio/servicemenus/org.trovel.TrovelForLinux.sendto.desktop
exec_line=$(sed -n 's/^Exec=//p' "$menu")
[[ -n $exec_line ]] || { echo "no Exec in $menu" >&2; exit 1; }
PATH=$root/bin:$PATH sh -c "${exec_line//%F/$(printf "%q " "$shots/tram.avif")}"
wait_for_files "$shots/tram.avif" "$shots/O'Brien.jpg"
echo "file managers: ok"
