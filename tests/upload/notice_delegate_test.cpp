// The notice delegate against python-dbusmock's notification daemon on a private bus, and on a
// bus where no notification server runs (the fallback to the log and the front end's sink).
#include "upload/notice_delegate.h"

#include <gtest/gtest.h>

#include "platform/dbus/dbusmock.h"
#include "platform/log_capture.h"

namespace trovel {
namespace {

using test::MockCall;
using test::str;

constexpr const char* kName = test::kNotificationsName;
constexpr const char* kPath = test::kNotificationsPath;
using test::notifyHint;

// WithServer and NoServer below are aliases of this one class, so both suites get the same set-up.
// Nothing here starts or stops a server: each test checks usesNotificationServer() or counts mock
// calls to prove which bus it is on. The delegate and its sink are reached through static
// functions, so they outlive a test unless they are reset here.
class NoticeDelegateTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Dropping the shared instance first makes the test's own defaultInstance() call build a
        // new one. An instance left by an earlier test would not log its registration into this
        // test's capture.
        ZTTrovelNoticeDelegate::cleanup();
        ZTTrovelNoticeDelegate::setFallbackSink(
            [this](const FallbackNotice& n) { fallback_.push_back(n); });
    }
    void TearDown() override {
        // The sink captures this fixture, so it has to go before the fixture does; a later notice
        // would otherwise be pushed into a destroyed vector.
        ZTTrovelNoticeDelegate::setFallbackSink(nullptr);
        ZTTrovelNoticeDelegate::cleanup();
    }
    std::vector<FallbackNotice> fallback_;
    test::LogCapture log_;
};

using WithServer = NoticeDelegateTest;
using NoServer = NoticeDelegateTest;

TEST_F(WithServer, EachKindReachesTheServerWithItsTextsAndPicture) {
    struct Row {
        const char* name;
        std::string title, text, icon;
        const char* kind;
        std::string imageHint, category;
    };
    // The second row pins that an empty title is passed on as it is. The last has no icon and
    // expects notifyHint to report "(none)" in place of a path.
    const Row rows[] = {
        {"photo uploaded", "Upload succeeded, 1 of 3", "IMG_0001", "/thumbs/IMG_0001.jpg",
         NoticeImageExported, "file:///thumbs/IMG_0001.jpg", "transfer.complete"},
        {"caption-only replacement: empty title", "", "IMG_0002", "/thumbs/IMG_0002.jpg",
         NoticeImageExported, "file:///thumbs/IMG_0002.jpg", "transfer.complete"},
        {"too large", "Image is too large for export", "IMG_0003", "/thumbs/IMG_0003.jpg",
         NoticeImageTooLarge, "file:///thumbs/IMG_0003.jpg", "transfer.error"},
        {"failed", "Upload failed", "IMG_0004", "/thumbs/IMG_0004.jpg", NoticeImageExportFailed,
         "file:///thumbs/IMG_0004.jpg", "transfer.error"},
        {"summary, no picture", "Upload is complete", "Uploaded 3 images", "",
         NoticeImageExportComplete, "(none)", "transfer.complete"},
    };
    auto delegate = ZTTrovelNoticeDelegate::defaultInstance();
    EXPECT_TRUE(delegate->usesNotificationServer());
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The mock keeps its calls from row to row, so without this the count of one below would
        // hold for the first row and no other.
        test::clearMockCalls(kName, kPath);
        delegate->postNoticeNotification(row.title, row.text, row.icon, row.kind);
        auto calls = test::mockCalls(kName, kPath);
        ASSERT_EQ(calls.size(), 1u);
        const MockCall& call = calls[0];
        ASSERT_EQ(call.method, "Notify");
        EXPECT_EQ(str(call.args[0]), "TrovelForiPhoto");
        EXPECT_EQ(str(call.args[3]), row.title);
        EXPECT_EQ(str(call.args[4]), row.text);
        EXPECT_EQ(notifyHint(call, "x-trovel-kind"), row.kind);
        EXPECT_EQ(notifyHint(call, "image-path"), row.imageHint);
        EXPECT_EQ(notifyHint(call, "category"), row.category);
    }
    EXPECT_TRUE(fallback_.empty());
}

TEST_F(WithServer, TheRegistrationNamesTheFourKindsAndANewInstanceRegistersAgain) {
    auto first = ZTTrovelNoticeDelegate::defaultInstance();
    EXPECT_EQ(first, ZTTrovelNoticeDelegate::defaultInstance());
    nlohmann::json kinds = {"Image Exported", "Image Too Large", "Image Export Failed",
                            "Image Export Complete"};
    nlohmann::json registration = first->registrationDictionary();
    EXPECT_EQ(registration["AllNotifications"], kinds);
    EXPECT_EQ(registration["DefaultNotifications"], kinds);
    EXPECT_EQ(first->applicationName(), "TrovelForiPhoto");
    int registrations = log_.count(log4cplus::INFO_LOG_LEVEL, "Notice registration");
    // registrationDictionary() logs a line itself, so the count is read after that call and serves
    // as the base for the check on the second instance.
    EXPECT_EQ(registrations, 2);  // once when made, once asked above

    ZTTrovelNoticeDelegate::cleanup();
    auto second = ZTTrovelNoticeDelegate::defaultInstance();
    EXPECT_NE(first, second);
    EXPECT_EQ(log_.count(log4cplus::INFO_LOG_LEVEL, "Notice registration"), registrations + 1);
    test::clearMockCalls(kName, kPath);
    second->postNoticeNotification("Upload failed", "IMG_0005", {}, NoticeImageExportFailed);
    EXPECT_EQ(test::mockCalls(kName, kPath).size(), 1u);
}

TEST_F(NoServer, NoticesGoToTheLogAndTheSink) {
    auto delegate = ZTTrovelNoticeDelegate::defaultInstance();
    EXPECT_FALSE(delegate->usesNotificationServer());
    delegate->postNoticeNotification("Upload failed", "IMG_0006", "/thumbs/IMG_0006.jpg",
                                     NoticeImageExportFailed);
    delegate->postNoticeNotification("Upload is complete", "Uploaded 1 image", {},
                                     NoticeImageExportComplete);
    ASSERT_EQ(fallback_.size(), 2u);
    EXPECT_EQ(fallback_[0].kind, "Image Export Failed");
    EXPECT_EQ(fallback_[0].title, "Upload failed");
    EXPECT_EQ(fallback_[0].text, "IMG_0006");
    EXPECT_EQ(fallback_[1].kind, "Image Export Complete");
    // The log line is built from kind, title and text; the picture's path is not part of the
    // expected text.
    EXPECT_TRUE(log_.contains("Notice Image Export Failed: Upload failed IMG_0006"));
    EXPECT_TRUE(log_.contains("Notice Image Export Complete: Upload is complete Uploaded 1 image"));

    // With the sink removed the vector stays at two entries, while the log still gets the third
    // notice: the log does not depend on a sink.
    ZTTrovelNoticeDelegate::setFallbackSink(nullptr);
    delegate->postNoticeNotification("Upload failed", "IMG_0007", {}, NoticeImageExportFailed);
    EXPECT_EQ(fallback_.size(), 2u);
    EXPECT_TRUE(log_.contains("Notice Image Export Failed: Upload failed IMG_0007"));
}

}  // namespace
}  // namespace trovel
