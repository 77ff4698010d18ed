// Upload planning from the headers, and the filing of a received body.
#include "emulator/uploads.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <set>

#include "emulator/digest.h"
#include "emulator/values.h"

namespace trovel::emulator {

using nlohmann::json;

namespace {

// Handles an upload in two steps around the arrival of its body. planUpload turns the headers into
// a plan or a failure before the body is taken; fileUpload or acceptWithoutFiling uses the plan
// once the body is in. The plan carries ids rather than pointers into the state, because the state
// may change in between, so the second step looks up the account and gallery again. Both endings
// report success through uploadAnswer, whose form follows the plan's v2 flag.
constexpr size_t kGalleryImageLimit = 5000;
constexpr const char* kMethod = "smugmug.images.upload";

// Names are compared without regard to case and the first match wins. An absent header gives
// nullopt, which callers can tell from one sent with an empty value.
std::optional<std::string> header(const HeaderList& headers, const std::string& name) {
    std::string wanted = lower(name);
    for (const auto& [n, v] : headers)
        if (lower(n) == wanted) return v;
    return std::nullopt;
}

// Only the text after the last dot counts, in any case: "clip.MP4" is a movie, "clip.mp4.jpg" and
// a name without a dot are not.
bool isMovieName(const std::string& name) {
    static const std::set<std::string> endings = {"mov", "mp4", "m4v",  "avi", "mpg", "mpeg",
                                                  "3gp", "mts", "m2ts", "wmv", "mkv", "dv"};
    size_t dot = name.rfind('.');
    return dot != std::string::npos && endings.count(lower(name.substr(dot + 1)));
}

// The answer to an accepted upload: ids and keys for 1.3.0, URIs for v2 (HTTP 200 either way,
// not the v2 envelope).
json uploadAnswer(const StateAccess& s, const UploadPlan& plan, const json& g, const json& img) {
    if (!plan.v2)
        return {{"stat", "ok"},
                {"method", kMethod},
                {"Image", {{"id", img["id"]}, {"Key", img["Key"]}, {"URL", s.imageUrl(g, img)}}}};
    // The serial is fixed at 0, the one planUpload accepts, so a returned ImageUri can be sent
    // back as X-Smug-ImageUri to replace the image.
    std::string image = img["Key"].get<std::string>() + "-0";
    return {{"stat", "ok"},
            {"method", kMethod},
            {"Image",
             {{"StatusImageReplaceUri", ""},
              {"ImageUri", "/api/v2/image/" + image},
              {"AlbumImageUri", "/api/v2/album/" + g["Key"].get<std::string>() + "/image/" + image},
              {"URL", s.imageUrl(g, img)}}},
            {"Asset", {{"AssetUri", "/api/v2/library/asset/" + image}}}};
}

}  // namespace

// Checks run from the account through the version, target, permissions, length and checksum to the
// descriptive fields, and the first one that fails decides the error code. The caller must look at
// plan.failure before using the rest, as a failed plan keeps whatever was filled in up to then.
UploadPlan planUpload(json& state, const Auth& auth, const HeaderList& headers,
                      const std::string& urlName) {
    UploadPlan plan;
    auto fail = [&](int code, std::string message) {
        plan.failure = {code, std::move(message)};
        return plan;
    };
    // Keeps the names in the order they were sent, repeats included, which an object keyed by name
    // cannot do.
    json order = json::array();
    for (const auto& [name, value] : headers) {
        order.push_back(name);
        // A header sent once is stored as a plain string; a repeat turns it into an array. Values
        // "a", "b" and "c" under one name go from "a" to ["a"], then ["a","b"] and ["a","b","c"].
        // Names are matched exactly here, unlike in header().
        if (plan.headers.contains(name)) {
            if (!plan.headers[name].is_array())
                plan.headers[name] = json::array({plan.headers[name]});
            plan.headers[name].push_back(value);
        } else {
            plan.headers[name] = value;
        }
    }
    json* a = accountById(state, auth.userId);
    if (!a) return fail(codes::kInvalidToken, "invalid token (an upload needs an access token)");
    plan.userId = auth.userId;

    auto version = header(headers, "X-Smug-Version");
    // Without the version header the upload counts as 1.3.0, since only an exact "v2" sets the
    // flag.
    plan.v2 = version && *version == "v2";
    if (version && *version != "1.3.0" && !plan.v2)
        return fail(codes::kAncientVersion, "ancient version (X-Smug-Version " + *version + ")");
    if (auto v = header(headers, "X-Smug-ResponseType"); v && lower(*v) != "json")
        return fail(codes::kWrongFormat, "wrong format (X-Smug-ResponseType " + *v + ")");
    // The last part of "/api/v2/album/<key>" or "/api/v2/image/<key>-<serial>".
    auto keyOf = [](const std::string& uri, const char* prefix) -> std::optional<std::string> {
        if (uri.rfind(prefix, 0) != 0) return std::nullopt;
        return uri.substr(std::string(prefix).size());
    };
    json* g = nullptr;
    if (plan.v2) {
        auto type = header(headers, "Content-Type");
        if (!type || type->empty() ||
            lower(*type).rfind("application/x-www-form-urlencoded", 0) == 0)
            return fail(codes::kWrongFormat,
                        "wrong format (Content-Type must name the file's type)");
        if (auto v = header(headers, "X-Smug-ImageUri")) {
            auto key = keyOf(*v, "/api/v2/image/");
            // The key ends at the last dash and the serial after it must be 0:
            // "/api/v2/image/abc-0" looks for the key "abc". A URI with another prefix or no dash
            // leaves dash at npos, so nothing is found and the upload is refused.
            size_t dash = key ? key->rfind('-') : std::string::npos;
            json* found = nullptr;
            json* owner = nullptr;
            if (dash != std::string::npos && key->substr(dash + 1) == "0")
                for (auto& gallery : (*a)["galleries"])
                    for (auto& img : gallery["images"])
                        if (img["Key"] == key->substr(0, dash)) {
                            found = &img;
                            owner = &gallery;
                        }
            if (!found)
                return fail(codes::kInvalidData, "invalid value (X-Smug-ImageUri " + *v +
                                                     " is no image of this account)");
            plan.replaceImageId = (*found)["id"];
            // The image's own gallery is the default target, so a replacement may leave out
            // X-Smug-AlbumUri.
            g = owner;
        }
        auto album = header(headers, "X-Smug-AlbumUri");
        if (album) {
            auto key = keyOf(*album, "/api/v2/album/");
            // A named album overrides the image's gallery. It is reset first so that an unknown
            // album is refused instead of falling back to that gallery. When the two differ,
            // fileUpload moves the image.
            g = nullptr;
            for (auto& gallery : (*a)["galleries"])
                if (key && gallery["Key"] == *key) g = &gallery;
            if (!g) return fail(codes::kInvalidAlbum, "invalid album (" + *album + ")");
        } else if (!g) {
            return fail(codes::kMissingParameter, "missing required parameter (X-Smug-AlbumUri)");
        }
        plan.albumId = (*g)["id"];
    } else {
        auto album = header(headers, "X-Smug-AlbumID");
        if (!album || album->empty())
            return fail(codes::kMissingParameter, "missing required parameter (X-Smug-AlbumID)");
        auto albumId = parseU64(*album);
        g = albumId ? galleryById(*a, *albumId) : nullptr;
        if (!g) return fail(codes::kInvalidAlbum, "invalid album (" + *album + ")");
        plan.albumId = *albumId;

        if (auto v = header(headers, "X-Smug-ImageID")) {
            auto id = parseU64(*v);
            // The image is sought in the whole account, not just the target gallery, so here too a
            // replacement can move it.
            if (!id || !imageById(*a, *id).second)
                return fail(codes::kInvalidData, "invalid value (X-Smug-ImageID " + *v +
                                                     " is no image of this account)");
            plan.replaceImageId = *id;
        }
    }
    // An id of 0 in replaceImageId means a new image. Adding needs permission level 2, replacing
    // needs level 3.
    int needed = plan.replaceImageId ? 3 : 2;
    if (permissionLevel(auth.permissions) < needed)
        return fail(codes::kInvalidPermissions,
                    "invalid permissions (" + auth.permissions + " access cannot upload)");
    // A replacement is not counted against the limit. A new image is accepted while the gallery
    // holds up to 4999 and refused at 5000.
    if (!plan.replaceImageId && (*g)["images"].size() >= kGalleryImageLimit)
        return fail(codes::kInvalidData, "invalid value (the gallery holds 5000 images already)");

    auto length = header(headers, "Content-Length");
    if (!length)
        return fail(codes::kMissingParameter, "missing required parameter (Content-Length)");
    auto declared = parseU64(*length);
    if (!declared)
        return fail(codes::kInvalidData, "invalid value (Content-Length " + *length + ")");
    plan.hasLength = true;
    // The body is later held to this figure: receiving fewer or more bytes refuses the upload.
    plan.declaredLength = *declared;
    if (*declared == 0) return fail(codes::kInvalidData, "invalid value (the upload is empty)");

    if (auto v = header(headers, "Content-MD5")) {
        // Accepts 32 hex digits or the base64 form of 16 bytes, and reduces both to the 16 raw
        // bytes that UploadSink::finish returns, so that the two can be compared directly. Without
        // the header expectedMd5 is not set here.
        std::string md5 = *v;
        bool hex = md5.size() == 32 && std::all_of(md5.begin(), md5.end(), [](char c) {
                       return std::isxdigit(static_cast<unsigned char>(c));
                   });
        if (hex) {
            std::string raw;
            // Each pair of digits makes one byte: "d41d" gives 0xd4, 0x1d. The digits were checked
            // above, so stoi cannot throw.
            for (size_t i = 0; i < 32; i += 2)
                raw += static_cast<char>(std::stoi(md5.substr(i, 2), nullptr, 16));
            plan.expectedMd5 = raw;
        } else if (auto raw = unbase64(md5); raw && raw->size() == 16) {
            plan.expectedMd5 = *raw;
        } else {
            return fail(codes::kInvalidData, "invalid value (Content-MD5 " + md5 + ")");
        }
    }

    std::string fileName = header(headers, "X-Smug-FileName").value_or("");
    // An empty X-Smug-FileName counts as missing; the name from the URL comes next, then a fixed
    // one, so the plan's file name is never empty.
    if (fileName.empty()) fileName = urlName;
    if (fileName.empty()) fileName = "image.jpg";
    plan.fileName = fileName;
    std::string contentType = lower(header(headers, "Content-Type").value_or(""));
    // Either sign is enough, the name's ending or a video content type, and it decides which of
    // the account's two size limits applies. A file of exactly the limit passes.
    plan.movie = isMovieName(fileName) || contentType.rfind("video/", 0) == 0;
    plan.limit =
        plan.movie ? (*a)["VideoSizeLimit"].get<uint64_t>() : (*a)["FileSizeLimit"].get<uint64_t>();
    if (*declared > plan.limit)
        return fail(codes::kInvalidData, "invalid value (the file of " + std::to_string(*declared) +
                                             " bytes exceeds the limit of " +
                                             std::to_string(plan.limit) + " bytes)");

    // Caption, keywords and title arrive percent-encoded; the file name as it is.
    auto decoded = [&](const char* name) -> std::optional<std::string> {
        auto v = header(headers, name);
        if (!v) return std::nullopt;
        return oauth::percentDecode(*v, false);
    };
    // Only headers that were sent become fields. An empty caption thus clears the old one on a
    // replacement, while a missing header leaves it alone.
    if (auto v = decoded("X-Smug-Caption")) plan.fields["Caption"] = *v;
    if (auto v = decoded("X-Smug-Keywords")) plan.fields["Keywords"] = *v;
    if (auto v = decoded("X-Smug-Title")) plan.fields["Title"] = *v;
    for (const char* name : {"Latitude", "Longitude", "Altitude"}) {
        if (auto v = header(headers, std::string("X-Smug-") + name)) {
            auto d = parseDouble(*v);
            if (!d)
                return fail(codes::kInvalidData,
                            std::string("invalid value (X-Smug-") + name + " " + *v + ")");
            plan.fields[name] = *d;
        }
    }
    if (auto v = header(headers, "X-Smug-Hidden")) {
        auto b = parseBool(*v);
        if (!b) return fail(codes::kInvalidData, "invalid value (X-Smug-Hidden " + *v + ")");
        plan.fields["Hidden"] = *b;
    }
    plan.fields["FileName"] = fileName;
    plan.fields["HeaderOrder"] = order;
    plan.fields["ContentType"] = header(headers, "Content-Type").value_or("");
    return plan;
}

// Takes over the temporary file: it is renamed into the image directory or removed when the upload
// fails.
json fileUpload(StateAccess& s, const UploadPlan& plan, const std::filesystem::path& tempFile,
                const std::string& md5Hex, uint64_t size) {
    json* a = accountById(s.state, plan.userId);
    json* g = a ? galleryById(*a, plan.albumId) : nullptr;
    std::error_code ec;
    if (!g) {
        std::filesystem::remove(tempFile, ec);
        return failBody(codes::kInvalidAlbum, "invalid album (removed during the upload)", kMethod);
    }
    json* img = nullptr;
    if (plan.replaceImageId) {
        auto [oldGallery, existing] = imageById(*a, plan.replaceImageId);
        if (!existing) {
            std::filesystem::remove(tempFile, ec);
            return failBody(codes::kInvalidData, "invalid value (the image to replace is gone)",
                            kMethod);
        }
        // A move puts the image in another array, so the pointer to its old place must give way to
        // the one moveImage returns.
        img = oldGallery != g ? moveImage(*oldGallery, *g, plan.replaceImageId) : existing;
        (*img)["Revision"] = (*img)["Revision"].get<uint64_t>() + 1;
    } else {
        (*g)["images"].push_back({{"id", s.nextId()},
                                  {"Key", randomAlnum(7)},
                                  {"Revision", 1},
                                  {"Caption", ""},
                                  {"Keywords", ""},
                                  {"Title", ""},
                                  {"Hidden", false}});
        img = &(*g)["images"].back();
    }
    // An ending is kept only if it has at most five characters after the dot: ".jpeg" stays,
    // ".backup" is dropped.
    std::string ending;
    if (size_t dot = plan.fileName.rfind('.');
        dot != std::string::npos && plan.fileName.size() - dot <= 6)
        ending = lower(plan.fileName.substr(dot));
    for (char c : ending)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.') ending.clear();
    // Id 12 with key "aB3dE5f" and ending ".jpg" is stored as "12_aB3dE5f.jpg". A replacement
    // keeps id and key, so the name changes only with the ending or the data directory.
    auto stored = s.dataDir / "images" /
                  (std::to_string((*img)["id"].get<uint64_t>()) + "_" +
                   (*img)["Key"].get<std::string>() + ending);
    std::filesystem::create_directories(stored.parent_path(), ec);
    std::string previous = img->value("StoredFile", "");
    if (!previous.empty() && previous != stored.string()) std::filesystem::remove(previous, ec);
    std::filesystem::rename(tempFile, stored, ec);
    if (ec) {
        std::filesystem::remove(tempFile, ec);
        return failBody(codes::kSystemError, "system error (cannot store the image)", kMethod);
    }
    // Merges the plan's fields into the image: keys it names are overwritten, the others, such as
    // id and Key, stay.
    img->update(plan.fields);
    (*img)["MD5Sum"] = md5Hex;
    (*img)["Size"] = size;
    (*img)["Movie"] = plan.movie;
    (*img)["StoredFile"] = stored.string();
    (*img)["Headers"] = plan.headers;
    s.changed = true;
    return uploadAnswer(s, plan, *g, *img);
}

// Answers as fileUpload would but adds or changes no image in the gallery. There is no temporary
// file to hand over; storeBody removes its own before calling.
json acceptWithoutFiling(StateAccess& s, const UploadPlan& plan) {
    json* a = accountById(s.state, plan.userId);
    json* g = a ? galleryById(*a, plan.albumId) : nullptr;
    if (!g)
        return failBody(codes::kInvalidAlbum, "invalid album (removed during the upload)", kMethod);
    // A new upload still uses up a real id, though no image will carry it. A replacement answers
    // with the existing id and, below, the existing key.
    json img = {{"id", plan.replaceImageId ? plan.replaceImageId : s.nextId()},
                {"Key", randomAlnum(7)}};
    if (plan.replaceImageId)
        if (auto [oldGallery, existing] = imageById(*a, plan.replaceImageId); existing)
            img["Key"] = (*existing)["Key"];
    // The id counter moved on: a saved state must not hand the same id out again.
    s.changed = !plan.replaceImageId;
    return uploadAnswer(s, plan, *g, img);
}

}  // namespace trovel::emulator
