// Reading the update feed as a table: raw XML in, the announced version, release notes and
// download address out, or the specific reason a document is refused.
#include "updates/update_feed.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace trovel {
namespace {

// Runs parseUpdateFeed over tables of XML texts. Accepted documents go through check, which
// compares version, notes and address with the row; refused ones must give no feed and an error
// with the expected code. A last test probes the size limit to the byte. This sample is a complete
// feed, and some refusal rows cut it at its description, its build attribute or its end tag, so
// changing that markup changes them too. Its notes sit in CDATA, where an escaped ampersand stays
// as written.
const char* const kGoodFeed = R"(<?xml version="1.0" encoding="UTF-8"?>
<TrovelForiPhoto>
  <Version major="1" minor="4" build="3">
    <title>Trovel 1.4.3</title>
    <pubDate>Mon, 02 Jun 2014 10:00:00 GMT</pubDate>
    <description><![CDATA[<p>Faster uploads &amp; fixes.</p>]]></description>
    <download url="https://trovel.example.com/downloads/Trovel-1.4.3.zip"/>
  </Version>
</TrovelForiPhoto>
)";

// What a row wants from the parsed feed. An empty optional means that the feed must not carry that
// part at all, which is different from an empty text.
struct Expected {
    std::optional<std::string> versionString;
    // Compared only when versionString is set, so rows without a Version leave it at {}. The beta
    // flag is not given in the rows, and check does not look at it.
    VersionNumber announced;
    std::optional<std::string> details;
    std::optional<std::string> url;
};

struct Row {
    const char* name;
    std::string xml;
    // Decides whether a beta attribute counts: the entry 1.4.3 with beta 1 reads as 1.4.3b1 when
    // this is true and as 1.4.3 when it is false.
    bool wantBetas;
    Expected expected;
};

void check(const Row& row) {
    SCOPED_TRACE(row.name);
    Error error;
    auto feed = parseUpdateFeed(row.xml, row.wantBetas, &error);
    // A failed ASSERT leaves only this function, so the caller's loop still goes on to the next
    // row.
    ASSERT_TRUE(feed) << error.description();
    EXPECT_EQ(feed->versionString, row.expected.versionString);
    if (row.expected.versionString) {
        EXPECT_EQ(feed->announced.major, row.expected.announced.major);
        EXPECT_EQ(feed->announced.minor, row.expected.announced.minor);
        EXPECT_EQ(feed->announced.build, row.expected.announced.build);
        EXPECT_EQ(feed->announced.beta, row.expected.announced.beta);
    }
    EXPECT_EQ(feed->details, row.expected.details);
    EXPECT_EQ(feed->url, row.expected.url);
}

// Wraps entries in a root called feed, not the TrovelForiPhoto of the sample, so these rows also
// show that reading does not depend on the root's name.
std::string versionFeed(const std::string& entries) {
    return "<?xml version=\"1.0\"?>\n<feed>" + entries + "</feed>";
}

