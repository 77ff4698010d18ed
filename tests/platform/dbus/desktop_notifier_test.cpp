// Desktop notices against python-dbusmock's notification daemon on a private bus, and on a
// bus where no notification server runs.
#include "platform/desktop_notifier.h"

#include <unistd.h>

#include <filesystem>

#include "platform/dbus/dbusmock.h"

namespace trovel {
namespace {

using test::MockCall;
using test::str;

// Posts notices through DesktopNotifier and reads back the Notify calls that the mock server
// recorded, so the checks see the arguments as they arrived on the bus. The mock keeps its record
// between posts, so the tests that post to it clear the record first and then expect exactly one
// call. The WithServer and NoServer suites need opposite buses, one with a notification server and
// one without, so they cannot both pass against the same bus.
constexpr const char* kName = test::kNotificationsName;
constexpr const char* kPath = test::kNotificationsPath;
using test::notifyHint;

TEST(WithServer, TheServerAnswersAndNamesItself) {
    DesktopNotifier notifier;
    EXPECT_TRUE(notifier.isAvailable());
    Error error;
    auto info = notifier.serverInfo(&error);
    ASSERT_TRUE(info) << error.description();
    EXPECT_EQ(info->name, "mock-notify");
    EXPECT_EQ(info->vendor, "test vendor");
    EXPECT_EQ(info->specVersion, "1.1");
}

TEST(WithServer, EachNoticeCarriesItsTextsPictureKindAndTheApplicationName) {
    // The process id keeps runs apart. No file is created at this path, so the picture hint must
    // be sent even when the picture does not exist.
    auto picture =
        std::filesystem::temp_directory_path() / ("notice-" + std::to_string(::getpid()) + ".jpg");
    // The three hints are written as notifyHint returns them: "(none)" demands that the key is
    // absent, not that it is empty.
    struct Row {
        const char* name;
        DesktopNotice notice;
        std::string imageHint, kindHint, categoryHint;
    } rows[] = {
        {"photo uploaded",
         {"Upload succeeded, 1 of 3", "IMG_0001", picture, "Image Exported", "transfer.complete"},
         "file://" + picture.string(),
         "Image Exported",
         "transfer.complete"},
        {"summary without picture",
         {"Upload is complete", "Uploaded 3 images", {}, "Image Export Complete", {}},
         "(none)",
         "Image Export Complete",
         "(none)"},
        {"empty title, text with markup characters",
         {"", "Caption & <b>keywords</b>", {}, {}, {}},
         "(none)",
         "(none)",
         "(none)"},
    };
    DesktopNotifier notifier;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        test::clearMockCalls(kName, kPath);
        Error error;
        ASSERT_TRUE(notifier.post(row.notice, &error)) << error.description();
        auto calls = test::mockCalls(kName, kPath);
        ASSERT_EQ(calls.size(), 1u);
        const MockCall& call = calls[0];
        ASSERT_EQ(call.method, "Notify");
        // The count is asserted before the arguments are indexed below; notifyHint also reads the
        // hints from position 6.
        ASSERT_EQ(call.args.size(), 8u);
        EXPECT_EQ(str(call.args[0]), "TrovelForiPhoto");
        EXPECT_EQ(g_variant_get_uint32(call.args[1].get()), 0u);  // a new notice, replacing none
        EXPECT_EQ(str(call.args[2]), "");                         // the picture goes as a hint
        EXPECT_EQ(str(call.args[3]), row.notice.title);
        // The text must arrive unescaped: the third row expects its & and <b> exactly as given.
        EXPECT_EQ(str(call.args[4]), row.notice.text);
        EXPECT_EQ(g_variant_n_children(call.args[5].get()), 0u);  // no actions
        EXPECT_EQ(notifyHint(call, "image-path"), row.imageHint);
        EXPECT_EQ(notifyHint(call, "x-trovel-kind"), row.kindHint);
        EXPECT_EQ(notifyHint(call, "category"), row.categoryHint);
        // Urgency is not a string, so notifyHint prints it with its type; byte 1 is normal
        // urgency.
        EXPECT_EQ(notifyHint(call, "urgency"), "byte 0x01");
        EXPECT_EQ(g_variant_get_int32(call.args[7].get()), -1);  // the server's usual time
    }
}

TEST(WithServer, ARelativePictureIsSentAsAnAbsoluteAddress) {
    DesktopNotifier notifier("OtherName");
    test::clearMockCalls(kName, kPath);
    ASSERT_TRUE(notifier.post({"t", "d", "thumbs/a b.jpg", {}, {}}));
    auto calls = test::mockCalls(kName, kPath);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(str(calls[0].args[0]), "OtherName");
    // The relative path is joined to the working directory and its space becomes %20. The
    // directory itself goes in unescaped, so the test needs a working directory whose path has no
    // characters that a file address would escape.
    auto expected = "file://" + (std::filesystem::current_path() / "thumbs/a%20b.jpg").string();
    EXPECT_EQ(notifyHint(calls[0], "image-path"), expected);
}

TEST(NoServer, NothingAnswersAndPostFailsWithTheReason) {
    DesktopNotifier notifier;
    EXPECT_FALSE(notifier.isAvailable());
    Error error;
    EXPECT_FALSE(notifier.serverInfo(&error));
    EXPECT_TRUE(error.is(kNotifyErrorDomain, kNoNotificationServer)) << error.description();

    // Cleared so that the check after post cannot pass on the error left by serverInfo.
    error = {};
    EXPECT_FALSE(
        notifier.post({"Upload failed", "IMG_0002", {}, "Image Export Failed", {}}, &error));
    EXPECT_TRUE(error.is(kNotifyErrorDomain, kNoNotificationServer)) << error.description();
    EXPECT_NE(error.localizedDescription().find("org.freedesktop.Notifications"), std::string::npos)
        << error.localizedDescription();
}

}  // namespace
}  // namespace trovel
