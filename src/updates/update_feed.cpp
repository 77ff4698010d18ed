// Feed reading over expat's event parser, and the version arithmetic of the update check.
#include "updates/update_feed.h"

#include <expat.h>

#include <cctype>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

#include "platform/format.h"
#include "platform/log.h"

namespace trovel {

// Turns feed XML into an UpdateFeed and compares version numbers. parseUpdateFeed() turns away
// oversized text and hands the rest to a fresh FeedReader, which gives expat the whole document in
// one call; expat calls back into the reader, whose state collects the fields. The feed is
// returned only if the entire document parses. Feed attributes and version texts both go through
// leadingInteger(), so the two sides that isNewerVersion() compares are read by the same rules.
int64_t leadingInteger(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    bool negative = false;
    // Takes one sign at most: "+-5" stops at the second sign and reads 0.
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    // Accumulated as a negative number, whose range reaches one further than the positive.
    constexpr int64_t lowest = std::numeric_limits<int64_t>::min();
    int64_t value = 0;
    bool saturated = false;
    // The cast matters because std::isdigit is undefined for negative char values, which bytes
    // above 127 can be.
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        int digit = text[i] - '0';
        if (saturated) continue;
        // Tests before multiplying, as signed overflow is undefined. Division rounds toward zero,
        // so the bound is exact: with value at -922337203685477580, a digit 8 still fits and lands
        // on the lowest int64, while a 9 saturates.
        if (value < (lowest + digit) / 10) {
            saturated = true;
            continue;
        }
        value = value * 10 - digit;
    }
    if (negative) return saturated ? lowest : value;
    // The lowest int64 has no positive counterpart, so "9223372036854775808" gives the maximum
    // instead of being negated.
    if (saturated || value == lowest) return std::numeric_limits<int64_t>::max();
    return -value;
}

