// Building a photo's record from the host and composing its caption and keywords.
#include "upload/image_object.h"

#include <algorithm>
#include <cstdlib>
#include <set>

#include "platform/format.h"
#include "platform/log.h"
#include "settings/preferences.h"

namespace trovel {

// Turns the host's answers about one photo into a record and composes from them the caption and
// keywords held by its remote image. The details dictionary is filled first, and captions are then
// put together from it by key path. Beside the remote image's current caption and keywords the
// record keeps what it last composed, and a difference between the two is what marks a user's
// edit. Later refreshes rely on that comparison, so code that composes a value must also renew its
// composed copy.
const char* const kExportKeyVersionName = "kExportKeyVersionName";
const char* const kExportKeyKeywords = "kExportKeyKeywords";
const char* const kExportKeyProjectName = "kExportKeyProjectName";
const char* const kExportKeyUniqueID = "kExportKeyUniqueID";
const char* const kExportKeyComments = "kExportKeyComments";
const char* const kExportKeyImageSize = "kExportKeyImageSize";

namespace {

// A missing key or a value that is not a string gives an empty text, not an exception.
std::string detailText(const nlohmann::json& details, const char* key) {
    auto it = details.find(key);
    if (it == details.end() || !it->is_string()) return {};
    return it->get<std::string>();
}

// Follows a dotted key path through nested dictionaries.
const nlohmann::json* valueForKeyPath(const nlohmann::json& root, const std::string& path) {
    // With "kExportKeyImageSize.width" the first part ends at the dot at 19, node moves to the
    // size dictionary, start becomes 20, and the part "width" is the last, so its value is
    // returned.
    const nlohmann::json* node = &root;
    size_t start = 0;
    while (true) {
        size_t dot = path.find('.', start);
        std::string part =
            path.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        if (!node->is_object()) return nullptr;
        auto it = node->find(part);
        // A null value counts as absent, so callers get either a usable value or a null pointer.
        // The pointer refers into root and lasts only as long as root is unchanged.
        if (it == node->end() || it->is_null()) return nullptr;
        node = &*it;
        if (dot == std::string::npos) return node;
        start = dot + 1;
    }
}

}  // namespace

ZTSmugMugImageObject::ZTSmugMugImageObject() : smugMugImage_(std::make_shared<ZTSmugMugImage>()) {}

std::shared_ptr<ZTSmugMugImageObject> ZTSmugMugImageObject::initWithImageProtocol(
    ExportImageProtocol& m, uint32_t i) {
    auto record = std::make_shared<ZTSmugMugImageObject>();
    auto& details = record->imageDetails_;
    std::string title = m.imageTitleAtIndex(i);
    std::vector<std::string> keywords = m.imageKeywordsAtIndex(i);
    PixelSize size = m.imageSizeAtIndex(i);
    details[kExportKeyVersionName] = title;
    details[kExportKeyKeywords] = keywords;
    details[kExportKeyProjectName] = "";
    details[kExportKeyUniqueID] = m.sourcePathAtIndex(i);
    // The key is left out when the host has no comments, so a caption item naming it is skipped
    // and adds no blank line.
    if (auto comments = m.imageCommentsAtIndex(i)) details[kExportKeyComments] = *comments;
    details[kExportKeyImageSize] = {{"width", size.width}, {"height", size.height}};

    record->title_ = title;
    TROVEL_LOG_INFO("Keywords %@", nlohmann::json(keywords));
    record->size_ = size;
    record->thumbnailPath_ = m.thumbnailPathAtIndex(i);
    record->isMovie_ = m.originalIsMovieAtIndex(i);

    auto& remote = *record->smugMugImage_;
    remote.setOriginalKeywords(keywords);
    record->setImageKeywords(keywords);
    // Read back from the remote image, since setImageKeywords may have added or removed words.
    // Keeping the host's list here would make an untouched photo look edited.
    record->composedKeywords_ = remote.keywords();
    remote.setFileName(title);
    // Reads imageDetails_, so it has to come after the details are filled.
    record->updateCaption();
    record->updateTitle();

    nlohmann::json exif = m.imageExifPropertiesAtIndex(i);
    TROVEL_LOG_DEBUG("EXIF data %@", exif);
    // Without an EXIF dictionary the date stays empty and the position stays 0.0, 0.0.
    if (exif.is_object()) {
        // The moment of the shot first; a scan or an edited copy may carry only the others.
        for (const char* tag : {"DateTimeOriginal", "DateTimeDigitized", "DateTime"})
            if (auto it = exif.find(tag); it != exif.end() && it->is_string()) {
                record->dateTaken_ = it->get<std::string>();
                break;
            }
        if (auto it = exif.find("Latitude"); it != exif.end() && !it->is_null()) {
            remote.setLatitude(*it);
            record->latitude_ = positionFromExifValue(*it, 'S');
            TROVEL_LOG_INFO("We have latitude %@ %f", *it, record->latitude_);
        }
        if (auto it = exif.find("Longitude"); it != exif.end() && !it->is_null()) {
            remote.setLongitude(*it);
            record->longitude_ = positionFromExifValue(*it, 'W');
            TROVEL_LOG_INFO("We have longitude %@ %f", *it, record->longitude_);
        }
    }
    return record;
}

void ZTSmugMugImageObject::takeMetadataFrom(const ZTSmugMugImageObject& read) {
    // Both edits are detected before anything is replaced. Text typed back to exactly what was
    // composed counts as unedited.
    bool captionEdited = smugMugImage_->caption() != composedCaption_;
    bool keywordsEdited = smugMugImage_->keywords() != composedKeywords_;
    // Only what the host reports is taken over; the user's choices, the checksums and the outcome
    // stay with this record.
    imageDetails_ = read.imageDetails_;
    title_ = read.title_;
    size_ = read.size_;
    dateTaken_ = read.dateTaken_;
    latitude_ = read.latitude_;
    longitude_ = read.longitude_;
    auto& remote = *smugMugImage_;
    const auto& source = *read.smugMugImage_;
    remote.setOriginalKeywords(source.originalKeywords());
    remote.setLatitude(source.latitude());
    remote.setLongitude(source.longitude());
    remote.setFileName(source.fileName());
    if (!keywordsEdited) {
        remote.setKeywords(source.keywords());
        composedKeywords_ = source.keywords();
    }
    // Composed from the details just taken, so it must follow their assignment. An edited caption
    // keeps its old composedCaption_ and so still counts as edited at the next call.
    if (!captionEdited) updateCaption();
}

void ZTSmugMugImageObject::updateCaption() {
    auto prefs = ZTTrovelPreferences::sharedDefaults();
    std::optional<std::string> items = prefs->stringForKey("TrovelCaptionItems");
    std::string caption;
    // Without the preference the caption is the version name alone. A preference that is set but
    // matches no details gives an empty caption instead.
    if (!items) {
        caption = detailText(imageDetails_, kExportKeyVersionName);
    } else {
        TROVEL_LOG_INFO("Caption options %@ %@", "TrovelCaptionItems", *items);
        caption.reserve(256);
        bool appended = false;
        size_t start = 0;
        while (true) {
            size_t comma = items->find(',', start);
            // Items are the exact text between commas, with no trimming: "a, b" looks up "a" and "
            // b".
            std::string item = items->substr(
                start, comma == std::string::npos ? std::string::npos : comma - start);
            if (const nlohmann::json* value = valueForKeyPath(imageDetails_, item)) {
                // The flag, not the caption's length, decides the line break, so an item whose
                // text is empty still takes up its line.
                if (appended) caption += '\n';
                caption += describe(*value);
                appended = true;
            }
            if (comma == std::string::npos) break;
            start = comma + 1;
        }
    }
    smugMugImage_->setCaption(caption);
    // Makes the new caption the unedited state. This method overwrites a user's caption without
    // asking, so callers that must keep an edit check for it first.
    composedCaption_ = caption;
    TROVEL_LOG_INFO("Caption %@", caption);
}

void ZTSmugMugImageObject::updateTitle() {
    TROVEL_LOG_INFO("Title %@", title_);
}

std::vector<std::string> ZTSmugMugImageObject::getCombinedKeywords(
    const std::vector<std::string>& keywords) {
    auto prefs = ZTTrovelPreferences::sharedDefaults();
    // The set removes duplicates and sorts by character code, so the original order is lost.
    // Exclusion comes last and wins: "b", "a" with "c" included and "b", "c" excluded gives just
    // "a".
    std::set<std::string> combined(keywords.begin(), keywords.end());
    for (const auto& k : prefs->includedKeywords()) combined.insert(k);
    for (const auto& k : prefs->excludedKeywords()) combined.erase(k);
    return {combined.begin(), combined.end()};
}

std::vector<std::string> ZTSmugMugImageObject::imageKeywords() const {
    // The lists are applied again on reading, which covers words stored by addKeywords and
    // preferences changed since the keywords were set.
    return getCombinedKeywords(smugMugImage_->keywords());
}

void ZTSmugMugImageObject::setImageKeywords(const std::vector<std::string>& keywords) {
    // An empty list is stored empty, but imageKeywords still adds the included keywords when it is
    // read.
    smugMugImage_->setKeywords(keywords.empty() ? keywords : getCombinedKeywords(keywords));
}

void ZTSmugMugImageObject::updateKeywords() {
    // Starts from the host's keywords, so any edit is discarded; the next line then records the
    // result as unedited.
    setImageKeywords(smugMugImage_->originalKeywords());
    composedKeywords_ = smugMugImage_->keywords();
}

void ZTSmugMugImageObject::keywordListsChanged(const std::vector<std::string>& noLongerIncluded) {
    if (smugMugImage_->keywords() == composedKeywords_) {
        updateKeywords();
        return;
    }
    const auto& host = smugMugImage_->originalKeywords();
    std::vector<std::string> kept;
    for (const auto& k : smugMugImage_->keywords()) {
        // With "a", "b", "c" stored, "b" and "c" no longer included and "c" among the host's own,
        // only "b" is dropped and "a", "c" remain.
        bool dropped = std::find(noLongerIncluded.begin(), noLongerIncluded.end(), k) !=
                           noLongerIncluded.end() &&
                       std::find(host.begin(), host.end(), k) == host.end();
        if (!dropped) kept.push_back(k);
    }
    // Kept as typed: the lists apply when the keywords are read, so a keyword excluded for a
    // while is back once it is no longer excluded.
    smugMugImage_->setKeywords(std::move(kept));
}

void ZTSmugMugImageObject::addKeyword(const std::string& keyword) {
    addKeywords({keyword});
}

void ZTSmugMugImageObject::addKeywords(const std::vector<std::string>& keywords) {
    std::vector<std::string> list = smugMugImage_->keywords();
    // Appended as given, duplicates included; imageKeywords removes them on reading. The stored
    // list now differs from composedKeywords_, so it is treated as a user's edit.
    list.insert(list.end(), keywords.begin(), keywords.end());
    smugMugImage_->setKeywords(std::move(list));
}

std::string ZTSmugMugImageObject::keywordString() const {
    std::string out;
    for (const auto& k : imageKeywords()) {
        if (!out.empty()) out += ", ";
        out += k;
    }
    return out;
}

std::string ZTSmugMugImageObject::imageTitle() const {
    // What the grid shows as the title is the remote image's caption, not title_.
    return smugMugImage_->caption().value_or("");
}

void ZTSmugMugImageObject::setImageTitle(const std::string& caption) {
    TROVEL_LOG_DEBUG("Changing title from %@ to %@", smugMugImage_->caption(), caption);
    // composedCaption_ is left alone on purpose: the difference tells takeMetadataFrom to keep
    // this text.
    smugMugImage_->setCaption(caption);
}

std::string ZTSmugMugImageObject::imageSize() const {
    return format("%d x %d", static_cast<int>(size_.width), static_cast<int>(size_.height));
}

std::string ZTSmugMugImageObject::versionName() const {
    return detailText(imageDetails_, kExportKeyVersionName);
}
std::string ZTSmugMugImageObject::imageUID() const {
    return detailText(imageDetails_, kExportKeyUniqueID);
}
std::string ZTSmugMugImageObject::imageSubtitle() const {
    return detailText(imageDetails_, kExportKeyProjectName);
}

std::string ZTSmugMugImageObject::description() const {
    return format("%@ %@", imageTitle(), imageDetails_);
}

}  // namespace trovel
