// Property lists to and from JSON values: every type, dates and data kept, bad input refused.
#include "platform/property_list.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "settings/test_support.h"

namespace trovel::plist {
namespace {

using nlohmann::json;

// {"blob": <00 01 fe ff>, "count": -42, "flag": true, "list": ["a", "b"], "name": "Zürich",
//  "nested": {"x": 1}, "ratio": 0.25, "when": 2012-07-04T18:19:11Z}, binary, from Python's
//  plistlib.
const unsigned char kBinaryDictionary[] = {
    0x62, 0x70, 0x6c, 0x69, 0x73, 0x74, 0x30, 0x30, 0xd8, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,
    0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0f, 0x10, 0x13, 0x14, 0x54, 0x62, 0x6c, 0x6f, 0x62, 0x55, 0x63,
    0x6f, 0x75, 0x6e, 0x74, 0x54, 0x66, 0x6c, 0x61, 0x67, 0x54, 0x6c, 0x69, 0x73, 0x74, 0x54, 0x6e,
    0x61, 0x6d, 0x65, 0x56, 0x6e, 0x65, 0x73, 0x74, 0x65, 0x64, 0x55, 0x72, 0x61, 0x74, 0x69, 0x6f,
    0x54, 0x77, 0x68, 0x65, 0x6e, 0x44, 0x00, 0x01, 0xfe, 0xff, 0x13, 0xff, 0xff, 0xff, 0xff, 0xff,
    0xff, 0xff, 0xd6, 0x09, 0xa2, 0x0d, 0x0e, 0x51, 0x61, 0x51, 0x62, 0x66, 0x00, 0x5a, 0x00, 0xfc,
    0x00, 0x72, 0x00, 0x69, 0x00, 0x63, 0x00, 0x68, 0xd1, 0x11, 0x12, 0x51, 0x78, 0x10, 0x01, 0x23,
    0x3f, 0xd0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x33, 0x41, 0xb5, 0xa4, 0xc0, 0x9f, 0x00, 0x00,
    0x00, 0x08, 0x19, 0x1e, 0x24, 0x29, 0x2e, 0x33, 0x3a, 0x40, 0x45, 0x4a, 0x53, 0x54, 0x57, 0x59,
    0x5b, 0x68, 0x6b, 0x6d, 0x6f, 0x78, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x01, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x15, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x81,
};

// A string literal's bytes, NUL characters inside included.
template <size_t N>
std::string literalBytes(const char (&text)[N]) {
    // N counts the terminating NUL, hence N - 1. The length is passed explicitly because a
    // constructor given only the pointer would stop at the first NUL inside the text.
    return std::string(text, N - 1);
}

std::string allBytes() {
    std::string bytes;
    // The counter is an int because an unsigned char wraps from 255 to 0 and would never reach
    // 256.
    for (int b = 0; b < 256; ++b) bytes.push_back(static_cast<char>(b));
    return bytes;
}

TEST(PropertyList, EveryValueSurvivesTheXmlForm) {
    struct Row {
        const char* name;
        json value;
    };
    // The numbers sit at the edges of their types, so lost digits or a narrower integer would
    // show. The last row has a "$date" key with text under it: it must come back as an ordinary
    // dictionary, not as a date and not as an error.
    const Row rows[] = {
        {"true", true},
        {"false", false},
        {"zero", 0},
        {"negative", -42},
        {"int64 max", std::numeric_limits<int64_t>::max()},
        {"int64 min", std::numeric_limits<int64_t>::min()},
        {"real", 0.30000000000000004},
        {"tiny real", 5e-324},
        {"huge real", -1.7976931348623157e308},
        {"empty string", ""},
        {"markup and accents", "a <b> & \"c\" 'd' Zürich 日本 \t\n"},
        {"empty array", json::array()},
        {"empty dictionary", json::object()},
        {"nested", json{{"list", {1, "two", {{"three", 3.5}}}}, {"", "empty key"}, {"<&>", true}}},
        {"date", makeDate(1341425951)},
        {"date before 2001", makeDate(-86400)},
        {"data, every byte", makeData(allBytes())},
        {"empty data", makeData("")},
        {"dates and data inside", json{{"when", makeDate(0)}, {"blob", {makeData("x")}}}},
        {"look-alike dictionary", json{{"$date", "not a number"}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Error error;
        auto xml = toXml(row.value, &error);
        // Stops here on failure, since the optional is dereferenced below.
        ASSERT_TRUE(xml) << error.description();
        // rfind with position 0 can match only at the very start, so this checks that the text
        // begins with the XML declaration.
        EXPECT_EQ(xml->rfind("<?xml", 0), 0u);
        auto back = parse(*xml, &error);
        ASSERT_TRUE(back) << error.description();
        EXPECT_EQ(*back, row.value);
    }
}

TEST(PropertyList, TaggedValuesReadBack) {
    // Dates and data have no JSON type of their own. They travel as dictionaries with a single tag
    // key, "$date" or "$data", and these helpers unwrap them.
    EXPECT_EQ(dateValue(makeDate(12.5)), 12.5);
    // The length is given because the first byte is NUL; without it the string would be empty.
    EXPECT_EQ(dataValue(makeData(std::string("\0\1", 2))), std::string("\0\1", 2));
    // A second key makes this an ordinary dictionary, so user data that happens to contain "$date"
    // is not mistaken for a date.
    EXPECT_EQ(dateValue(json{{"$date", 1}, {"other", 2}}), std::nullopt);
    // The tag alone is not enough; a number under "$data" is not data.
    EXPECT_EQ(dataValue(json{{"$data", 1}}), std::nullopt);
    EXPECT_EQ(dateValue(json(12)), std::nullopt);
    // XML keeps a date to the second.
    EXPECT_EQ(dateValue(*parse(*toXml(makeDate(100.75)))), 101.0);
    EXPECT_EQ(dateValue(*parse(*toXml(makeDate(100.25)))), 100.0);
    // A half goes up, and a present-day date keeps enough precision for .5 and .4 to land on
    // different seconds.
    EXPECT_EQ(dateValue(*parse(*toXml(makeDate(1341425951.5)))), 1341425952.0);
    EXPECT_EQ(dateValue(*parse(*toXml(makeDate(1341425951.4)))), 1341425951.0);
    // JSON's own binary values are written as data.
    EXPECT_EQ(parse(*toXml(json::binary({1, 2, 3}))), makeData("\x01\x02\x03"));
}

TEST(PropertyList, BinaryFormReads) {
    // Built from the array's two ends because the list contains zero bytes and has no terminator.
    std::string bytes(std::begin(kBinaryDictionary), std::end(kBinaryDictionary));
    Error error;
    auto value = parse(bytes, &error);
    ASSERT_TRUE(value) << error.description();
    // The same parse() takes both forms. Dates and data from a binary list arrive with the same
    // tags as those from XML, so callers need not know which form a file had.
    EXPECT_EQ(*value, (json{
                          {"blob", makeData(std::string("\x00\x01\xfe\xff", 4))},
                          {"count", -42},
                          {"flag", true},
                          {"list", {"a", "b"}},
                          {"name", "Zürich"},
                          {"nested", {{"x", 1}}},
                          {"ratio", 0.25},
                          {"when", makeDate(1341425951)},
                      }));
}

TEST(PropertyList, BadBytesAreRefused) {
    // The early rows are empty input, plain text, XML cut off before its closing tags, a binary
    // header with nothing after it, and a good binary list missing its last 20 bytes.
    const std::string bytes[] = {
        "",
        "not a property list",
        "<?xml version=\"1.0\"?><plist version=\"1.0\"><array><string>a</string>",
        "bplist00",
        std::string(std::begin(kBinaryDictionary), std::end(kBinaryDictionary) - 20),
        // NUL characters inside strings of a binary list (libplist aborts on such a key):
        // {"a\0b": 1}, {"Zü\0rich": "x"} (UTF-16), ["v\0w"].
        literalBytes("bplist00\xd1\x01\x02\x53\x61\x00\x62\x10\x01\x08\x0b\x0f\0\0\0\0\0\0"
                     "\x01\x01\0\0\0\0\0\0\0\x03\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\x11"),
        literalBytes("bplist00\xd1\x01\x02\x67\x00\x5a\x00\xfc\x00\x00\x00\x72\x00\x69\x00"
                     "\x63\x00\x68\x51\x78\x08\x0b\x1a\0\0\0\0\0\0\x01\x01\0\0\0\0\0\0\0"
                     "\x03\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\x1c"),
        literalBytes("bplist00\xa1\x01\x53\x76\x00\x77\x08\x0a\0\0\0\0\0\0\x01\x01\0\0\0\0"
                     "\0\0\0\x02\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\x0e"),
    };
    for (const auto& input : bytes) {
        SCOPED_TRACE(input);
        // A fresh error for each input, so that a code left by the previous one cannot satisfy the
        // check.
        Error error;
        EXPECT_FALSE(parse(input, &error));
        // Each kind of damage gives the same code, so a caller needs one test for bad content and
        // can tell it from a missing or unreadable file.
        EXPECT_TRUE(error.is(kPropertyListErrorDomain, kPropertyListMalformed))
            << error.description();
    }
}

TEST(PropertyList, ValuesWithoutAPropertyListFormAreRefused) {
    struct Row {
        const char* name;
        json value;
    };
    // A null is refused at any depth, not only at the top, and a NUL character is refused in keys
    // as well as in values. The strings are built with a length of 3 so that the NUL is really
    // inside them.
    const Row rows[] = {
        {"null", json()},
        {"null in an array", json{1, nullptr}},
        {"null in a dictionary", json{{"k", nullptr}}},
        {"above int64", json(std::numeric_limits<uint64_t>::max())},
        {"NUL in a string", json(std::string("a\0b", 3))},
        {"NUL in a key", json{{std::string("a\0b", 3), 1}}},
        {"date past 2069", makeDate(1e10)},
        {"date of infinity", makeDate(std::numeric_limits<double>::infinity())},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Error error;
        // The conversion fails as a whole; it neither drops the offending entry nor writes a
        // changed value in its place.
        EXPECT_FALSE(toXml(row.value, &error));
        EXPECT_TRUE(error.is(kPropertyListErrorDomain, kPropertyListUnsupportedValue))
            << error.description();
    }
}

TEST(PropertyList, FilesAreReadAndReplacedWhole) {
    testing::TempHome home;
    auto path = home.root() / "file.plist";
    Error error;
    EXPECT_FALSE(readFile(path, &error));
    // A missing file has a code of its own, so callers can treat "nothing saved yet" differently
    // from a file that exists but cannot be read.
    EXPECT_TRUE(error.is(kPropertyListErrorDomain, kPropertyListFileMissing));

    ASSERT_TRUE(writeFile(path, json{{"a", 1}}, &error)) << error.description();
    EXPECT_EQ(readFile(path), (json{{"a", 1}}));
    ASSERT_TRUE(writeFile(path, json{"b"}));
    // The array has replaced the dictionary entirely; nothing of the earlier content is merged in
    // or left at the end.
    EXPECT_EQ(readFile(path), json{"b"});
    // No hidden working file whose name starts with ".file.plist" may stay behind after a
    // successful write.
    EXPECT_EQ(testing::filesStartingWith(home.root(), ".file.plist").size(), 0u);

    std::filesystem::create_directories(home.root() / "folder.plist");
    // Cleared before reuse so that the next check cannot pass on the code from an earlier failure.
    error = {};
    EXPECT_FALSE(readFile(home.root() / "folder.plist", &error));
    EXPECT_TRUE(error.is(kPropertyListErrorDomain, kPropertyListUnreadable)) << error.description();
    error = {};
    // A folder cannot be replaced by a file, so the write fails at the target. The check for
    // hidden files below makes sure that a failed write also cleans up.
    EXPECT_FALSE(writeFile(home.root() / "folder.plist", json{1}, &error));
    EXPECT_TRUE(error.is(kPropertyListErrorDomain, kPropertyListUnwritable)) << error.description();
    EXPECT_EQ(testing::filesStartingWith(home.root(), ".folder.plist").size(), 0u);
    error = {};
    // writeFile() does not create missing parent folders; that is left to the caller.
    EXPECT_FALSE(writeFile(home.root() / "missing" / "x.plist", json{1}, &error));
    EXPECT_TRUE(error.is(kPropertyListErrorDomain, kPropertyListUnwritable));

    testing::writeBytes(home.root() / "bad.plist", "garbage");
    error = {};
    EXPECT_FALSE(readFile(home.root() / "bad.plist", &error));
    EXPECT_TRUE(error.is(kPropertyListErrorDomain, kPropertyListMalformed));
    // The message names the file, since the parse error alone would not tell the user which one is
    // damaged.
    EXPECT_NE(error.localizedDescription().find("bad.plist"), std::string::npos);
}

}  // namespace
}  // namespace trovel::plist
