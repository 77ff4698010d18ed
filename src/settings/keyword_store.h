// Every keyword the program has met, remembered across runs for keyword completion.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/error.h"

namespace trovel {

// Keywords are only ever added. They are kept in $XDG_DATA_HOME/Trovel/Trovel.keywords, an
// XML property list whose root is an array of strings; any property-list form is read.
// Thread-safe.
class ZTTrovelKeywordStore {
public:
    // The shared store, made empty on first call; cleanup() drops it.
    static std::shared_ptr<ZTTrovelKeywordStore> sharedKeywordStore();
    static void cleanup();

    // Strings that differ only in case are different keywords.
    void addKeyword(const std::string& keyword);
    void addKeywords(const std::vector<std::string>& keywords);
    // All keywords, sorted (callers must not rely on any order).
    std::vector<std::string> keywords() const;

    // Merges the file into the set. A missing, unreadable or non-array file adds nothing
    // (the last two are logged at warn level). Returns whether the file's keywords were read.
    bool loadKeywords();
    // Merges the file into the set and writes the result in its place, atomically, under an
    // exclusive lock on "<file>.lock": two processes saving at once both keep their keywords,
    // and a store that holds nothing the file lacks leaves the file as it is. A file that exists
    // but cannot be read is never replaced. A failure is logged at warn level.
    bool saveKeywords(Error* error = nullptr);

    // The file's path, its folder created when missing; nothing when the folder cannot be made.
    std::optional<std::filesystem::path> keywordsFileName() const;

private:
    mutable std::recursive_mutex mutex_;
    std::set<std::string> keywords_;
};

}  // namespace trovel
