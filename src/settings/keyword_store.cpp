// The keyword set and its property-list file.
#include "settings/keyword_store.h"

#include <nlohmann/json.hpp>

#include "platform/file_lock.h"
#include "platform/format.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/property_list.h"

namespace trovel {
namespace {

// Collects keywords in a sorted set and keeps them in a property-list file. g_sharedMutex guards
// only the pointer to the shared store, while each store's own mutex_ guards its set. A new store
// is empty until loadKeywords is called, and nothing reaches the disk until saveKeywords is.
// Saving merges both ways: the file's keywords enter the set, and the set then replaces the file.
std::mutex g_sharedMutex;
std::shared_ptr<ZTTrovelKeywordStore> g_shared;

}  // namespace

std::shared_ptr<ZTTrovelKeywordStore> ZTTrovelKeywordStore::sharedKeywordStore() {
    std::lock_guard guard(g_sharedMutex);
    // Tested and made under the mutex, so two threads calling for the first time get the same
    // store.
    if (!g_shared) g_shared = std::make_shared<ZTTrovelKeywordStore>();
    return g_shared;
}

// Drops only this file's reference and saves nothing. Whoever still holds the pointer goes on
// using the old store, while the next sharedKeywordStore call makes a new, empty one.
void ZTTrovelKeywordStore::cleanup() {
    std::lock_guard guard(g_sharedMutex);
    g_shared.reset();
}

void ZTTrovelKeywordStore::addKeyword(const std::string& keyword) {
    TROVEL_LOG_DEBUG("addKeyword %@", keyword);
    std::lock_guard guard(mutex_);
    keywords_.insert(keyword);
}

void ZTTrovelKeywordStore::addKeywords(const std::vector<std::string>& keywords) {
    TROVEL_LOG_DEBUG("addKeywords %@", nlohmann::json(keywords));
    std::lock_guard guard(mutex_);
    // The whole list goes in under one lock, so a reader sees either none or all of it.
    keywords_.insert(keywords.begin(), keywords.end());
}

std::vector<std::string> ZTTrovelKeywordStore::keywords() const {
    std::lock_guard guard(mutex_);
    return {keywords_.begin(), keywords_.end()};
}

std::optional<std::filesystem::path> ZTTrovelKeywordStore::keywordsFileName() const {
    auto folder = paths::dataHome() / "Trovel";
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    // The error code is tested because create_directories also returns false when the folder is
    // already there.
    if (ec) {
        TROVEL_LOG_ERROR("Cannot create the keyword folder %@: %@", folder.string(), ec.message());
        return std::nullopt;
    }
    return folder / "Trovel.keywords";
}

bool ZTTrovelKeywordStore::loadKeywords() {
    auto path = keywordsFileName();
    if (!path) return false;
    TROVEL_LOG_DEBUG("loadKeywords %@", path->string());
    Error error;
    auto value = plist::readFile(*path, &error);
    if (!value) {
        // A missing file is the normal state before the first save, so it is not logged, though
        // the result is still false.
        if (!error.is(plist::kPropertyListErrorDomain, plist::kPropertyListFileMissing))
            TROVEL_LOG_WARN("Cannot load keywords: %@", error.localizedDescription());
        return false;
    }
    if (!value->is_array()) {
        TROVEL_LOG_WARN("The keyword file %@ holds a %@, not an array; loading nothing",
                        path->string(), value->type_name());
        return false;
    }
    // Taken only after the file has been read, so other threads do not wait on the disk.
    std::lock_guard guard(mutex_);
    for (const auto& item : *value) {
        if (item.is_string())
            keywords_.insert(item.get<std::string>());
        else
            TROVEL_LOG_WARN("The keyword file %@ holds a %@ among its keywords; skipping it",
                            path->string(), item.type_name());
    }
    // True even when entries were skipped or the array was empty: the file itself was read.
    return true;
}

bool ZTTrovelKeywordStore::saveKeywords(Error* error) {
    auto path = keywordsFileName();
    if (!path) {
        setError(error, Error::make(plist::kPropertyListErrorDomain, plist::kPropertyListUnwritable,
                                    "There is no folder for the keyword file"));
        return false;
    }
    TROVEL_LOG_DEBUG("saveKeywords %@", path->string());
    // Logs the failure, passes it to the caller and returns false, so that each failing step can
    // return its result directly.
    auto fail = [&](Error failure) {
        TROVEL_LOG_WARN("Exception saving keywords");
        TROVEL_LOG_WARN("%@", failure.localizedDescription());
        setError(error, std::move(failure));
        return false;
    };
    // Another run (the window and the command line, or two command lines) may have saved
    // keywords since we loaded: the file is read again under the lock and merged, so that
    // neither run's keywords are lost, and a store that holds nothing new writes nothing.
    FileLock lock(*path);
    // The lock object lives until the function returns, so it covers the read, the merge and the
    // write.
    if (!lock.held())
        return fail(
            Error::make(plist::kPropertyListErrorDomain, plist::kPropertyListUnwritable,
                        format("Cannot lock the keyword file %@: %@", path->string(), lock.why())));
    Error readError;
    auto onDisk = plist::readFile(*path, &readError);
    std::set<std::string> fromFile;
    if (onDisk && onDisk->is_array()) {
        for (const auto& item : *onDisk)
            if (item.is_string()) fromFile.insert(item.get<std::string>());
    } else if (!onDisk &&
               readError.is(plist::kPropertyListErrorDomain, plist::kPropertyListUnreadable)) {
        // Replacing a file we cannot read would lose every keyword in it.
        return fail(
            Error::make(plist::kPropertyListErrorDomain, plist::kPropertyListUnwritable,
                        format("Not writing the keyword file %@: it exists but cannot be read (%@)",
                               path->string(), readError.localizedDescription())));
    }
    // A file that is not an array of keywords holds none to keep, and is replaced.
    std::set<std::string> merged;
    {
        // Held only for the merge. The copy lets the file be written without blocking other
        // threads; a keyword added meanwhile waits for the next save. If the write fails, the set
        // still keeps what came from the file.
        std::lock_guard guard(mutex_);
        keywords_.insert(fromFile.begin(), fromFile.end());
        merged = keywords_;
    }
    // The size test catches duplicates and entries that are not strings. A file of "a", "a" and 3
    // gives a set of one against three entries, so it is rewritten as just "a". A file of "a" and
    // "b" with only "a" in the store is left alone. A missing file is written even when there are
    // no keywords.
    if (onDisk && onDisk->is_array() && merged == fromFile && fromFile.size() == onDisk->size())
        return true;
    nlohmann::json array = std::vector<std::string>(merged.begin(), merged.end());
    Error writeError;
    if (!plist::writeFile(*path, array, &writeError)) return fail(std::move(writeError));
    return true;
}

}  // namespace trovel