VersionNumber parseVersionText(std::string_view text) {
    std::string_view parts[3];
    std::size_t count = 0;
    for (std::size_t start = 0;;) {
        std::size_t dot = text.find('.', start);
        if (count < 3)
            parts[count] = text.substr(start, dot == std::string_view::npos ? dot : dot - start);
        ++count;
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    VersionNumber version;
    version.major = leadingInteger(parts[0]);
    if (count > 1) version.minor = leadingInteger(parts[1]);
    if (count > 2) version.build = leadingInteger(parts[2]);
    // Searches the whole text, not the last part. In "1.4.2b3" the build part is "2b3", which
    // reads 2, and the beta is 3. "1.4b" has no digits after the letter, so beta is 0 and only
    // isBeta tells it from a release.
    std::size_t b = text.find('b');
    if (b != std::string_view::npos) {
        version.isBeta = true;
        version.beta = leadingInteger(text.substr(b + 1));
    }
    return version;
}

bool isNewerVersion(const VersionNumber& running, const VersionNumber& announced) {
    // A higher field settles it whatever follows: 2.0.0 is newer than 1.9.9.
    if (announced.major != running.major) return announced.major > running.major;
    if (announced.minor != running.minor) return announced.minor > running.minor;
    if (announced.build != running.build) return announced.build > running.build;
    // Running 1.4.2b3 with 1.4.2 announced: 0 is not above 3, but a beta of 0 marks a release and
    // the running one is a beta, so it is newer.
    return announced.beta > running.beta || (announced.beta == 0 && running.isBeta);
}

namespace {

// Which feed element is open.
enum class Token { None, Version, Title, Description, PubDate, Download };

// Expat passes names and values alternating in one null-terminated array, hence the step of two.
// The result is null for a missing attribute, and otherwise points into expat's memory, valid only
// during the callback.
const char* attribute(const XML_Char** attributes, const char* name) {
    for (const XML_Char** a = attributes; a[0]; a += 2)
        if (std::strcmp(a[0], name) == 0) return a[1];
    return nullptr;
}

// State for reading one document. Nothing resets it, so read() is meant to be called once per
// reader.
class FeedReader {
public:
    explicit FeedReader(bool wantBetaVersions) : wantBetaVersions_(wantBetaVersions) {}

    std::optional<UpdateFeed> read(std::string_view xml, Error* error) {
        // The unique_ptr frees the parser on each way out of read(). The null encoding leaves the
        // choice to the document itself.
        std::unique_ptr<XML_ParserStruct, decltype(&XML_ParserFree)> parser(
            XML_ParserCreate(nullptr), &XML_ParserFree);
        if (!parser) throw std::bad_alloc();
        // A borrowed pointer for the doctype callback; it dangles once read() has returned.
        parser_ = parser.get();
        XML_SetUserData(parser_, this);
        XML_SetElementHandler(parser_, &FeedReader::startElement, &FeedReader::endElement);
        XML_SetCharacterDataHandler(parser_, &FeedReader::characters);
        XML_SetCdataSectionHandler(parser_, &FeedReader::startCdata, &FeedReader::endCdata);
        // A feed has no use for a DTD, and a DTD is where entity expansion attacks live.
        XML_SetStartDoctypeDeclHandler(parser_, &FeedReader::doctype);
        XML_SetParamEntityParsing(parser_, XML_PARAM_ENTITY_PARSING_NEVER);

        // XML_TRUE marks this as the final piece, so a truncated document is an error and not a
        // wait for more. The size fits an int because parseUpdateFeed() has capped it.
        if (XML_Parse(parser_, xml.data(), static_cast<int>(xml.size()), XML_TRUE) == XML_STATUS_OK)
            return feed_;
        // Stopping the parser from doctype() also makes XML_Parse fail; the flag keeps that case
        // from being reported as malformed XML.
        if (sawDoctype_) {
            setError(error, Error::make(kUpdateErrorDomain, kUpdateFeedDoctypeError,
                                        "The update feed declares a document type, which a feed "
                                        "never needs"));
        } else {
            setError(error, Error::make(kUpdateErrorDomain, kUpdateFeedMalformedError,
                                        format("The update feed is not well-formed XML: %@ "
                                               "(line %lu, column %lu)",
                                               XML_ErrorString(XML_GetErrorCode(parser_)),
                                               XML_GetCurrentLineNumber(parser_),
                                               XML_GetCurrentColumnNumber(parser_))));
        }
        return std::nullopt;
    }

private:
    // Expat takes plain C function pointers, so static functions recover the reader from the user
    // data set in read().
    static void XMLCALL startElement(void* self, const XML_Char* name,
                                     const XML_Char** attributes) {
        static_cast<FeedReader*>(self)->start(name, attributes);
    }
    static void XMLCALL endElement(void* self, const XML_Char* name) {
        static_cast<FeedReader*>(self)->end(name);
    }
    static void XMLCALL characters(void* self, const XML_Char* text, int length) {
        auto* reader = static_cast<FeedReader*>(self);
        // The text is not null-terminated, so the length is needed. Characters outside a CDATA
        // block are dropped.
        if (reader->inCdata_) reader->cdata_.append(text, static_cast<std::size_t>(length));
    }
    static void XMLCALL startCdata(void* self) {
        auto* reader = static_cast<FeedReader*>(self);
        reader->inCdata_ = true;
        // Each block starts empty, so a second one in the same description replaces the first
        // instead of extending it.
        reader->cdata_.clear();
    }
    static void XMLCALL endCdata(void* self) {
        auto* reader = static_cast<FeedReader*>(self);
        reader->inCdata_ = false;
        // Expat hands the block over in pieces; the whole block is the release notes.
        if (!reader->skip_ && reader->token_ == Token::Description)
            reader->feed_.details = reader->cdata_;
    }
    static void XMLCALL doctype(void* self, const XML_Char*, const XML_Char*, const XML_Char*,
                                int) {
        auto* reader = static_cast<FeedReader*>(self);
        reader->sawDoctype_ = true;
        // XML_FALSE makes the stop final rather than a pause that could be resumed.
        XML_StopParser(reader->parser_, XML_FALSE);
    }

    void start(const char* name, const XML_Char** attributes) {
        if (skip_) return;
        if (std::strcmp(name, "Version") == 0) {
            token_ = Token::Version;
            VersionNumber& v = feed_.announced;
            auto number = [&](const char* key) {
                const char* value = attribute(attributes, key);
                return value ? leadingInteger(value) : 0;
            };
            v.major = number("major");
            v.minor = number("minor");
            v.build = number("build");
            const char* beta = attribute(attributes, "beta");
            // With major 1, minor 4, build 2 and beta 3, the text is "1.4.2b3" when betas are
            // wanted and "1.4.2" otherwise, with the beta number left unset.
            if (beta && *beta && wantBetaVersions_) {
                v.beta = leadingInteger(beta);
                feed_.versionString = format("%ld.%ld.%ldb%ld", v.major, v.minor, v.build, v.beta);
            } else {
                feed_.versionString = format("%ld.%ld.%ld", v.major, v.minor, v.build);
            }
        } else if (std::strcmp(name, "pubDate") == 0) {
            token_ = Token::PubDate;
        } else if (std::strcmp(name, "title") == 0) {
            token_ = Token::Title;
        } else if (std::strcmp(name, "description") == 0) {
            token_ = Token::Description;
        } else if (std::strcmp(name, "download") == 0) {
            token_ = Token::Download;
            const char* url = attribute(attributes, "url");
            // A download element without a url attribute clears an address read earlier.
            feed_.url = url ? std::optional<std::string>(url) : std::nullopt;
            TROVEL_LOG_INFO("Download URL %@", feed_.url);
        }
    }

    void end(const char* name) {
        // Set on closing, so elements nested in an accepted beta entry are still read. Later
        // entries cannot undo it: start() ignores them, leaving the beta number as it was.
        if (std::strcmp(name, "Version") == 0) skip_ = feed_.announced.beta > 0;
        // There is no stack of open elements: closing any of them clears the token, so a CDATA
        // block counts as release notes only if nothing has closed since its description opened.
        token_ = Token::None;
    }

    const bool wantBetaVersions_;
    XML_Parser parser_ = nullptr;
    // Filled as parsing goes, so after an error it may be half complete; read() then returns
    // nothing instead.
    UpdateFeed feed_;
    Token token_ = Token::None;
    bool skip_ = false;  // an accepted beta entry has been read: the rest is ignored
    bool inCdata_ = false;
    std::string cdata_;
    bool sawDoctype_ = false;
};

}  // namespace

std::optional<UpdateFeed> parseUpdateFeed(std::string_view xml, bool wantBetaVersions,
                                          Error* error) {
    // Checked before the reader runs, whose cast of the size to int depends on this limit. A text
    // of exactly the limit is accepted.
    if (xml.size() > kMaxUpdateFeedBytes) {
        setError(error, Error::make(kUpdateErrorDomain, kUpdateFeedTooLargeError,
                                    format("The update feed is %lu bytes, more than a feed can be",
                                           xml.size())));
        return std::nullopt;
    }
    return FeedReader(wantBetaVersions).read(xml, error);
}

}  // namespace trovel
