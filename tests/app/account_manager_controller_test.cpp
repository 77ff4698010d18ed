// The account manager and the error list driven through their control models.
#include "app/account_manager_controller.h"

#include <gtest/gtest.h>

#include "api/trovel_errors.h"
#include "app/app_fixture.h"
#include "platform/notification_center.h"

namespace trovel {
namespace {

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
    std::vector<std::string> storedNames() {
        std::vector<std::string> names;
        auto list = ZTTrovelPreferences::sharedDefaults()->objectForKey("TrovelAccountListKey");
        if (list.is_object())
            for (auto it = list.begin(); it != list.end(); ++it) names.push_back(it.key());
        return names;
    }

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
    std::vector<std::string> names = storedNames();
    ASSERT_TRUE(manager_.showAccountManagerSheet(&names));
    EXPECT_TRUE(manager_.sheetShown.on());
    ASSERT_EQ(manager_.tableView.rows().size(), 2u);
    EXPECT_TRUE(manager_.removeButton.enabled());

    manager_.tableView.selectRow(1);
    manager_.removeAccount();
    EXPECT_EQ(storedNames(), std::vector<std::string>{"alice"});
    ASSERT_EQ(manager_.tableView.rows().size(), 1u);
    EXPECT_EQ(manager_.tableView.rows()[0][0], "alice");

    manager_.removeAccount();
    EXPECT_TRUE(manager_.tableView.rows().empty());
    EXPECT_FALSE(manager_.removeButton.enabled());
    auto current = ZTTrovelPreferences::sharedDefaults()->stringForKey(kTrovelSmugMugUserNameKey);
    EXPECT_TRUE(!current || current->empty());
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
    void finished() override { ++finishes; }
};

TEST(ErrorList, RowsNamePhotoAndReasonAndDoneResumesOnce) {
    testing::TempHome home;
    testing::CoordinatorEnvironment env(home);
    testing::FakeHost host;
    host.photos.push_back({.title = "harbour"});
    auto record = ZTSmugMugImageObject::initWithImageProtocol(host, 0);
    auto store = std::make_shared<ZTTrovelErrorStore>();
    store->addError(ZTTrovelError::initWithError(
        makeTrovelError(81, "Image is too large for export (11.44 Mb)"), record));
    auto base = std::make_shared<CountingBase>();
    auto list = ZTTrovelErrorViewController::initWithErrors(store);
    list->setMainController(base);
    list->show();
    ASSERT_EQ(list->errorTable.rows().size(), 1u);
    EXPECT_EQ(list->errorTable.rows()[0][0], "harbour");
    EXPECT_EQ(list->errorTable.rows()[0][1], store->errors()[0]->errorMessage());
    EXPECT_TRUE(list->windowShown.on());
    list->done();
    list->done();
    EXPECT_FALSE(list->windowShown.on());
    env.drain();
    EXPECT_EQ(base->finishes, 1);
}

}  // namespace
}  // namespace trovel
