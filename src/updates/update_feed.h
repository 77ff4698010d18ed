// The update feed and version texts as pure functions: reading the feed's XML, reading a
// version text, and deciding whether an announced version is newer than the running one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace trovel {

inline constexpr const char* kUpdateErrorDomain = "org.trovel.updates";

enum UpdateErrorCode : long {
    kUpdateFeedMalformedError = 1,   // not well-formed XML (truncated, broken, wrong encoding)
    kUpdateFeedTooLargeError = 2,    // larger than kMaxUpdateFeedBytes
    kUpdateFeedDoctypeError = 3,     // carries a document type declaration (entities)
    kUpdateFeedHttpStatusError = 4,  // the server answered with a status other than 2xx
};

// A feed is a few hundred bytes; anything near this is not one.
inline constexpr std::size_t kMaxUpdateFeedBytes = std::size_t{256} * 1024;

struct VersionNumber {
    int64_t major = 0;
    int64_t minor = 0;
    int64_t build = 0;
    int64_t beta = 0;     // 0: a release
    bool isBeta = false;  // the text carried "b" (a running version "1.4b" is a beta, beta 0)
    bool operator==(const VersionNumber&) const = default;
};

// The integer a version part starts with: leading blanks, an optional sign, then digits,
// anything after them ignored ("2b3" gives 2, "x" gives 0); saturates at the int64 limits.
int64_t leadingInteger(std::string_view text);

// Reads a version text of the form major.minor[.build][b beta] ("1.4", "1.4.2", "1.4.2b3",
// "1.4b1"). Missing parts read 0; the beta number is what follows the first "b".
VersionNumber parseVersionText(std::string_view text);

// Whether the announced version is worth offering over the running one: the first difference
// of major, minor, build decides; with all three equal, a higher beta, or a release over a
// running beta.
bool isNewerVersion(const VersionNumber& running, const VersionNumber& announced);

struct UpdateFeed {
    // Nothing when the feed has no "Version" element.
    std::optional<std::string> versionString;
    VersionNumber announced;
    std::optional<std::string> details;  // the release notes ("description" CDATA)
    std::optional<std::string> url;      // the download page ("download" url attribute)
};

// Reads a feed document. The last "Version" element wins until an accepted beta entry has
// been closed, after which the rest is ignored; a beta entry is accepted only when betas are
// wanted, otherwise its numbers read as a release. "description" and "download" are the last
// ones read, not tied to a "Version". A document that is not well-formed, carries a document
// type declaration or exceeds kMaxUpdateFeedBytes gives nothing (kUpdateErrorDomain): a
// half-read feed could pair a new version with an older entry's download address.
std::optional<UpdateFeed> parseUpdateFeed(std::string_view xml, bool wantBetaVersions,
                                          Error* error = nullptr);

}  // namespace trovel
