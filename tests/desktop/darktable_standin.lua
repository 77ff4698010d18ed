-- A stand-in for darktable's Lua API, as much of it as the Trovel storage uses: loads the
-- storage script given and answers what it registered. Shared by the script's tests.
local standin = { storages = {}, printed = {}, prefs = {} }

local function image(fields)
  local tags = {}
  for i, name in ipairs(fields.tags or {}) do tags[i] = { name = name } end
  return { title = fields.title, description = fields.description, rating = fields.rating,
           filename = fields.filename, _tags = tags }
end
standin.image = image

package.preload["darktable"] = function()
  return {
    new_widget = function(kind)
      return function(fields)
        fields.kind = kind
        return fields
      end
    end,
    preferences = {
      read = function(script, name) return standin.prefs[script .. "/" .. name] end,
      write = function(script, name, _, value) standin.prefs[script .. "/" .. name] = value end,
    },
    register_storage = function(plugin, name, store, finalize, supported, initialize, widget)
      standin.storages[plugin] = { name = name, store = store, finalize = finalize,
                                   supported = supported, initialize = initialize,
                                   widget = widget }
    end,
    tags = { get_tags = function(img) return img._tags end },
    print = function(text) standin.printed[#standin.printed + 1] = text end,
    print_error = function(text) standin.printed[#standin.printed + 1] = "error: " .. text end,
  }
end

function standin.load(script)
  standin.module = dofile(script)
  return standin.storages.trovel
end

-- Runs one export through the storage as darktable does: initialize, store for each rendered
-- file (copied first: darktable's files are its own temporaries), finalize.
function standin.export(storage, rendered)
  local extra, format = {}, { extension = "jpg" }
  local images = {}
  for i, r in ipairs(rendered) do images[i] = r.image end
  storage.initialize(storage, format, images, false, extra)
  for i, r in ipairs(rendered) do
    storage.store(storage, r.image, format, r.file, i, #rendered, false, extra)
  end
  storage.finalize(storage, {}, extra)
  return extra
end

return standin
