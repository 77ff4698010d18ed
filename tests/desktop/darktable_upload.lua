-- Drives the Trovel storage through one darktable export to a gallery, with the stand-in of
-- darktable's API: each file given is a render whose image has a title, a description and
-- tags. Usage: lua5.4 darktable_upload.lua SCRIPT TROVEL GALLERY FILE...
package.path = (arg[0]:match("^(.*)/") or ".") .. "/?.lua;" .. package.path
local standin = require "darktable_standin"
local storage = standin.load(arg[1])
standin.module.cli = arg[2]
storage.widget.text = arg[3]
local rendered = {}
for i = 4, #arg do
  local stem = arg[i]:match("([^/]+)%.[^.]*$")
  rendered[#rendered + 1] = { file = arg[i], image = standin.image {
    title = stem, description = "Described in darktable: " .. stem,
    tags = { "darktable|format|jpg", "Places|Portugal|Lisbon", "dt-" .. stem } } }
end
local extra = standin.export(storage, rendered)
print(extra.folder)
