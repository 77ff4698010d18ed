// The data of the HTML pages, read from the state.
#include "emulator/page_views.h"

#include "emulator/state.h"

namespace trovel::emulator::views {

using nlohmann::json;

// Builds the JSON objects behind the HTML pages by walking accounts, their galleries and the
// images in them until something matches, and returns null when nothing does. Links are made from
// base, and the results are copies, so a page can be drawn without touching the state again. The
// member names are those that pages.cpp reads by name, so a rename has to be made in both. The
// state is const, so its lists must already be there: operator[] cannot add a missing one.
json user(const json& state, const std::string& base, const std::string& nickName) {
    const json* a = accountByNick(state, nickName);
    if (!a) return nullptr;
    json out = {
        {"Name", (*a)["Name"]}, {"NickName", (*a)["NickName"]}, {"galleries", json::array()}};
    for (const auto& g : (*a)["galleries"])
        if (g["Public"].get<bool>())
            out["galleries"].push_back({{"Title", g["Title"]},
                                        {"URL", galleryUrl(base, g)},
                                        {"ImageCount", g["images"].size()}});
    return out;
}

// Both the id and the Key must match. Public is not looked at here, so a gallery that user leaves
// out of its list still opens for a caller who has both.
json gallery(const json& state, const std::string& base, uint64_t albumId, const std::string& key) {
    for (const auto& a : state["accounts"])
        for (const auto& g : a["galleries"])
            if (g["id"] == albumId && g["Key"] == key) {
                json out = {{"Title", g["Title"]},
                            {"Description", g["Description"]},
                            {"Owner", a["NickName"]},
                            {"URL", galleryUrl(base, g)},
                            {"images", json::array()}};
                for (const auto& img : g["images"])
                    out["images"].push_back({{"id", img["id"]},
                                             {"Key", img["Key"]},
                                             {"FileName", img["FileName"]},
                                             {"Caption", img["Caption"]},
                                             {"Movie", img["Movie"]},
                                             {"URL", imageUrl(base, g, img)}});
                return out;
            }
    return nullptr;
}

json image(const json& state, const std::string& base, uint64_t imageId, const std::string& key) {
    for (const auto& a : state["accounts"])
        for (const auto& g : a["galleries"])
            for (const auto& img : g["images"])
                if (img["id"] == imageId && img["Key"] == key) {
                    // The image is copied whole, so any further member it has in the state reaches
                    // the page too. StoredFile is taken out because it is a path on the emulator's
                    // own disk.
                    json out = img;
                    out.erase("StoredFile");
                    out["Gallery"] = {{"Title", g["Title"]}, {"URL", galleryUrl(base, g)}};
                    out["Owner"] = a["NickName"];
                    return out;
                }
    return nullptr;
}

json shareGroup(const json& state, const std::string& base, const std::string& tag) {
    for (const auto& a : state["accounts"])
        for (const auto& sg : a["sharegroups"])
            if (sg["Tag"] == tag) {
                json out = {{"Name", sg["Name"]},
                            {"Description", sg["Description"]},
                            {"galleries", json::array()}};
                // The galleries come out in the order of AlbumIDs, not in the account's order. An
                // id that matches none of this account's galleries is skipped: with AlbumIDs 7 and
                // 9 and no gallery 9, the list has one entry.
                for (const auto& id : sg["AlbumIDs"])
                    for (const auto& g : a["galleries"])
                        if (g["id"] == id)
                            out["galleries"].push_back({{"Title", g["Title"]},
                                                        {"URL", galleryUrl(base, g)},
                                                        {"ImageCount", g["images"].size()}});
                return out;
            }
    return nullptr;
}

std::optional<std::pair<std::filesystem::path, std::string>> imageFile(const json& state,
                                                                       uint64_t imageId,
                                                                       const std::string& key) {
    for (const auto& a : state["accounts"])
        for (const auto& g : a["galleries"])
            for (const auto& img : g["images"])
                if (img["id"] == imageId && img["Key"] == key) {
                    std::string stored = img.value("StoredFile", "");
                    // An image without a stored file gives the same answer as an unknown one, and
                    // the search ends here.
                    if (stored.empty()) return std::nullopt;
                    std::string type = img.value("ContentType", "");
                    // "none" counts as no type at all, so a movie marked that way is served as
                    // video/quicktime and a photo as image/jpeg.
                    if (type.empty() || type == "none")
                        type = img.value("Movie", false) ? "video/quicktime" : "image/jpeg";
                    return std::pair{std::filesystem::path(stored), type};
                }
    return std::nullopt;
}

}  // namespace trovel::emulator::views
