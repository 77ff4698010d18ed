-- Trovel for darktable: "SmugMug (Trovel)" among the export targets. darktable renders the
-- selected images with the export settings; this hands the files, with their titles,
-- descriptions and tags (an XMP sidecar beside each), to the Trovel window, or to
-- "trovel upload --gallery G" when the target's gallery field is filled.
-- In darktable's luarc:  dofile "/usr/share/trovel/darktable/trovel.lua"

local dt = require "darktable"

local M = {}

-- The programs beside this script's installed place (share/trovel/darktable/ -> bin/), else
-- the ones on PATH.
local function installed_program(name)
  local source = debug.getinfo(1, "S").source
  if source:sub(1, 1) == "@" then
    local folder = source:sub(2):match("^(.*)/[^/]*$")
    if folder then
      local candidate = folder .. "/../../../bin/" .. name
      local file = io.open(candidate, "rb")
      if file then
        file:close()
        return candidate
      end
    end
  end
  return name
end
M.gui = installed_program("trovel-gui")
M.cli = installed_program("trovel")

-- The formats Trovel reads: the others (EXR, PFM, PDF, XCF...) are not photos it can send.
local readable = { jpg = true, jpeg = true, png = true, tif = true, tiff = true, webp = true,
                   avif = true, heic = true, heif = true }

-- One word for /bin/sh.
function M.quote(text)
  return "'" .. tostring(text):gsub("'", "'\\''") .. "'"
end

local function xml(text)
  return (tostring(text):gsub("&", "&amp;"):gsub("<", "&lt;"):gsub(">", "&gt;"):gsub('"', "&quot;"))
end

-- The image's tags as Trovel's keywords: darktable's own ("darktable|...") left out, a
-- hierarchy ("Places|Lisbon") both whole, for lr:hierarchicalSubject, and as its last level.
function M.keywords(image)
  local flat, paths, seen = {}, {}, {}
  for _, tag in ipairs(dt.tags.get_tags(image)) do
    local name = tag.name
    if name and name ~= "" and not name:match("^darktable|") then
      paths[#paths + 1] = name
      local leaf = name:match("([^|]+)$") or name
      if not seen[leaf] then
        seen[leaf] = true
        flat[#flat + 1] = leaf
      end
    end
  end
  return flat, paths
end

-- The XMP sidecar Trovel reads beside a photo that lacks its own title, caption or keywords.
function M.sidecar(image)
  local flat, paths = M.keywords(image)
  local out = { '<x:xmpmeta xmlns:x="adobe:ns:meta/">',
    '<rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">',
    '<rdf:Description rdf:about="" xmlns:dc="http://purl.org/dc/elements/1.1/"'
      .. ' xmlns:lr="http://ns.adobe.com/lightroom/1.0/" xmlns:xmp="http://ns.adobe.com/xap/1.0/"'
      .. ' xmp:Rating="' .. xml(math.max(-1, math.min(5, tonumber(image.rating) or 0))) .. '">' }
  local function alt(name, text)
    if text and text ~= "" then
      out[#out + 1] = "<" .. name .. '><rdf:Alt><rdf:li xml:lang="x-default">' .. xml(text)
        .. "</rdf:li></rdf:Alt></" .. name .. ">"
    end
  end
  local function bag(name, items)
    if #items > 0 then
      local lis = {}
      for i, item in ipairs(items) do lis[i] = "<rdf:li>" .. xml(item) .. "</rdf:li>" end
      out[#out + 1] = "<" .. name .. "><rdf:Bag>" .. table.concat(lis) .. "</rdf:Bag></" .. name .. ">"
    end
  end
  alt("dc:title", image.title)
  alt("dc:description", image.description)
  bag("dc:subject", flat)
  bag("lr:hierarchicalSubject", paths)
  out[#out + 1] = "</rdf:Description></rdf:RDF></x:xmpmeta>"
  return table.concat(out, "\n") .. "\n"
end

local function copy(from, to)
  local input = io.open(from, "rb")
  if not input then return false end
  local output = io.open(to, "wb")
  if not output then
    input:close()
    return false
  end
  while true do
    local block = input:read(1 << 20)
    if not block then break end
    output:write(block)
  end
  input:close()
  output:close()
  return true
end

-- A folder of this export's own: darktable's files are temporary, and the window reads them
-- after the export has ended.
function M.export_folder()
  local cache = os.getenv("XDG_CACHE_HOME")
  if not cache or cache == "" then cache = (os.getenv("HOME") or "/tmp") .. "/.cache" end
  local folder = string.format("%s/trovel/darktable/%s-%d", cache, os.date("%Y%m%d-%H%M%S"),
                               math.random(100000, 999999))
  os.execute("mkdir -p -m 700 " .. M.quote(folder))
  return folder
end

local gallery = dt.new_widget("entry") {
  placeholder = "gallery (empty: review in Trovel)",
  tooltip = "A gallery id or \"Category > Title\": the photos are uploaded to it at once\n"
    .. "(trovel upload). Empty: they open in the Trovel window for review.",
  text = dt.preferences.read("trovel", "gallery", "string") or "",
  editable = true,
}
M.gallery = gallery

function M.supported(storage, format)
  return readable[(format.extension or ""):lower()] == true
end

function M.initialize(storage, format, images, high_quality, extra)
  extra.folder = M.export_folder()
  extra.files = {}
  extra.gallery = gallery.text or ""
  dt.preferences.write("trovel", "gallery", "string", extra.gallery)
  return nil
end

function M.store(storage, image, format, filename, number, total, high_quality, extra)
  local name = filename:match("([^/]+)$")
  local kept = extra.folder .. "/" .. name
  if not copy(filename, kept) then
    dt.print_error("Trovel: cannot copy " .. filename)
    return
  end
  os.remove(filename)
  local side = io.open(kept .. ".xmp", "wb")
  if side then
    side:write(M.sidecar(image))
    side:close()
  end
  extra.files[#extra.files + 1] = kept
end

-- The command that takes the exported files: the window, or an upload to the gallery.
function M.command(files, gallery_text)
  local words = {}
  for i, file in ipairs(files) do words[i] = M.quote(file) end
  local list = table.concat(words, " ")
  if gallery_text ~= nil and gallery_text ~= "" then
    return M.quote(M.cli) .. " upload --gallery " .. M.quote(gallery_text) .. " -- " .. list
  end
  return M.quote(M.gui) .. " " .. list
end

function M.finalize(storage, image_table, extra)
  if #extra.files == 0 then
    -- Nothing kept: the folder is not left behind (Trovel removes only the folders it holds,
    -- and old ones).
    os.remove(extra.folder)
    return
  end
  local log = extra.folder .. "/trovel.log"
  -- In the background: an upload or the window must not hold darktable's export.
  os.execute(M.command(extra.files, extra.gallery) .. " >" .. M.quote(log) .. " 2>&1 &")
  if extra.gallery ~= "" then
    dt.print(string.format("Trovel: sending %d photo(s) to %s", #extra.files, extra.gallery))
  else
    dt.print(string.format("Trovel: %d photo(s) in the Trovel window", #extra.files))
  end
end

dt.register_storage("trovel", "SmugMug (Trovel)", M.store, M.finalize, M.supported,
                    M.initialize, gallery)

return M
