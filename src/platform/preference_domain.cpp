// The preference domain file: cached reads, locked atomic writes, corrupt files kept aside.
#include "platform/preference_domain.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "platform/file_lock.h"
#include "platform/format.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/property_list.h"

namespace trovel {
namespace {

using nlohmann::json;

// Identifies one version of the file from stat() alone, so that refresh() can skip reading and
// parsing when nothing changed. A rename puts another inode in place, and the change time also
// moves on a chmod, which lets a file that became readable be tried again.
struct Fingerprint {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    timespec changed{};

    bool operator==(const Fingerprint& o) const {
        return device == o.device && inode == o.inode && size == o.size &&
               modified.tv_sec == o.modified.tv_sec && modified.tv_nsec == o.modified.tv_nsec &&
               changed.tv_sec == o.changed.tv_sec && changed.tv_nsec == o.changed.tv_nsec;
    }
};

Fingerprint fingerprintOf(const struct stat& st) {
    return Fingerprint{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
}

Error domainError(PreferenceDomainErrorCode code, std::string text) {
    return Error::make(kPreferenceDomainErrorDomain, code, std::move(text));
}

// Appends to the whole file name, extension included: "a.plist" with ".corrupt-X" gives
// "a.plist.corrupt-X".
std::filesystem::path siblingWithSuffix(const std::filesystem::path& path,
                                        const std::string& suffix) {
    auto result = path;
    result += suffix;
    return result;
}

// "<file>.corrupt-20240131T235959Z", with "-2", "-3"… when one of that second already exists.
std::filesystem::path asideName(const std::filesystem::path& path) {
    std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
    auto base = siblingWithSuffix(path, std::string(".corrupt-") + stamp);
    auto candidate = base;
    for (int n = 2;; ++n) {
        std::error_code ec;
        // symlink_status does not follow links, so a dangling link also counts as a taken name.
        if (!std::filesystem::exists(std::filesystem::symlink_status(candidate, ec)))
            return candidate;
        // Built from base, not from the last candidate, so the second clash gives "-3" and not
        // "-2-3".
        candidate = siblingWithSuffix(base, format("-%d", n));
    }
}

}  // namespace

// What the last look at the file gave. The dictionary stays empty unless state is Usable, and
// without a fingerprint the next refresh() reads the file again. statError is nonzero only when
// stat() failed.
struct PreferenceDomain::Snapshot {
    FileState state = FileState::Missing;
    json dictionary = json::object();
    bool hasFingerprint = false;
    Fingerprint fingerprint;
    int statError = 0;
};

std::filesystem::path PreferenceDomain::pathForIdentifier(const std::string& identifier) {
    return paths::configHome() / "trovel" / (identifier + ".plist");
}

PreferenceDomain::PreferenceDomain(std::filesystem::path file) : path_(std::move(file)) {}

PreferenceDomain::~PreferenceDomain() = default;

void PreferenceDomain::refresh() const {
    struct stat st {};
    if (::stat(path_.c_str(), &st) != 0) {
        int code = errno;
        // A plain file where a folder of the path should be means no domain file either.
        FileState state =
            code == ENOENT || code == ENOTDIR ? FileState::Missing : FileState::Unreadable;
        // The same error is logged once, not on every read: the cached statError tells whether
        // this code has been reported already.
        if (state == FileState::Unreadable && (!cache_ || cache_->statError != code))
            TROVEL_LOG_ERROR("Cannot read the preferences file %@: %@", path_.string(),
                             std::strerror(code));
        cache_ = std::make_unique<Snapshot>();
        cache_->state = state;
        cache_->statError = code;
        return;
    }
    // The fingerprint is taken before the read. If a writer replaces the file in between, the old
    // fingerprint is stored with the new contents, so the next refresh() sees a difference and
    // reads again.
    Fingerprint print = fingerprintOf(st);
    if (cache_ && cache_->hasFingerprint && cache_->fingerprint == print) return;

    auto next = std::make_unique<Snapshot>();
    next->hasFingerprint = true;
    next->fingerprint = print;
    Error error;
    auto value = plist::readFile(path_, &error);
    if (value && value->is_object()) {
        next->state = FileState::Usable;
        next->dictionary = std::move(*value);
    } else if (value) {
        next->state = FileState::Corrupt;
        TROVEL_LOG_WARN("The preferences file %@ does not hold a dictionary; reading it as empty",
                        path_.string());
    } else if (error.is(plist::kPropertyListErrorDomain, plist::kPropertyListFileMissing)) {
        // The file went away between stat() and the read, so the fingerprint describes nothing
        // that was read.
        next->state = FileState::Missing;
        next->hasFingerprint = false;
    } else if (error.is(plist::kPropertyListErrorDomain, plist::kPropertyListMalformed)) {
        next->state = FileState::Corrupt;
        // The error's text names the file.
        TROVEL_LOG_WARN("Reading the preferences as empty: %@", error.localizedDescription());
    } else {
        // The fingerprint is kept, so the failure is neither retried nor logged again until the
        // file's metadata changes.
        next->state = FileState::Unreadable;
        TROVEL_LOG_ERROR("Cannot read the preferences: %@", error.localizedDescription());
    }
    cache_ = std::move(next);
}

// Returns a copy, since another thread may replace cache_ as soon as the lock is released.
// refresh() leaves cache_ set on each path, so no null test is needed.
json PreferenceDomain::valueForKey(const std::string& key) const {
    std::lock_guard guard(mutex_);
    refresh();
    auto it = cache_->dictionary.find(key);
    return it == cache_->dictionary.end() ? json() : *it;
}

json PreferenceDomain::dictionary() const {
    std::lock_guard guard(mutex_);
    refresh();
    return cache_->dictionary;
}

std::vector<std::string> PreferenceDomain::keys() const {
    std::lock_guard guard(mutex_);
    refresh();
    std::vector<std::string> result;
    for (const auto& item : cache_->dictionary.items()) result.push_back(item.key());
    return result;
}

bool PreferenceDomain::holdsNoKeys() const {
    std::lock_guard guard(mutex_);
    refresh();
    return cache_->state != FileState::Unreadable && cache_->dictionary.empty();
}

bool PreferenceDomain::setValue(const std::string& key, const json& value, Error* error) {
    return update(
        [&](json& dictionary) {
            // Removing an absent key leaves the dictionary equal to the cached one, so update()
            // succeeds without writing.
            if (value.is_null())
                dictionary.erase(key);
            else
                dictionary[key] = value;
        },
        error);
}

// mutex_ keeps the threads of this process apart and the file lock keeps processes apart. Both are
// held while change runs, so change must not call this object's reading or writing methods: they
// lock the same non-recursive mutex.
bool PreferenceDomain::update(const std::function<void(json& dictionary)>& change, Error* error) {
    std::lock_guard guard(mutex_);
    auto fail = [&](PreferenceDomainErrorCode code, const std::string& text) {
        TROVEL_LOG_ERROR("%@", text);
        setError(error, domainError(code, text));
        return false;
    };

    std::error_code ec;
    // The folder comes first because the lock file lives beside the domain file.
    std::filesystem::create_directories(path_.parent_path(), ec);
    if (ec)
        return fail(kPreferenceDomainUnwritable,
                    format("Cannot create the preferences folder %@: %@",
                           path_.parent_path().string(), ec.message()));
    FileLock lock(path_);
    if (!lock.held())
        return fail(kPreferenceDomainUnwritable,
                    format("Cannot lock the preferences file %@: %@", path_.string(), lock.why()));

    // Under the lock the file is whatever the last writer left; our cache may predate it.
    refresh();
    if (cache_->state == FileState::Unreadable)
        return fail(kPreferenceDomainUnreadable,
                    format("Not writing the preferences file %@: it exists but cannot be read",
                           path_.string()));

    // change edits a copy, so a failure or an exception leaves cache_ as it was, and the original
    // is still there to compare with.
    json dictionary = cache_->dictionary;
    change(dictionary);
    require(dictionary.is_object(), "Preferences must be a dictionary");
    // A corrupt file reads as empty, so an unchanged dictionary never needs it replaced.
    if (dictionary == cache_->dictionary) return true;

    Error writeError;
    // Converted before the domain file is touched: a value with no property-list form fails here
    // with the old file, even a corrupt one, still in place.
    auto xml = plist::toXml(dictionary, &writeError);
    if (!xml)
        return fail(kPreferenceDomainUnsupportedValue,
                    format("Cannot store preferences in %@: %@", path_.string(),
                           writeError.localizedDescription()));

    if (cache_->state == FileState::Corrupt) {
        auto aside = asideName(path_);
        if (::rename(path_.c_str(), aside.c_str()) != 0)
            return fail(kPreferenceDomainUnwritable,
                        format("Cannot move the corrupt preferences file %@ aside: %@",
                               path_.string(), std::strerror(errno)));
        TROVEL_LOG_WARN("Moved the corrupt preferences file %@ aside to %@", path_.string(),
                        aside.string());
    }
    if (!plist::writeBytesAtomically(path_, *xml, &writeError)) {
        // The moved-aside copy stays where it is; the next read finds no file and says so.
        cache_.reset();
        return fail(kPreferenceDomainUnwritable, writeError.localizedDescription());
    }

    auto next = std::make_unique<Snapshot>();
    next->state = FileState::Usable;
    next->dictionary = std::move(dictionary);
    struct stat st {};
    // Still under the file lock, so a writer that honours it cannot slip in between the write and
    // this stat(). If stat() fails, the snapshot has no fingerprint and the next read loads the
    // file.
    if (::stat(path_.c_str(), &st) == 0) {
        next->hasFingerprint = true;
        next->fingerprint = fingerprintOf(st);
    }
    cache_ = std::move(next);
    return true;
}

}  // namespace trovel