// Entries are read in document order and a later release replaces an earlier one even when it is
// lower: 1.4.3 followed by 1.4.1 announces 1.4.1. Notes and address are tracked apart from the
// Version elements, so they may stand before or after one.
TEST(UpdateFeed, WellFormedFeedsReadAsTheirLastAcceptedEntry) {
    const std::string release = R"(<Version major="1" minor="4" build="3"/>)";
    // With betas wanted, this entry is accepted and ends the reading, so a 1.5.0 or an address
    // after it does not count. Otherwise it reads as 1.4.3 and a following 1.5.0 replaces it.
    const std::string beta = R"(<Version major="1" minor="4" build="3" beta="1"/>)";
    // Numbers take their leading digits: "one" reads 0, "4x" reads 4, and a value too large for 64
    // bits is clamped to INT64_MAX. A beta of "b3" has no leading digit and gives 0, still shown
    // as b0 when betas are wanted. Notes come only from CDATA inside description; XML line-end
    // rules turn its \r\n into \n, and Latin-1 bytes arrive as UTF-8.
    const Row rows[] = {
        {"a good feed",
         kGoodFeed,
         false,
         {"1.4.3",
          {1, 4, 3, 0},
          "<p>Faster uploads &amp; fixes.</p>",
          "https://trovel.example.com/downloads/Trovel-1.4.3.zip"}},
        {"a beta entry, betas not wanted, reads as the release of its numbers",
         versionFeed(beta),
         false,
         {"1.4.3", {1, 4, 3, 0}, {}, {}}},
        {"a beta entry, betas wanted", versionFeed(beta), true, {"1.4.3b1", {1, 4, 3, 1}, {}, {}}},
        {"an accepted beta entry ends the reading: the release after it is ignored",
         versionFeed(beta + R"(<Version major="1" minor="5" build="0"/>)"
                            R"(<download url="https://example.com/later"/>)"),
         true,
         {"1.4.3b1", {1, 4, 3, 1}, {}, {}}},
        {"betas not wanted: a later release replaces the beta entry",
         versionFeed(beta + R"(<Version major="1" minor="5" build="0"/>)"),
         false,
         {"1.5.0", {1, 5, 0, 0}, {}, {}}},
        {"a later release entry replaces an earlier one",
         versionFeed(release + R"(<Version major="1" minor="4" build="1"/>)"),
         false,
         {"1.4.1", {1, 4, 1, 0}, {}, {}}},
        {"an empty beta attribute is a release",
         versionFeed(R"(<Version major="2" beta=""/>)"),
         true,
         {"2.0.0", {2, 0, 0, 0}, {}, {}}},
        {"beta 0 wanted: shown with b0, read as a release",
         versionFeed(R"(<Version major="1" minor="4" build="3" beta="0"/>)"),
         true,
         {"1.4.3b0", {1, 4, 3, 0}, {}, {}}},
        {"missing numbers read 0",
         versionFeed("<Version/>"),
         false,
         {"0.0.0", {0, 0, 0, 0}, {}, {}}},
        {"non-numeric numbers read their leading digits",
         versionFeed(R"(<Version major="one" minor="4x" build=" 12 " beta="b3"/>)"),
         true,
         {"0.4.12b0", {0, 4, 12, 0}, {}, {}}},
        {"negative and huge numbers",
         versionFeed(R"(<Version major="-1" minor="99999999999999999999" build="2"/>)"),
         false,
         {"-1.9223372036854775807.2", {-1, INT64_MAX, 2, 0}, {}, {}}},
        {"element names are case-sensitive",
         versionFeed(R"(<version major="9"/><DOWNLOAD url="https://x.example"/>)"),
         false,
         {{}, {}, {}, {}}},
        {"no Version element",
         versionFeed(R"(<download url="https://example.com/d"/>)"),
         false,
         {{}, {}, {}, "https://example.com/d"}},
        {"an empty document element", "<feed/>", false, {{}, {}, {}, {}}},
        {"download without url",
         versionFeed(release + "<download/>"),
         false,
         {"1.4.3", {1, 4, 3, 0}, {}, {}}},
        {"a later download without url drops the earlier address",
         versionFeed(R"(<download url="https://example.com/a"/>)" + release + "<download/>"),
         false,
         {"1.4.3", {1, 4, 3, 0}, {}, {}}},
        {"description and download are the last ones read, not tied to a Version",
         versionFeed(
             R"(<description><![CDATA[old]]></description><download url="https://a.example"/>)" +
             release +
             R"(<description><![CDATA[new]]></description><download url="https://b.example"/>)"),
         false,
         {"1.4.3", {1, 4, 3, 0}, "new", "https://b.example"}},
        {"plain text in description is not the release notes",
         versionFeed(release + "<description>plain</description>"),
         false,
         {"1.4.3", {1, 4, 3, 0}, {}, {}}},
        {"a CDATA block outside description is not the release notes",
         versionFeed(release + "<title><![CDATA[Title]]></title>"),
         false,
         {"1.4.3", {1, 4, 3, 0}, {}, {}}},
        {"a CDATA block over several lines arrives whole",
         versionFeed(release +
                     "<description><![CDATA[line one\nline two\r\nline three]]></description>"),
         false,
         {"1.4.3", {1, 4, 3, 0}, "line one\nline two\nline three", {}}},
        {"the last of two CDATA blocks in a description",
         versionFeed(release + "<description><![CDATA[first]]><![CDATA[second]]></description>"),
         false,
         {"1.4.3", {1, 4, 3, 0}, "second", {}}},
        {"predefined entities and character references in attributes",
         versionFeed(release + R"(<download url="https://example.com/d?a=1&amp;b=&#50;"/>)"),
         false,
         {"1.4.3", {1, 4, 3, 0}, {}, "https://example.com/d?a=1&b=2"}},
        {"a Latin-1 document gives UTF-8 release notes",
         "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><feed>" + release +
             "<description><![CDATA[caf\xe9]]></description></feed>",
         false,
         {"1.4.3", {1, 4, 3, 0}, "caf\xc3\xa9", {}}},
        {"UTF-8 release notes stay as they are",
         versionFeed(release + "<description><![CDATA[\xe2\x9c\x93 done]]></description>"),
         false,
         {"1.4.3", {1, 4, 3, 0}, "\xe2\x9c\x93 done", {}}},
        {"a long description within the limit",
         versionFeed(release + "<description><![CDATA[" + std::string(200000, 'x') +
                     "]]></description>"),
         false,
         {"1.4.3", {1, 4, 3, 0}, std::string(200000, 'x'), {}}},
        {"a javascript download address is read as it is (refused only when opened)",
         versionFeed(release + R"x(<download url="javascript:alert(1)"/>)x"),
         false,
         {"1.4.3", {1, 4, 3, 0}, {}, "javascript:alert(1)"}},
    };
    for (const Row& row : rows) check(row);
}

// An error late in the text refuses the document even when a Version came before it, as in the
// mismatched tags row. A DOCTYPE is refused for being there, not for what its entities do: the
// external DTD row uses no entity.
TEST(UpdateFeed, DocumentsThatAreNotFeedsAreRefusedWhole) {
    struct Refused {
        const char* name;
        // A std::string can hold the NUL byte of one row. That row passes its length, 18, because
        // a string built from the bare literal would end at the NUL.
        std::string xml;
        long code;
    };
    const std::string good = kGoodFeed;
    // The attribute cut keeps eight characters from build= onward, which leaves build="3 without
    // its closing quote. The nested entities would grow tenfold per level, from 10 characters in a
    // to 10,000 in d and 30,000 for its three uses.
    const Refused rows[] = {
        {"empty", "", kUpdateFeedMalformedError},
        {"not XML", "Service Unavailable", kUpdateFeedMalformedError},
        {"an HTML error page", "<html><body><p>Not found<br></body></html>",
         kUpdateFeedMalformedError},
        // Cut after the Version element opened: half a feed would pair the new version with
        // whatever download address was read before.
        {"truncated inside the entry", good.substr(0, good.find("<description")),
         kUpdateFeedMalformedError},
        {"truncated inside an attribute", good.substr(0, good.find("build=") + 8),
         kUpdateFeedMalformedError},
        {"truncated before the end tag", good.substr(0, good.rfind("</TrovelForiPhoto>")),
         kUpdateFeedMalformedError},
        {"mismatched tags", "<feed><Version major=\"2\"></feed>", kUpdateFeedMalformedError},
        {"two document elements", "<feed/><feed/>", kUpdateFeedMalformedError},
        {"an undeclared entity", versionFeed("<title>&nbsp;</title>"), kUpdateFeedMalformedError},
        {"invalid UTF-8", versionFeed("<title>\xc3\x28</title>"), kUpdateFeedMalformedError},
        {"a NUL byte", versionFeed(std::string("<title>a\0b</title>", 18)),
         kUpdateFeedMalformedError},
        {"an internal entity",
         "<?xml version=\"1.0\"?><!DOCTYPE feed [<!ENTITY v \"9\">]><feed><Version "
         "major=\"&v;\"/></feed>",
         kUpdateFeedDoctypeError},
        {"nested entities (billion laughs)",
         "<?xml version=\"1.0\"?><!DOCTYPE feed [<!ENTITY a \"aaaaaaaaaa\">"
         "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\"><!ENTITY c "
         "\"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">"
         "<!ENTITY d "
         "\"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">]><feed><description>&d;&d;&d;</description></feed>",
         kUpdateFeedDoctypeError},
        {"an external entity",
         "<?xml version=\"1.0\"?><!DOCTYPE feed [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>"
         "<feed><description>&x;</description></feed>",
         kUpdateFeedDoctypeError},
        {"an external DTD", "<!DOCTYPE feed SYSTEM \"http://example.com/feed.dtd\"><feed/>",
         kUpdateFeedDoctypeError},
        {"a huge element",
         versionFeed("<description><![CDATA[" + std::string(kMaxUpdateFeedBytes, 'x') +
                     "]]></description>"),
         kUpdateFeedTooLargeError},
    };
    for (const Refused& row : rows) {
        SCOPED_TRACE(row.name);
        Error error;
        EXPECT_FALSE(parseUpdateFeed(row.xml, true, &error));
        EXPECT_EQ(error.domain, kUpdateErrorDomain);
        EXPECT_EQ(error.code, row.code) << error.description();
    }
}

// The limit counts markup as well as text, and the boundary itself is allowed: a document of
// exactly kMaxUpdateFeedBytes is read, one byte more is refused.
TEST(UpdateFeed, TheSizeLimitIsOnTheWholeDocument) {
    std::string head = "<feed><description><![CDATA[";
    std::string tail = "]]></description></feed>";
    // The 28 bytes of head and 24 of tail leave the limit minus 52 for padding.
    std::string fits =
        head + std::string(kMaxUpdateFeedBytes - head.size() - tail.size(), 'x') + tail;
    // Stops the test when the padding is off, since the checks below would then say nothing about
    // the boundary.
    ASSERT_EQ(fits.size(), kMaxUpdateFeedBytes);
    EXPECT_TRUE(parseUpdateFeed(fits, false));
    Error error;
    // White space after the root element is legal XML, so this extra byte can be refused for size
    // alone.
    EXPECT_FALSE(parseUpdateFeed(fits + " ", false, &error));
    EXPECT_TRUE(error.is(kUpdateErrorDomain, kUpdateFeedTooLargeError)) << error.description();
}

}  // namespace
}  // namespace trovel
