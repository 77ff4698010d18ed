// trovel's notices with a desktop notification server on the bus: each photo's notice carries
// its thumbnail, the summary none, and nothing is printed in their place.
#include "e2e/cli_fixture.h"
#include "platform/dbus/dbusmock.h"

namespace trovel::e2e {
namespace {

using CliNotices = CliFixture;

TEST_F(CliNotices, EachPhotosNoticeCarriesItsThumbnail) {
    login();
    uint64_t id = createGallery("Shown");
    // Login and creating the gallery may already have sent notices. Clearing the record here lets
    // the count of three below cover the upload alone.
    test::clearMockCalls(test::kNotificationsName, test::kNotificationsPath);
    Result r = run({"upload", photo("Alpha", 1).string(), photo("Bravo", 2).string(), "--gallery",
                    std::to_string(id)});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.err.find("Upload succeeded"), std::string::npos) << "the server shows it";

    struct Seen {
        std::string title, body, image;
    };
    std::vector<Seen> seen;
    // In the desktop notification protocol, Notify's arguments run application name, replaced id,
    // icon, title, body, so 3 and 4 are the title and the body. Other methods called on the server
    // are passed over.
    for (const auto& call : test::mockCalls(test::kNotificationsName, test::kNotificationsPath))
        if (call.method == "Notify")
            seen.push_back({test::str(call.args[3]), test::str(call.args[4]),
                            test::notifyHint(call, "image-path")});
    // One notice for each of the two photos, then the summary. This must be an ASSERT, since the
    // lines below index up to seen[2].
    ASSERT_EQ(seen.size(), 3u);
    const char* bodies[] = {"Alpha", "Bravo"};
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(bodies[i]);
        EXPECT_EQ(seen[i].title, "Upload succeeded, " + std::to_string(i + 1) + " of 2");
        EXPECT_EQ(seen[i].body, bodies[i]);
        ASSERT_EQ(seen[i].image.rfind("file://", 0), 0u) << seen[i].image;
        std::filesystem::path thumbnail = seen[i].image.substr(7);
        EXPECT_TRUE(std::filesystem::is_regular_file(thumbnail)) << thumbnail;
        EXPECT_EQ(thumbnail.string().rfind(home_.root().string(), 0), 0u)
            << "the thumbnail cache is in the user's folders: " << thumbnail;
    }
    EXPECT_EQ(seen[2].title, "Upload is complete");
    EXPECT_EQ(seen[2].image, "(none)");
}

}  // namespace
}  // namespace trovel::e2e
