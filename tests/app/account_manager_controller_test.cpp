// The account manager and the error list driven through their control models.
#include "app/account_manager_controller.h"

#include <gtest/gtest.h>

#include "api/trovel_errors.h"
#include "app/app_fixture.h"
#include "platform/notification_center.h"

namespace trovel {
namespace {

// The fixture stores two accounts, alice and bob, makes bob the current one and counts the account
// manager's notifications. The tests work the controller through its table, button and sheet
// models, then look at what the preferences hold.
class AccountManager : public ::testing::Test {
protected:
    void SetUp() override {
        auto p = ZTTrovelPreferences::sharedDefaults();
        for (const char* name : {"alice", "bob"}) {
            ZTTrovelAccountPreferences record;
            record.setConnectionKey(std::string("key-") + name);
            p->setAccountDetails(record, name);
        }
        p->setObject("bob", kTrovelSmugMugUserNameKey);
        token_ = NotificationCenter::defaultCenter().addObserver(
            AccountManagerNotification, nullptr, [this](const Notification&) { ++posted_; });
    }
    void TearDown() override { NotificationCenter::defaultCenter().removeObserver(token_); }
    // Reads the stored list itself, so the tests see what was saved and not what the table shows.
    // The names are the keys of a JSON object and come back sorted, alice before bob; a list that
    // is not an object gives no names.
    std::vector<std::string> storedNames() {
        std::vector<std::string> names;
        auto list = ZTTrovelPreferences::sharedDefaults()->objectForKey("TrovelAccountListKey");
        if (list.is_object())
            for (auto it = list.begin(); it != list.end(); ++it) names.push_back(it.key());
        return names;
    }

