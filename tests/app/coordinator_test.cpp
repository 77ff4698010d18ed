// The coordinator's menus and reports: the gallery menu in both styles, the current gallery,
// the account menu and the move of the older single-account settings, the progress texts of
// an upload run and the alerts of errors.
#include <gtest/gtest.h>

#include <any>
#include <filesystem>

#include "api/trovel_errors.h"
#include "app/app_fixture.h"
#include "settings/account_preferences.h"
#include "upload/error_store.h"
#include "upload/upload_request.h"

namespace trovel {
namespace {

using testing::TestController;

// Drives the coordinator through the calls a host, the upload engine and the user would make, then
// reads what came out: menu items, stored settings, progress snapshots, alerts and notices. The
// fixtures give each test its own home folder, main loop and photo host, and the settings are a
// shared store that both the test and the controller use. Work the controller posts to the main
// thread runs only when the test drains the loop, so results of a finished run are read after a
// drain. Menu tests write their settings first and build the menu afterwards.
class CoordinatorTest : public ::testing::Test {
protected:
    void SetUp() override { controller_ = std::make_shared<TestController>(&host_); }
    // The loop is drained first, as queued work may still use the controller or its folder. A run
    // may have removed the folder already, which remove_all accepts without an error.
    void TearDown() override {
        env_.drain();
        std::filesystem::remove_all(controller_->tempDirectoryPath());
    }
    // Asks for the shared store at each use instead of keeping a pointer, because the store can be
    // dropped and made anew during a test.
    static std::shared_ptr<ZTTrovelPreferences> prefs() {
        return ZTTrovelPreferences::sharedDefaults();
    }

    // The order of these members matters: env_ is built from home_, and the controller keeps a
    // pointer to host_. Destruction runs in reverse, so the controller goes before its host, and
    // the environment is restored before the home goes.
    testing::TempHome home_;
    testing::CoordinatorEnvironment env_{home_};
    testing::JpegHost host_;
    std::shared_ptr<TestController> controller_;
};

// Galleries of three categories: Alps holds b, A and C itself; beach holds Sand itself and
// Dunes in its subcategory North; city only Market in its subcategory Old. Loose has no
// category.
class GalleryMenuTest : public CoordinatorTest {
protected:
    // The base SetUp must come first, since it makes the controller whose session receives the
    // galleries.
    void SetUp() override {
        CoordinatorTest::SetUp();
        auto alps = ZTSmugMugCategory::initWithName("Alps", 1);
        auto beach = ZTSmugMugCategory::initWithName("beach", 2);
        auto city = ZTSmugMugCategory::initWithName("city", 3);
        auto north = subCategory("North");
        auto old = subCategory("Old");
        // The galleries stand out of order and mix upper and lower case, so a menu that kept the
        // given order or ignored case would show it.
        AlbumList albums = {
            album("b", 11, alps),
            album("A", 12, alps),
            album("C", 13, alps),
            album("Sand", 21, beach),
            album("Dunes", 22, beach, north),
            album("Market", 31, city, old),
            album("Loose", 41, nullptr),
        };
        controller_->session()->setAlbums(albums);
        // Two known accounts, so the remembered gallery lands in the current one's record.
        for (const char* name : {"tester", "other"})
            prefs()->setAccountDetails(ZTTrovelAccountPreferences(), name);
        // The user name selects the account whose record holds the last gallery, so the tests can
        // switch accounts by writing this key alone.
        prefs()->setObject("tester", kTrovelSmugMugUserNameKey);
    }
    static std::shared_ptr<ZTSmugMugSubCategory> subCategory(const std::string& name) {
        auto sub = ZTSmugMugSubCategory::initWithDefaults();
        sub->setName(name);
        return sub;
    }
    // The id serves three ends: it makes the key, as "key11" for 11, it is the album id, and the
    // tests look for it as the menu item's tag. A null category leaves the gallery outside the
    // hierarchy.
    static std::shared_ptr<ZTSmugMugAlbum> album(
        const std::string& title, uint64_t id, std::shared_ptr<ZTSmugMugCategory> category,
        std::shared_ptr<ZTSmugMugSubCategory> sub = nullptr) {
        auto a = ZTSmugMugAlbum::initWithTitle(title, "key" + std::to_string(id), id);
        a->setCategory(std::move(category));
        a->setSubCategory(std::move(sub));
        return a;
    }
    // Builds the menu with an action that only notes the tag, so choosing an item here changes
    // neither the current gallery nor the settings. Earlier choices are cleared so they cannot
    // satisfy a later check.
    void build() {
        chosen_.clear();
        controller_->buildPopup(controller_->albumPicker, controller_->session()->albumGroups(),
                                [this](const ui::MenuItem& item) { chosen_.push_back(item.tag); });
    }
    // The titles of a menu's items, "-" for a separator.
    static std::vector<std::string> titles(const std::vector<ui::MenuItem>& items) {
        std::vector<std::string> out;
        for (const auto& item : items) out.push_back(item.separator ? "-" : item.title);
        return out;
    }
    // A reference to the picker's own items, not a copy, so pointers into it must not be used
    // after the menu is rebuilt.
    const std::vector<ui::MenuItem>& items() { return controller_->albumPicker.menu().items(); }
    // The gallery item of this id anywhere in the menu.
    static const ui::MenuItem* find(const std::vector<ui::MenuItem>& items, long tag) {
        // Searches depth first and gives null when nothing matches. Separators and items that open
        // a submenu are never the answer, but submenus are entered: 22 is reached through "beach",
        // then "North", then "Dunes".
        for (const auto& item : items) {
            if (!item.hasSubmenu && !item.separator && item.tag == tag) return &item;
            if (auto inner = find(item.submenu, tag)) return inner;
        }
        return nullptr;
    }

