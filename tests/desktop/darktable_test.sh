#!/usr/bin/env bash
# The real darktable (under its own Xvfb) with an installed Trovel: the luarc line of the
# README loads the storage, darktable lists "SmugMug (Trovel)" among its export targets, and
# an export through it (titles, a description and tags set in darktable) reaches the Trovel
# window with the sidecar Trovel reads. Usage: darktable_test.sh BUILD_DIR (inside with-keyring).
set -euo pipefail
build=$1
source "$(dirname "$0")/lib.sh"
make_work darktable
install_build "$build"
script=$root/share/trovel/darktable/trovel.lua
[[ -f $script ]] || { echo "no $script installed" >&2; exit 1; }
export QT_QPA_PLATFORM=offscreen

# A display of its own: Xvfb picks a free number and writes it once it is ready.
mkfifo "$work/display"
Xvfb -displayfd 3 -screen 0 1280x900x24 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb=$!
darktable=
cleanup() {
    [[ -n $darktable ]] && kill -9 "$darktable" 2>/dev/null
    stop_window
    kill "$xvfb" 2>/dev/null
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
read -r display <"$work/display" || { cat "$work/xvfb.log" >&2; exit 1; }
export DISPLAY=:$display

make_photos "$work/roll/IMG_0001.jpg"
config=$work/darktable
mkdir -p "$config"
printf '%s\n' plugins/lighttable/export/storage_name=trovel \
    plugins/lighttable/export/expanded=TRUE plugins/lighttable/export/visible=TRUE \
    >"$config/darktablerc"
# The one line the README and the man page give for the user's luarc.
echo "dofile \"$script\"" >"$config/luarc"
# In darktable: the storage registered, a title, description and tags on the photo, export.
cat >"$work/export.lua" <<'LUA'
local dt = require "darktable"
local ok, storage = pcall(dt.new_storage, "trovel")
dt.print_log("trovel storage: " .. (ok and storage.name or tostring(storage)))
local images = {}
for _, image in ipairs(dt.database) do
  image.title = "Harbour at dawn"
  image.description = "Boats going out"
  dt.tags.attach(dt.tags.create("Places|Portugal|Lisbon"), image)
  images[#images + 1] = image
end
dt.gui.selection(images)
dt.gui.action("lib/export/export", 0, "", "", 1.0)
LUA
darktable --configdir "$config" --library :memory: --luacmd "dofile(\"$work/export.lua\")" \
    -d lua "$work/roll" >"$work/darktable.log" 2>&1 &
darktable=$!

# The export's file lands in Trovel's folder, and the window (started by the storage) holds it.
if ! gdbus wait --session --timeout 120 org.trovel.Trovel; then
    echo "no Trovel window after darktable's export:" >&2
    cat "$work/darktable.log" >&2
    find "$XDG_CACHE_HOME/trovel" -name trovel.log -exec cat {} + >&2 || true
    exit 1
fi
grep -q "trovel storage: SmugMug (Trovel)" "$work/darktable.log" ||
    { echo "darktable does not list the storage:" >&2; cat "$work/darktable.log" >&2; exit 1; }
window=$(window_pid)
exported=$(find "$XDG_CACHE_HOME/trovel/darktable" -name 'IMG_0001*.jpg' | head -n 1)
[[ -n $exported ]] || { echo "no exported file in $XDG_CACHE_HOME/trovel/darktable" >&2; exit 1; }
wait_for_files "$exported"
sidecar=$(cat "$exported.xmp")
for want in "Harbour at dawn" "Boats going out" "<rdf:li>Lisbon</rdf:li>" "Places|Portugal|Lisbon"; do
    grep -qF "$want" <<<"$sidecar" || { echo "the sidecar lacks $want: $sidecar" >&2; exit 1; }
done
echo "darktable: ok"