    // The order of these members matters: env_ is built from home_, and the controller comes after
    // both.
    testing::TempHome home_;
    testing::CoordinatorEnvironment env_{home_};
    ZTAccountManagerViewController manager_;
    ObserverToken token_{};
    int posted_ = 0;
};

TEST_F(AccountManager, NullListIsAProgrammingError) {
    EXPECT_THROW(manager_.showAccountManagerSheet(nullptr), ConsistencyError);
}

TEST_F(AccountManager, RemovingEveryAccountEmptiesTheTableAndTheCurrentName) {
    // The sheet takes a pointer to this list, so the list is kept until the end of the test.
    std::vector<std::string> names = storedNames();
    ASSERT_TRUE(manager_.showAccountManagerSheet(&names));
    EXPECT_TRUE(manager_.sheetShown.on());
    ASSERT_EQ(manager_.tableView.rows().size(), 2u);
    EXPECT_TRUE(manager_.removeButton.enabled());

    // Row 1 is bob, the current account, so this removal also takes away the account in use.
    manager_.tableView.selectRow(1);
    manager_.removeAccount();
    EXPECT_EQ(storedNames(), std::vector<std::string>{"alice"});
    ASSERT_EQ(manager_.tableView.rows().size(), 1u);
    EXPECT_EQ(manager_.tableView.rows()[0][0], "alice");

    // No row is selected here by hand: after bob is gone, the remaining row is the one that gets
    // removed.
    manager_.removeAccount();
    EXPECT_TRUE(manager_.tableView.rows().empty());
    EXPECT_FALSE(manager_.removeButton.enabled());
    // A missing name and an empty one both mean that there is no current account.
    auto current = ZTTrovelPreferences::sharedDefaults()->stringForKey(kTrovelSmugMugUserNameKey);
    EXPECT_TRUE(!current || current->empty());
    // Removing accounts posts nothing; the notification belongs to closing the sheet, as the next
    // test shows.
    EXPECT_EQ(posted_, 0);
}

TEST_F(AccountManager, ClosingAlwaysPostsTheNotification) {
    std::vector<std::string> names = storedNames();
    manager_.showAccountManagerSheet(&names);
    manager_.done();
    EXPECT_FALSE(manager_.sheetShown.on());
    EXPECT_EQ(posted_, 1);
    EXPECT_EQ(storedNames().size(), 2u);
}

// The coordinator, counting the finishes the error list asks for.
class CountingBase : public ZTTrovelBase {
public:
    int finishes = 0;
    // Takes the place of the coordinator's own finish, so that a finish is counted and does
    // nothing else.
    void finished() override { ++finishes; }
};

// Two errors are listed, one with a photo record and one without, to show what each row draws from
// the record. Then the window is closed twice to prove that the coordinator goes on only once.
TEST(ErrorList, RowsNamePhotoAndReasonAndDoneResumesOnce) {
    testing::TempHome home;
    testing::CoordinatorEnvironment env(home);
    testing::FakeHost host;
    host.photos.push_back({.title = "harbour", .sourcePath = "/photos/IMG_0042.jpg"});
    auto record = ZTSmugMugImageObject::initWithImageProtocol(host, 0);
    record->setOriginalIndex(0);
    auto store = std::make_shared<ZTTrovelErrorStore>();
    store->addError(ZTTrovelError::initWithError(
        makeTrovelError(81, "Image is too large for export (11.44 Mb)"), record));
    store->addError(
        ZTTrovelError::initWithError(makeTrovelError(kTrovelErrorUpload, "x"), nullptr));
    auto base = std::make_shared<CountingBase>();
    auto list = ZTTrovelErrorViewController::initWithErrors(store);
    list->setMainController(base);
    list->show();
    EXPECT_EQ(list->errorTable.columns(), (std::vector<std::string>{"Photo", "Title", "Reason"}));
    ASSERT_EQ(list->errorTable.rows().size(), 2u);
    // The photo column is the last part of the source path, the title comes from the host, and the
    // reason is compared with the stored error's own message so that both stay the same text.
    EXPECT_EQ(
        list->errorTable.rows()[0],
        (std::vector<std::string>{"IMG_0042.jpg", "harbour", store->errors()[0]->errorMessage()}));
    // The thumbnail is the grid's: asked for by the photo's key and file.
    EXPECT_EQ(list->errorTable.picture(0),
              (ui::TextTableModel::Picture{.key = 0, .file = "/photos/IMG_0042.jpg"}));
    EXPECT_FALSE(list->errorTable.picture(1)) << "an error of no photo has no picture";
    // No run of this coordinator left anything to send, and no front end could send it.
    EXPECT_FALSE(list->tryAgainButton.enabled());
    EXPECT_EQ(list->tryAgainButton.title(), "Try These Again");
    EXPECT_TRUE(list->windowShown.on());
    list->tryAgain();
    EXPECT_TRUE(list->windowShown.on()) << "a disabled Try These Again does nothing";
    list->done();
    list->done();
    EXPECT_FALSE(list->windowShown.on());
    // The finish is queued, so it is counted only after the queue has run. Two calls to done()
    // must still give one.
    env.drain();
    EXPECT_EQ(base->finishes, 1);
}

// The coordinator of a run, noting its finish among the photos sent again.
class FinishingController : public testing::TestController {
public:
    using TestController::TestController;
    // The finish and the resend write into this one list, so that their order can be checked.
    std::vector<std::string> events;
    void finished() override { events.push_back("finished"); }
};

// A run of four photos is played through by hand with three failures. Trying again must first
// finish that run and then hand over the three failed records, without the stored one.
TEST(ErrorList, TryTheseAgainFinishesTheRunThenSendsItsFailedAndUnconfirmedPhotos) {
    testing::TempHome home;
    testing::CoordinatorEnvironment env(home);
    testing::FakeHost host;
    for (const char* name : {"a", "b", "c", "d"})
        host.photos.push_back(
            {.title = "Pier", .sourcePath = std::string("/photos/") + name + ".jpg"});
    auto controller = std::make_shared<FinishingController>(&host);
    controller->loadRecords(host);
    auto records = controller->imageDetails();
    controller->createUploadManager(4);
    auto manager = controller->uploadManager();
    // a refused, b stored, c's answer lost for good, d failed before its file went.
    const std::pair<PhotoOutcome, AttemptResult> ends[] = {
        {PhotoOutcome::Failed, AttemptResult::HttpError},
        {PhotoOutcome::Uploaded, AttemptResult::Accepted},
        {PhotoOutcome::Failed, AttemptResult::Unconfirmed},
        {PhotoOutcome::Failed, AttemptResult::Unreadable}};
    // Each photo goes through the steps of a real send: announced, given its outcome, its error
    // noted if it failed, then reported as finished. The entry in ends is found by position, so it
    // must have one for each record.
    for (size_t i = 0; i < records.size(); ++i) {
        controller->willSendImage(*records[i]);
        records[i]->setOutcome(ends[i].first);
        if (ends[i].first == PhotoOutcome::Failed)
            manager->addError(ZTTrovelError::initWithError(
                makeTrovelError(kTrovelErrorUpload, "upload failed"), records[i]));
        controller->imageDidFinish(*records[i], ends[i].second);
    }
    // The list is built on the manager's own error store, which holds an entry for a, c and d.
    auto list = ZTTrovelErrorViewController::initWithErrors(manager->errorList());
    list->setMainController(controller);
    std::vector<std::shared_ptr<ZTSmugMugImageObject>> sent;
    // Set before show(). The list in the test above has no such function, and its button stays
    // disabled.
    list->sendAgain = [&](std::vector<std::shared_ptr<ZTSmugMugImageObject>> photos) {
        controller->events.push_back("sent");
        sent = std::move(photos);
    };
    list->show();
    ASSERT_EQ(list->errorTable.rows().size(), 3u);
    // b was stored and has no row, so c moves up to row 1.
    EXPECT_EQ(list->errorTable.rows()[1][0], "c.jpg") << "each photo by its own file";
    ASSERT_TRUE(list->tryAgainButton.enabled());
    list->tryAgain();
    EXPECT_FALSE(list->windowShown.on());
    EXPECT_TRUE(controller->events.empty()) << "the run finishes on the main queue, later";
    // The window is already closed, so these two calls must add nothing. Otherwise the list of
    // events below would hold a second finish or a second send.
    list->tryAgain();
    list->done();
    env.drain();
    EXPECT_EQ(controller->events, (std::vector<std::string>{"finished", "sent"}));
    // The same record objects are passed on, in their original order. c is among them although its
    // file may have arrived, because no answer confirmed it.
    EXPECT_EQ(sent, (std::vector<std::shared_ptr<ZTSmugMugImageObject>>{records[0], records[2],
                                                                        records[3]}));
}

}  // namespace
}  // namespace trovel
