// The error list's texts and the locked store of failed photos.
#include "upload/error_store.h"

#include <gtest/gtest.h>

#include <thread>

#include "api/trovel_errors.h"
#include "settings/test_support.h"
#include "upload/fake_host.h"

namespace trovel {
namespace {

// Checks the text shown for an upload error and the store that collects failed photos.
// ZTTrovelError pairs an Error with a photo's record and turns its code into a message;
// ZTTrovelErrorStore keeps these pairs in the order they were added and joins their texts in
// description. One store is filled from several threads to check the count, another from a single
// thread, where the order is known.
TEST(ZTTrovelError, ErrorListTexts) {
    struct Row {
        const char* name;
        Error error;
        // std::nullopt means no message at all, which in these rows only the default Error gives.
        std::optional<std::string> text;
    };
    // Codes 61 and 62 put a fixed sentence first and a reason in brackets: the detail when there
    // is one, so 62 shows "invalid user" and not its description, otherwise the description. Code
    // 1 ignores the description, 81 and 99 show it as it is, and 92 adds the detail to it.
    const Row rows[] = {
        {"no error", Error{}, std::nullopt},
        {"another domain: its description, no detail even when one is there",
         Error::make(kTransportErrorDomain, 7, std::string("Couldn't connect to server"),
                     std::string("detail")),
         "Couldn't connect to server"},
        {"code 61 with the service's message",
         makeTrovelError(61, std::string("invalid album"), std::string("invalid album")),
         "SmugMug request to upload an image failed. (invalid album)"},
        {"code 61: the service's reason after the fixed text",
         makeTrovelError(61, std::string("invalid album")),
         "SmugMug request to upload an image failed. (invalid album)"},
        {"code 61 without a reason", Error::make(TrovelErrorDomain, 61),
         "SmugMug request to upload an image failed."},
        {"code 62 with the service's message",
         makeTrovelError(62, std::string("Failed to update image settings on SmugMug."),
                         std::string("invalid user")),
         "SmugMug request to update caption/keywords failed. (invalid user)"},
        {"code 80",
         makeTrovelError(80, std::string("The destination album details were not found.")),
         "The destination album details were not found."},
        {"code 1", makeTrovelError(1, std::string("x")), "SmugMug Login Failed."},
        {"code 81: its own description",
         makeTrovelError(81, std::string("Image is too large for export (11.44 Mb)")),
         "Image is too large for export (11.44 Mb)"},
        {"code 99: its own description", makeTrovelError(99, std::string("Image upload failed")),
         "Image upload failed"},
        {"code 92 with a detail: description and detail",
         makeTrovelError(92, std::string("Failed to add album to sharegroup."),
                         std::string("no such")),
         "Failed to add album to sharegroup. (no such)"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(ZTTrovelError::getLocalisedMessage(row.error), row.text);
    }
}

TEST(ZTTrovelErrorStore, KeepsTheOrderAndDescribesItsEntries) {
    testing::TempHome home;
    testing::FakeHost host;
    host.photos = {{.title = "Harbour"}};
    auto record = ZTSmugMugImageObject::initWithImageProtocol(host, 0);
    ZTTrovelErrorStore store;
    EXPECT_EQ(store.numberOfErrors(), 0u);
    // Four threads add 50 entries each to one store, so a count of 200 shows that no addition was
    // lost.
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 50; ++i)
                store.addError(ZTTrovelError::initWithError(
                    makeTrovelError(99, std::string("Image upload failed")), record));
        });
    // Counting has to wait for the joins, or some additions could still be under way.
    for (auto& t : threads) t.join();
    EXPECT_EQ(store.numberOfErrors(), 200u);

    ZTTrovelErrorStore ordered;
    // The word "first" does not reach the list: code 80 has a fixed text, which the search below
    // looks for, while 81 shows its own description.
    ordered.addError(
        ZTTrovelError::initWithError(makeTrovelError(80, std::string("first")), record));
    ordered.addError(
        ZTTrovelError::initWithError(makeTrovelError(81, std::string("second")), record));
    ASSERT_EQ(ordered.errors().size(), 2u);
    EXPECT_EQ(ordered.errors()[0]->error().code, 80);
    EXPECT_EQ(ordered.errors()[1]->errorMessage(), "second");
    std::string text = ordered.description();
    // rfind from position 0 can match only at the very start, so this is a prefix test.
    EXPECT_EQ(text.rfind("ErrorStore: ", 0), 0u) << text;
    EXPECT_NE(text.find("Error Harbour The destination album details were not found."),
              std::string::npos)
        << text;
    EXPECT_LT(text.find("album details"), text.find("second"));
}

}  // namespace
}  // namespace trovel
