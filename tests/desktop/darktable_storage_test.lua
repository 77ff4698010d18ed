-- The darktable storage's own logic under lua5.4 with a stand-in of darktable's API: what it
-- registers, which formats it takes, the keywords and sidecar it makes of darktable's tags,
-- titles and descriptions, and the command it runs for the window or an upload.
-- Usage: lua5.4 darktable_storage_test.lua SCRIPT SCRATCH-FOLDER
local script, scratch = arg[1], arg[2]
package.path = (arg[0]:match("^(.*)/") or ".") .. "/?.lua;" .. package.path
local standin = require "darktable_standin"

local failures = 0
local function check(ok, what)
  if not ok then
    failures = failures + 1
    io.stderr:write("FAIL: " .. what .. "\n")
  end
end
local function equal(got, want, what)
  check(got == want, what .. ": got [" .. tostring(got) .. "], want [" .. tostring(want) .. "]")
end

local storage = standin.load(script)
check(storage ~= nil, "no storage registered as trovel")
equal(storage.name, "SmugMug (Trovel)", "the storage's name")
equal(storage.widget.kind, "entry", "the gallery field")
local M = standin.module

-- The formats Trovel reads, whatever the case; not darktable's others.
for ext, want in pairs({ jpg = true, JPG = true, png = true, tif = true, webp = true,
                         avif = true, exr = false, pfm = false, pdf = false, xcf = false }) do
  equal(storage.supported(storage, { extension = ext }), want, "supported " .. ext)
end

-- Tags: darktable's own out, a hierarchy's last level once, the whole path kept for the sidecar.
local img = standin.image { title = "Tram <28> & co", description = "Up \"the\" hill",
  rating = 4, tags = { "darktable|format|jpg", "Places|Portugal|Lisbon", "tram", "Lisbon",
                       "darktable|changed" } }
local flat, paths = M.keywords(img)
equal(table.concat(flat, ","), "Lisbon,tram", "keywords")
equal(table.concat(paths, ","), "Places|Portugal|Lisbon,tram,Lisbon", "hierarchical tags")

local xmp = M.sidecar(img)
check(xmp:find("<rdf:li xml:lang=\"x-default\">Tram &lt;28&gt; &amp; co</rdf:li>", 1, true),
      "title escaped in the sidecar: " .. xmp)
check(xmp:find("Up &quot;the&quot; hill", 1, true), "description escaped in the sidecar")
check(xmp:find("<rdf:li>Places|Portugal|Lisbon</rdf:li>", 1, true), "hierarchy in the sidecar")
check(not xmp:find("darktable|", 1, true), "darktable's tags left out of the sidecar")
check(xmp:find('xmp:Rating="4"', 1, true), "rating in the sidecar")
check(not M.sidecar(standin.image { rating = -1 }):find("dc:title", 1, true),
      "no title element without a title")

-- The commands: each file one shell word, a gallery named only when the field is filled.
M.gui, M.cli = "/opt/t/bin/trovel-gui", "/opt/t/bin/trovel"
equal(M.command({ "/a/O'Brien.jpg", "/b/c d.jpg" }, ""),
      "'/opt/t/bin/trovel-gui' '/a/O'\\''Brien.jpg' '/b/c d.jpg'", "the window's command")
equal(M.command({ "/a/-x.jpg" }, "Travel > Lisbon"),
      "'/opt/t/bin/trovel' upload --gallery 'Travel > Lisbon' -- '/a/-x.jpg'", "the upload")

-- An export: each rendered file moves into a folder of Trovel's own with its sidecar, and the
-- command runs once with all of them. The "programs" here write down what they were given.
local got = scratch .. "/given"
local recorder = scratch .. "/record"
os.remove(got)
local f = assert(io.open(recorder, "w"))
-- Written whole and then renamed, so that a reader never sees half of it.
f:write('#!/bin/sh\nfor a in "$@"; do printf "%s\\n" "$a"; done >' .. M.quote(got .. ".new")
  .. " && mv " .. M.quote(got .. ".new") .. " " .. M.quote(got) .. "\n")
f:close()
os.execute("chmod +x " .. M.quote(recorder))
M.gui, M.cli = recorder, recorder
os.execute("mkdir -p " .. M.quote(scratch .. "/cache") .. " " .. M.quote(scratch .. "/dt"))
local rendered = {}
for i, name in ipairs({ "IMG_0001.jpg", "IMG 0002.jpg" }) do
  local file = scratch .. "/dt/" .. name
  local out = assert(io.open(file, "wb"))
  out:write("picture " .. i)
  out:close()
  rendered[i] = { file = file, image = standin.image { title = "Photo " .. i, tags = { "t" .. i } } }
end
storage.widget.text = "Travel > Lisbon"
local extra = standin.export(storage, rendered)
equal(standin.prefs["trovel/gallery"], "Travel > Lisbon", "the gallery field remembered")
equal(#extra.files, 2, "files kept")
for i, file in ipairs(extra.files) do
  check(file:sub(1, #extra.folder) == extra.folder, "kept in the export's folder: " .. file)
  check(io.open(rendered[i].file, "rb") == nil, "darktable's temporary removed: " .. rendered[i].file)
  local kept = io.open(file, "rb")
  equal(kept and kept:read("a"), "picture " .. i, "the rendered bytes kept")
  local side = io.open(file .. ".xmp", "rb")
  check(side and side:read("a"):find("Photo " .. i, 1, true), "sidecar with the title of " .. file)
end
-- The command runs in the background: wait for the recorder's file.
for _ = 1, 600 do
  local r = io.open(got, "rb")
  if r then break end
  os.execute("sleep 0.05")
end
local r = io.open(got, "rb")
local given = r and r:read("a") or ""
equal(given, "upload\n--gallery\nTravel > Lisbon\n--\n" .. extra.files[1] .. "\n" .. extra.files[2] .. "\n",
      "what the upload was given")

-- An export that kept nothing (every render failed to be copied) leaves no folder behind.
local empty = standin.export(storage, {})
check(os.execute("test -d " .. M.quote(extra.folder)), "the folder with files stays")
check(not os.execute("test -e " .. M.quote(empty.folder)), "no empty folder left: " .. empty.folder)

if failures > 0 then os.exit(1) end
print("darktable storage: ok")
