// The preference domain on real files: fresh reads after others' writes, no lost updates,
// corrupt and unreadable files.
#include "platform/preference_domain.h"

#include <gtest/gtest.h>

#include "platform/property_list.h"
#include "settings/test_support.h"

namespace trovel {
namespace {

using nlohmann::json;

// Gives each test its own temporary home, so that the domains read and write real files without
// touching the user's preferences.
class PreferenceDomainTest : public ::testing::Test {
protected:
    std::filesystem::path file() const {
        return home_.config() / "trovel" / "org.example.Test.plist";
    }
    // Corrupt files are kept beside the original under its full name plus ".corrupt-" and a
    // suffix. Matching the prefix finds them whatever the suffix is.
    std::vector<std::filesystem::path> asideFiles() const {
        return testing::filesStartingWith(file().parent_path(),
                                          file().filename().string() + ".corrupt-");
    }

    testing::TempHome home_;
};

TEST_F(PreferenceDomainTest, PathFollowsTheConfigurationHome) {
    EXPECT_EQ(PreferenceDomain::pathForIdentifier("org.example.Test"), file());
}

TEST_F(PreferenceDomainTest, MissingDomainHoldsNoKeysAndReadsCreateNothing) {
    PreferenceDomain domain(file());
    EXPECT_TRUE(domain.holdsNoKeys());
    EXPECT_EQ(domain.valueForKey("a"), json());
    EXPECT_TRUE(domain.keys().empty());
    // Reading must not leave traces: not even the folder is created.
    EXPECT_FALSE(std::filesystem::exists(file().parent_path()));
    EXPECT_TRUE(domain.setValue("a", json()));  // removing from nothing writes no file
    EXPECT_FALSE(std::filesystem::exists(file()));
}

TEST_F(PreferenceDomainTest, WritesReachTheFileAndOtherInstances) {
    PreferenceDomain writer(file());
    PreferenceDomain reader(file());
    // The reader looks before the first write, so it has already seen an empty domain and must
    // notice the new file in the later checks.
    EXPECT_TRUE(reader.holdsNoKeys());
    ASSERT_TRUE(writer.setValue("a", 1));
    EXPECT_EQ(plist::readFile(file()), (json{{"a", 1}}));
    EXPECT_FALSE(reader.holdsNoKeys());
    EXPECT_EQ(reader.valueForKey("a"), 1);
    ASSERT_TRUE(writer.setValue("b", json{{"nested", plist::makeDate(0)}}));
    EXPECT_EQ(reader.keys(), (std::vector<std::string>{"a", "b"}));
    // A null value means removal, so the key disappears from the file instead of being stored as
    // null.
    ASSERT_TRUE(writer.setValue("a", json()));
    EXPECT_EQ(reader.dictionary(), (json{{"b", {{"nested", plist::makeDate(0)}}}}));
    // The lock is a separate file beside the list, and it stays there after the write.
    EXPECT_TRUE(std::filesystem::exists(file().string() + ".lock"));
}

TEST_F(PreferenceDomainTest, UpdateStartsFromTheFileNotAStaleCopy) {
    PreferenceDomain first(file());
    PreferenceDomain second(file());
    ASSERT_TRUE(first.setValue("a", 1));
    EXPECT_EQ(second.valueForKey("a"), 1);  // second now has a copy of {a}
    ASSERT_TRUE(first.setValue("b", 2));
    // The callback must receive what is in the file now, {a: 1, b: 2}, which gives c = 2 + 1 = 3.
    // Working from the copy of {a}, it would find no b, store c = 1 and wipe out the other
    // instance's write.
    ASSERT_TRUE(second.update([](json& d) { d["c"] = d.value("b", 0) + 1; }));
    EXPECT_EQ(plist::readFile(file()), (json{{"a", 1}, {"b", 2}, {"c", 3}}));
}

TEST_F(PreferenceDomainTest, CorruptFileReadsEmptyAndIsMovedAsideByTheFirstWrite) {
    // JSON text is not a property list, so this file counts as corrupt although its content looks
    // sensible.
    testing::writeBytes(file(), "{\"a\": 1}");
    PreferenceDomain domain(file());
    EXPECT_TRUE(domain.holdsNoKeys());
    EXPECT_EQ(domain.valueForKey("a"), json());
    // A write that changes nothing leaves the old file in its place.
    ASSERT_TRUE(domain.setValue("a", json()));
    EXPECT_EQ(testing::readBytes(file()), "{\"a\": 1}");
    EXPECT_TRUE(asideFiles().empty());

    // The first real change moves the corrupt file aside and starts from an empty dictionary, so
    // only b is in the new file.
    ASSERT_TRUE(domain.setValue("b", true));
    EXPECT_EQ(plist::readFile(file()), (json{{"b", true}}));
    auto aside = asideFiles();
    ASSERT_EQ(aside.size(), 1u);
    // The old bytes are kept exactly, so the user's data can still be recovered by hand.
    EXPECT_EQ(testing::readBytes(aside[0]), "{\"a\": 1}");

    // A second corrupt file within the same second gets a name of its own.
    testing::writeBytes(file(), *plist::toXml(json{"an", "array"}));
    // This file is a well-formed property list, but its top level is an array. A domain needs a
    // dictionary, so it is moved aside like a damaged one.
    ASSERT_TRUE(domain.setValue("c", 1));
    EXPECT_EQ(plist::readFile(file()), (json{{"c", 1}}));
    EXPECT_EQ(asideFiles().size(), 2u);
}

TEST_F(PreferenceDomainTest, UnreadableFileIsLeftAlone) {
    // A folder in the file's place cannot be read as a file, whatever rights the test runs with.
    std::filesystem::create_directories(file() / "inside");
    PreferenceDomain domain(file());
    // Unreadable is not the same as empty: the domain may hold keys it cannot see, so it must not
    // claim to have none.
    EXPECT_FALSE(domain.holdsNoKeys());
    EXPECT_EQ(domain.valueForKey("a"), json());
    Error error;
    // Writing over content that could not be read might destroy it, so the write is refused and,
    // unlike with a corrupt file, nothing is moved aside.
    EXPECT_FALSE(domain.setValue("a", 1, &error));
    EXPECT_TRUE(error.is(kPreferenceDomainErrorDomain, kPreferenceDomainUnreadable))
        << error.description();
    EXPECT_TRUE(std::filesystem::is_directory(file() / "inside"));
    EXPECT_TRUE(asideFiles().empty());
}

TEST_F(PreferenceDomainTest, UnwritablePlacesAndValuesFailClearly) {
    // With a plain file where the domain's folder should be, the folder cannot be created and the
    // write has nowhere to go.
    testing::writeBytes(file().parent_path(), "a file where the folder belongs");
    PreferenceDomain blocked(file());
    Error error;
    EXPECT_FALSE(blocked.setValue("a", 1, &error));
    EXPECT_TRUE(error.is(kPreferenceDomainErrorDomain, kPreferenceDomainUnwritable))
        << error.description();
    // A failed write must not linger in memory as though it had been saved.
    EXPECT_TRUE(blocked.holdsNoKeys());

    // Uses another folder, because the usual one is blocked by the file written above.
    auto other = home_.config() / "other" / "x.plist";
    PreferenceDomain domain(other);
    ASSERT_TRUE(domain.setValue("a", 1));
    error = {};
    // A null inside an array has no property list form. Only a null passed as the value itself
    // means removal.
    EXPECT_FALSE(domain.setValue("b", json{1, nullptr}, &error));
    EXPECT_TRUE(error.is(kPreferenceDomainErrorDomain, kPreferenceDomainUnsupportedValue))
        << error.description();
    // The refused value leaves both the file and the domain's view as they were before the call.
    EXPECT_EQ(plist::readFile(other), (json{{"a", 1}}));
    EXPECT_EQ(domain.valueForKey("b"), json());
}

}  // namespace
}  // namespace trovel