    std::vector<long> chosen_;
};

TEST_F(GalleryMenuTest, HierarchySortsCategoriesAndGalleriesAndPlacesSeparators) {
    build();
    ASSERT_EQ(titles(items()),
              (std::vector<std::string>{"Select Gallery", "Alps", "beach", "city"}));
    // The index counts from the top of the menu, where item 0 is "Select Gallery", so the first
    // category is at 1.
    struct Case {
        size_t index;
        std::vector<std::string> submenu;
    };
    const Case cases[] = {
        {1, {"A", "C", "b"}},         // own galleries only: no separator
        {2, {"Sand", "-", "North"}},  // own galleries and a subcategory: one separator between
        {3, {"Old"}},                 // subcategories only: none
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(items()[c.index].title);
        EXPECT_TRUE(items()[c.index].hasSubmenu);
        EXPECT_EQ(titles(items()[c.index].submenu), c.submenu);
    }
    // In the submenu of "beach", "Sand" is 0 and the separator 1, which puts "North" at 2. "Old"
    // is at 0 because "city" has no galleries of its own.
    EXPECT_EQ(titles(items()[2].submenu[2].submenu), std::vector<std::string>{"Dunes"});
    EXPECT_EQ(titles(items()[3].submenu[0].submenu), std::vector<std::string>{"Market"});
    EXPECT_EQ(find(items(), 41), nullptr)
        << "a gallery without category has no place in the hierarchy";
}

TEST_F(GalleryMenuTest, ListStyleHoldsEveryGalleryByTitle) {
    // The style is read from the settings while the menu is built, so it has to be stored before
    // build.
    prefs()->setObject(true, kTrovelShowGalleriesAsListKey);
    build();
    // The order is by character code, capitals first: "C" (67) comes before "b" (98), so "b" ends
    // the list after "Sand". "Loose" appears here because the flat list needs no category.
    EXPECT_EQ(titles(items()), (std::vector<std::string>{"Select Gallery", "A", "C", "Dunes",
                                                         "Loose", "Market", "Sand", "b"}));
    ASSERT_NE(find(items(), 41), nullptr);
}

TEST_F(GalleryMenuTest, ItemsCarryTheGalleryAndItsAction) {
    for (bool list : {false, true}) {
        SCOPED_TRACE(list ? "list" : "hierarchy");
        prefs()->setObject(list, kTrovelShowGalleriesAsListKey);
        build();
        for (const auto& a : controller_->session()->albums()) {
            // The gallery without a category is expected in the list style only.
            if (!list && !a->category()) continue;
            SCOPED_TRACE(a->title());
            const ui::MenuItem* item = find(items(), static_cast<long>(a->albumId()));
            ASSERT_NE(item, nullptr);
            EXPECT_EQ(item->title, a->title());
            // This form of any_cast gives null on a type mismatch instead of throwing, so a wrong
            // payload fails the assertion below. The stored type must be exactly this shared_ptr.
            auto represented =
                std::any_cast<std::shared_ptr<ZTSmugMugAlbum>>(&item->representedObject);
            ASSERT_NE(represented, nullptr);
            // Compares the pointers: the item must carry the session's own album object, not an
            // equal copy.
            EXPECT_EQ(*represented, a);
            // Calling an empty std::function would throw, so a missing action ends the test here
            // with a clear failure.
            ASSERT_TRUE(item->action);
            item->action(*item);
            EXPECT_EQ(chosen_.back(), static_cast<long>(a->albumId()));
        }
    }
}

TEST_F(GalleryMenuTest, ChoosingAGallerySetsTheFullTitleAndRemembersIt) {
    controller_->galleryMenuFormatChanged();  // the menu with the coordinator's own action
    struct Case {
        long tag;
        const char* title;
    };
    // The order counts: 12 is chosen last, so it is the gallery still remembered at the end of the
    // test.
    for (const Case& c : {Case{22, "beach > North > Dunes"}, Case{12, "Alps > A"}}) {
        SCOPED_TRACE(c.title);
        const ui::MenuItem* item = find(items(), c.tag);
        ASSERT_NE(item, nullptr);
        ui::MenuItem copy = *item;  // the title change rewrites item 0 only, but be safe
        copy.action(copy);
        ASSERT_NE(controller_->currentAlbum(), nullptr);
        EXPECT_EQ(static_cast<long>(controller_->currentAlbum()->albumId()), c.tag);
        EXPECT_EQ(items()[0].title, c.title);
        EXPECT_EQ(prefs()->lastGalleryID(), c.tag);
    }
    // Stored for this account only.
    prefs()->setObject("other", kTrovelSmugMugUserNameKey);
    // The other account has a record but never chose a gallery, which reads as 0.
    EXPECT_EQ(prefs()->lastGalleryID(), 0);
    prefs()->setObject("tester", kTrovelSmugMugUserNameKey);

    // Clearing the current gallery leaves the menu title and the remembered id alone, so the last
    // choice, 12, can still be read afterwards.
    controller_->setCurrentAlbum(nullptr);
    EXPECT_EQ(controller_->currentAlbum(), nullptr);
    EXPECT_EQ(items()[0].title, "Alps > A");
    EXPECT_EQ(prefs()->lastGalleryID(), 12);
}

// The same album is titled twice, first with a category only and then with a subcategory, which
// has to appear between category and title without leaving an empty part when it is absent.
TEST_F(CoordinatorTest, FullTitleNamesCategoryAndSubcategory) {
    auto a = ZTSmugMugAlbum::initWithTitle("Dunes", "k", 5);
    a->setCategory(ZTSmugMugCategory::initWithName("beach", 2));
    EXPECT_EQ(ZTTrovelBase::fullTitle(*a), "beach > Dunes");
    auto sub = ZTSmugMugSubCategory::initWithDefaults();
    sub->setName("North");
    a->setSubCategory(sub);
    EXPECT_EQ(ZTTrovelBase::fullTitle(*a), "beach > North > Dunes");
}

// With no account to choose, the menu is still built with the separator and the managing item, but
// the picker is disabled and has no selection.
TEST_F(CoordinatorTest, AccountMenuWithoutAccountsOnlyManagesThem) {
    controller_->buildAccountPopup();
    const auto& menu = controller_->accountPicker.menu().items();
    ASSERT_EQ(menu.size(), 2u);
    EXPECT_TRUE(menu[0].separator);
    EXPECT_EQ(menu[1].title, "Manage Accounts..");
    EXPECT_FALSE(controller_->accountPicker.enabled());
    EXPECT_FALSE(controller_->accountPicker.selectedIndex().has_value());
}

// The move happens as a side effect of accountNames: with no account list stored, a user name plus
// a connection key become the first entry. The later checks read the list, the default account and
// the key back from the settings.
TEST_F(CoordinatorTest, SingleAccountSettingsMoveIntoTheAccountList) {
    auto p = prefs();
    p->setObject("alice", kTrovelSmugMugUserNameKey);
    p->setObject("tokenkey", "TrovelConnectionKey");
    // Makes sure the list is missing at the start; otherwise accountNames would have nothing to
    // move and the test would prove nothing.
    ASSERT_TRUE(p->objectForKey(kTrovelAccountListKey).is_null());
    EXPECT_EQ(controller_->accountNames(), std::vector<std::string>{"alice"});
    nlohmann::json list = p->objectForKey(kTrovelAccountListKey);
    ASSERT_TRUE(list.is_object()) << list.dump();
    EXPECT_TRUE(list.contains("alice"));
    EXPECT_EQ(p->defaultAccount(), "alice");
    EXPECT_EQ(p->connectionKey(), "tokenkey");
    // Once moved, the list answers.
    EXPECT_EQ(controller_->accountNames(), std::vector<std::string>{"alice"});

    controller_->buildAccountPopup();
    const auto& menu = controller_->accountPicker.menu().items();
    // One account, the separator and the managing item make three, and the account at index 0 is
    // selected.
    ASSERT_EQ(menu.size(), 3u);
    EXPECT_EQ(menu[0].title, "alice");
    EXPECT_TRUE(menu[1].separator);
    EXPECT_EQ(menu[2].title, "Manage Accounts..");
    EXPECT_EQ(controller_->accountPicker.selectedIndex(), std::optional<size_t>(0));
    EXPECT_TRUE(controller_->accountPicker.enabled());
}

// A name alone must not create an account, and the attempt must leave the list unwritten, so that
// a move remains possible once a key is stored.
TEST_F(CoordinatorTest, UserNameWithoutConnectionKeyIsNoAccount) {
    prefs()->setObject("alice", kTrovelSmugMugUserNameKey);
    EXPECT_TRUE(controller_->accountNames().empty());
    EXPECT_TRUE(prefs()->objectForKey(kTrovelAccountListKey).is_null());
}

TEST_F(CoordinatorTest, ProgressFollowsTheBytesSent) {
    struct Case {
        uint64_t total, written;
        const char* message;
    };
    const Case cases[] = {
        {1000, 400, "Uploading"},
        {1000, 1000, "Waiting for confirmation"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.written);
        // Resets the text in each row, so the waiting message can only come from the byte counts:
        // 400 of 1000 keeps "Uploading", 1000 of 1000 replaces it.
        controller_->setProgressMessage("Uploading");
        controller_->imageDataSent(
            {{ImageTotalBytes, c.total}, {ImageTotalBytesWritten, c.written}});
        ExportProgress p = controller_->progressSnapshot();
        EXPECT_EQ(p.totalItems, c.total);
        EXPECT_EQ(p.currentItem, c.written);
        EXPECT_EQ(p.message, c.message);
    }
    // The next image's progress replaces the waiting text.
    host_.photos.assign(1, testing::FakePhoto{});
    controller_->loadRecords(host_);
    // The new message also takes the count back from the 1000 left by the last row to 0.
    controller_->updateProgress("Uploading IMG", 0);
    EXPECT_EQ(controller_->progressSnapshot().message, "Uploading IMG");
    EXPECT_EQ(controller_->progressSnapshot().currentItem, 0u);
}

TEST_F(CoordinatorTest, FinishedSummarisesTheRun) {
    // uploaded is the number of photos reported as finished, and skipped says how many of those,
    // from the first on, were not sent. So 2 and 2 means both were skipped and the notice counts
    // 0.
    struct Case {
        const char* name;
        int32_t exported;
        int uploaded, skipped;
        const char* text;  // null: no notice
    };
    // The rows cover the singular for 1 and the plural for 2 and 0. A run that exported nothing
    // gives no notice at all, unlike one whose photos were all skipped.
    const Case cases[] = {
        {"one uploaded", 1, 1, 0, "Uploaded 1 image"},
        {"two uploaded", 2, 2, 0, "Uploaded 2 images"},
        {"all skipped", 2, 2, 2, "Uploaded 0 images"},
        {"nothing exported", 0, 0, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh controller for each row keeps the counts and the closed progress of one run out
        // of the next.
        auto controller = std::make_shared<TestController>(&host_);
        host_.photos.assign(static_cast<size_t>(c.exported), testing::FakePhoto{});
        // One record is made per host photo, so the host's list must be sized first and the
        // records loaded before the loop reports on them.
        controller->loadRecords(host_);
        controller->verifiesUploads = false;  // no service to list here
        controller->createUploadManager(c.exported);
        controller->setExportCount(c.exported);
        // The engine's word on each photo, as the run book hears it.
        auto records = controller->imageDetails();
        for (int i = 0; i < c.uploaded && i < static_cast<int>(records.size()); ++i) {
            bool skipped = i < c.skipped;
            auto& record = records[static_cast<size_t>(i)];
            // The outcome is set on the record before the record is handed to imageDidFinish, so
            // that the two agree when the controller hears of the photo.
            record->setOutcome(skipped ? PhotoOutcome::Skipped : PhotoOutcome::Uploaded);
            controller->imageDidFinish(*record,
                                       skipped ? AttemptResult::NotSent : AttemptResult::Accepted);
        }
        env_.notices.clear();
        controller->uploadComplete();
        // The run counts as over as soon as uploadComplete returns, while the notice and the
        // tidy-up wait for the main loop.
        EXPECT_FALSE(controller->exporting());
        env_.drain();  // finished runs on the main thread
        if (c.text) {
            ASSERT_EQ(env_.notices.size(), 1u);
            EXPECT_EQ(env_.notices[0].title, "Upload is complete");
            EXPECT_EQ(env_.notices[0].text, c.text);
            EXPECT_EQ(env_.notices[0].kind, NoticeImageExportComplete);
        } else {
            EXPECT_TRUE(env_.notices.empty());
        }
        EXPECT_TRUE(controller->progressClosed());
        EXPECT_FALSE(std::filesystem::exists(controller->tempDirectoryPath()));
        prefs()->setObject(false, kTrovelCheckForUpdatesKey);  // tidy-up dropped the settings store
    }
}

TEST_F(CoordinatorTest, UploadErrorsShowTheListBeforeFinishing) {
    controller_->createUploadManager(1);
    controller_->setExportCount(1);
    // Imitates one photo that was tried and failed: the counts and the stored error are set by
    // hand, as no engine runs here.
    controller_->uploadManager()->incrementUploadCount();
    controller_->uploadManager()->incrementErrorCount();
    controller_->uploadManager()->addError(ZTTrovelError::initWithError(
        makeTrovelError(kTrovelErrorUpload, "upload failed"), nullptr));
    std::shared_ptr<ZTTrovelErrorStore> shown;
    // Stands in for the front end's error list and has to be registered before the run completes.
    // It only keeps the store, so nothing closes the list or goes on to finished by itself.
    controller_->sheetRegistry.addAction(
        sheets::errorList, [&](std::shared_ptr<ZTTrovelErrorStore> store) { shown = store; });
    controller_->uploadComplete();
    env_.drain();
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->numberOfErrors(), 1);
    EXPECT_TRUE(controller_->progressClosed());
    EXPECT_TRUE(env_.notices.empty()) << "the summary waits until the list is closed";
    // Called directly, as would follow the closing of the list; only now does the summary appear,
    // and the failed photo is not counted in it.
    controller_->finished();
    ASSERT_EQ(env_.notices.size(), 1u);
    EXPECT_EQ(env_.notices[0].text, "Uploaded 0 images");
}

// An upload error gets a fixed headline, with the service's message below it or, without one, the
// error's own text. Other errors use their own text as the headline, and an empty error shows
// nothing.
TEST_F(CoordinatorTest, ReportErrorChoosesTheAlertTexts) {
    struct Case {
        const char* name;
        Error error;
        std::optional<Alert> alert;  // null: nothing shown
    };
    const Case cases[] = {
        {"own domain, code 55", makeTrovelError(55, "Something particular went wrong"),
         Alert{"Something particular went wrong", "", {"OK"}}},
        {"upload failed, no service message", Error::make(TrovelErrorDomain, kTrovelErrorUpload),
         Alert{"SmugMug request to upload an image failed.", "", {"OK"}}},
        {"upload refused: the service's reason after the fixed text",
         makeTrovelError(kTrovelErrorUpload, "invalid album"),
         Alert{"SmugMug request to upload an image failed.", "invalid album", {"OK"}}},
        {"upload failed with service message",
         makeTrovelError(kTrovelErrorUpload, "upload failed", std::string("invalid album id")),
         Alert{"SmugMug request to upload an image failed.", "invalid album id", {"OK"}}},
        {"another domain", Error::make("org.trovel.posix", 2, "No such file"),
         Alert{"No such file", "", {"OK"}}},
        {"no error", Error{}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The presenter keeps its alerts across rows, so without this the check for exactly one
        // alert would fail from the second row on.
        env_.presenter->alerts.clear();
        controller_->reportError(c.error);
        if (!c.alert) {
            EXPECT_TRUE(env_.presenter->alerts.empty());
            // Leaves the row here, since the checks below read c.alert, which is empty for this
            // case.
            continue;
        }
        ASSERT_EQ(env_.presenter->alerts.size(), 1u);
        EXPECT_EQ(env_.presenter->alerts[0].messageText, c.alert->messageText);
        EXPECT_EQ(env_.presenter->alerts[0].informativeText, c.alert->informativeText);
        EXPECT_EQ(env_.presenter->alerts[0].buttonTitles, c.alert->buttonTitles);
    }
}

}  // namespace
}  // namespace trovel

namespace trovel {
namespace {

// The keys of the settings pane and the sheets the front end owns.
class KeysAndSheetsTest : public ::testing::Test {
protected:
    // Counts the clicks on the host's export button, which is how a key press reaches the host.
    struct CountingHost : testing::JpegHost {
        int clicks = 0;
        void clickExport() override { ++clicks; }
    };
    void SetUp() override { controller_ = std::make_shared<testing::TestController>(&host_); }
    void TearDown() override { env_.drain(); }
    testing::TempHome home_;
    testing::CoordinatorEnvironment env_{home_};
    CountingHost host_;
    std::shared_ptr<testing::TestController> controller_;
};

TEST_F(KeysAndSheetsTest, ReturnEnterLineFeedAndFormFeedExport) {
    struct Row {
        char32_t key;
        bool exports;
    };
    const Row rows[] = {{0x0D, true},  {0x03, true},  {0x0A, true},  {0x0C, true},
                        {U' ', false}, {U'a', false}, {0x1B, false}, {0x09, false}};
    // A running total, so a refused key is checked too: after the four accepted keys it is 4 and
    // must stay there for space, "a", escape and tab.
    int expected = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(static_cast<int>(row.key));
        EXPECT_EQ(controller_->performKeyEquivalent(row.key), row.exports);
        if (row.exports) ++expected;
        EXPECT_EQ(host_.clicks, expected);
    }
}

TEST_F(KeysAndSheetsTest, TheAccountMenusLastItemOpensTheAccountManager) {
    ZTTrovelAccountPreferences record;
    record.setConnectionKey("k1");
    ZTTrovelPreferences::sharedDefaults()->setAccountDetails(record, "alice");
    // Being optional, it tells an action that never ran from one that ran with an empty list of
    // names.
    std::optional<std::vector<std::string>> shown;
    controller_->sheetRegistry.addAction(
        sheets::accountManager, [&](std::vector<std::string> names) { shown = std::move(names); });
    controller_->buildAccountPopup();
    auto& items = controller_->accountPicker.menu().items();
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items.back().title, "Manage Accounts..");
    // Chosen through the picker as a user would do it, so the item's own action has to open the
    // sheet. With one account the last index is 2.
    controller_->accountPicker.chooseItemAtIndex(items.size() - 1);
    ASSERT_TRUE(shown);
    EXPECT_EQ(*shown, (std::vector<std::string>{"alice"}));

    bool preferencesShown = false;
    // The sheet is reached through the registry by its key, so registering an action is enough to
    // see showPreferences work without a window.
    controller_->sheetRegistry.addAction(
        sheets::preferences, [&](std::shared_ptr<ZTSmugMugAccount>) { preferencesShown = true; });
    controller_->showPreferences();
    EXPECT_TRUE(preferencesShown);
}

}  // namespace
}  // namespace trovel
