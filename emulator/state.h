// The service's state as one JSON document: how a fixture or a saved state becomes it, how it
// is written back, and the lookups every part of the service shares. Nothing here locks: the
// service holds its one mutex around every use.
#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

namespace trovel::emulator {

struct Consumer {
    std::string key;
    std::string secret;
    std::string name;
};

// The demo account "demo": three categories, two subcategories, four galleries, two themes, a
// template and a sharegroup.
nlohmann::json demoFixture();

// Turns a fixture (or a saved state) into the state: every default filled in, ids and keys
// handed out, cross references checked, tokens tied to their account, and the consumers named
// on the command line joined by those of the state (a demo pair only when none is named).
// *demoConsumer says whether the demo pair serves. False with a reason.
bool normalizeState(nlohmann::json& state, const std::vector<Consumer>& consumers,
                    bool* demoConsumer, std::string* error);

// Writes the state whole to a private file (0600) and renames it over target, so a crash leaves
// either the old or the new state.
bool writeStateFile(const nlohmann::json& state, const std::filesystem::path& target,
                    std::string* error);

nlohmann::json* accountById(nlohmann::json& state, int64_t userId);
const nlohmann::json* accountById(const nlohmann::json& state, int64_t userId);
const nlohmann::json* accountByNick(const nlohmann::json& state, const std::string& nick);
nlohmann::json* galleryById(nlohmann::json& account, uint64_t albumId);
// The gallery holding the image, and the image; both null when the account has no such image.
std::pair<nlohmann::json*, nlohmann::json*> imageById(nlohmann::json& account, uint64_t imageId);
// Moves an image to the end of another gallery; the moved image, or null.
nlohmann::json* moveImage(nlohmann::json& from, nlohmann::json& to, uint64_t imageId);

std::string galleryUrl(const std::string& base, const nlohmann::json& gallery);
std::string imageUrl(const std::string& base, const nlohmann::json& gallery,
                     const nlohmann::json& image);

// The state as a method or an upload changes it, under the service's lock.
struct StateAccess {
    nlohmann::json& state;
    const std::string& plainBase;
    const std::filesystem::path& dataDir;
    bool changed = false;  // set by whoever changed the state, so that the service saves it

    // A fresh id for a gallery, image, category...: never one the state holds or held.
    uint64_t nextId();
    std::string galleryUrl(const nlohmann::json& g) const {
        return emulator::galleryUrl(plainBase, g);
    }
    std::string imageUrl(const nlohmann::json& g, const nlohmann::json& img) const {
        return emulator::imageUrl(plainBase, g, img);
    }
};

}  // namespace trovel::emulator
