// The preferences sheet on its control models: compositions, export size tags, what each
// change writes and announces, the account details, the keyword tables and the layout.
#include <gtest/gtest.h>

#include <map>

#include "app/app_fixture.h"
#include "app/image_view_controller.h"
#include "app/preference_controller.h"
#include "app/trovel_base.h"
#include "platform/notification_center.h"

namespace trovel {
namespace {

// The fixture records in posted_, in order of arrival, the names of the five notifications it
// observes. Tests compare the whole list, so an extra or repeated announcement fails as surely as
// a missing one.
class PreferenceSheet : public ::testing::Test {
protected:
    void SetUp() override {
        // Built here and not as a plain member, so that TearDown can end it at a chosen moment,
        // after the observers are gone and while home_ still exists.
        env_ = std::make_unique<testing::CoordinatorEnvironment>(home_);
        // Only these five names reach posted_. A test that expects it to be empty says nothing
        // about other notifications.
        for (const char* name :
             {CaptionFormatChangeNotification, TitleFormatChangeNotification,
              GalleryMenuFormatChangeNotification, ReplaceMethodChangeNotification,
              ReplaceOrDuplicateChangeNotification})
            tokens_.push_back(NotificationCenter::defaultCenter().addObserver(
                name, nullptr, [this](const Notification& n) { posted_.push_back(n.name); }));
    }
    void TearDown() override {
        // The center outlives the test and each callback holds this fixture's pointer. An observer
        // left behind would write into a destroyed posted_ when a later test changes a setting.
        for (auto token : tokens_) NotificationCenter::defaultCenter().removeObserver(token);
        env_.reset();
    }
    static std::shared_ptr<ZTTrovelPreferences> prefs() {
        return ZTTrovelPreferences::sharedDefaults();
    }
    // An absent key gives nullopt, which is not equal to "". The tests rely on that to tell a
    // composition never stored from one stored with nothing chosen.
    static std::optional<std::string> stored(const char* key) { return prefs()->stringForKey(key); }
    // Popups are chosen by place but their settings go by tag, so the tests look the place up and
    // do not depend on the order of the menu. With no such tag the failure is recorded and the
    // test runs on with the first item.
    static size_t indexOfTag(const ui::PopUpModel& popup, long tag) {
        const auto& items = popup.menu().items();
        for (size_t i = 0; i < items.size(); ++i)
            if (items[i].tag == tag) return i;
        ADD_FAILURE() << "no item with tag " << tag;
        return 0;
    }
    // The reverse of indexOfTag. With nothing selected it gives nullopt, so a comparison with a
    // tag fails instead of reading an item that is not there.
    static std::optional<long> selectedTag(const ui::PopUpModel& popup) {
        auto i = popup.selectedIndex();
        if (!i) return std::nullopt;
        return popup.menu().items()[*i].tag;
    }

    // Members are destroyed in reverse order, so home_ has to stay declared before env_, which is
    // built on it.
    testing::TempHome home_;
    std::unique_ptr<testing::CoordinatorEnvironment> env_;
    std::vector<ObserverToken> tokens_;
    std::vector<std::string> posted_;
};

// Compositions are stored as these names joined by commas without spaces, and the expected strings
// below are put together the same way.
const std::string kHeadline = "kExportKeyIPTCProperties.Headline";
const std::string kCaption = "kExportKeyIPTCProperties.Caption/Abstract";
const std::string kVersion = "kExportKeyVersionName";
const std::string kComments = "kExportKeyComments";

TEST_F(PreferenceSheet, HostCaptionWithoutStoredCompositionStartsWithTitleAndFollowsClicks) {
    // Null leaves no composition stored, so the sheet falls back on its default. That differs from
    // the empty string stored further down once both boxes are off.
    prefs()->setObject(nullptr, kTrovelCaptionItemsKey);
    ZTTroveliPhotoPreferencesController sheet;
    ASSERT_TRUE(sheet.showPreferenceSheetForAccount(nullptr));
    EXPECT_TRUE(sheet.useTitleButton.on());
    EXPECT_FALSE(sheet.useDescriptionButton.on());

    // A click flips the box and then stores the whole composition. Title starts on, so the three
    // clicks give title and description, description alone, and then nothing.
    ASSERT_TRUE(sheet.useDescriptionButton.performClick());
    EXPECT_EQ(stored(kTrovelCaptionItemsKey), kVersion + "," + kComments);
    ASSERT_TRUE(sheet.useTitleButton.performClick());
    EXPECT_EQ(stored(kTrovelCaptionItemsKey), kComments);
    ASSERT_TRUE(sheet.useDescriptionButton.performClick());
    EXPECT_EQ(stored(kTrovelCaptionItemsKey), "");
    // One announcement for each of the three clicks. The list was not cleared after the sheet was
    // shown, so this also proves that showing it announces nothing.
    EXPECT_EQ(posted_, std::vector<std::string>(3, CaptionFormatChangeNotification));

    // The base sheet's caption boxes, in the host's sheet, write the host's form too.
    sheet.useHeadline.setOn(true);
    // setOn changes the box without running its action; the call below does the storing. Headline
    // is on as well, yet only the title's name is stored, because the host's form is made from the
    // host's two boxes.
    sheet.useTitleButton.setOn(true);
    sheet.changeUseHeadline();
    EXPECT_EQ(stored(kTrovelCaptionItemsKey), kVersion);
}

TEST_F(PreferenceSheet, BaseCompositionsKeepTheirOrderAndSkipWhatIsNotChosen) {
    struct Case {
        const char* name;
        bool headline, caption, version;
        std::string expected;
    };
    // The order is headline, caption, version name, whatever is left out. With the caption off the
    // other two are joined by one comma, with no empty place between them.
    const Case cases[] = {
        {"headline and version name", true, false, true, kHeadline + "," + kVersion},
        {"all three", true, true, true, kHeadline + "," + kCaption + "," + kVersion},
        {"caption only", false, true, false, kCaption},
        {"none", false, false, false, ""},
    };
    ZTTrovelPreferenceController sheet;
    ASSERT_TRUE(sheet.showPreferenceSheetForAccount(nullptr));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        posted_.clear();
        sheet.useHeadline.setOn(c.headline);
        sheet.useCaption.setOn(c.caption);
        sheet.useVersionName.setOn(c.version);
        // The action of one box rewrites the composition from all three, so calling the caption's
        // alone must store the headline and version name as well. The title's action below works
        // the same way.
        sheet.changeUseCaption();
        EXPECT_EQ(stored(kTrovelCaptionItemsKey), c.expected);
        sheet.useTitleHeadline.setOn(c.headline);
        sheet.useTitleCaption.setOn(c.caption);
        sheet.useTitleVersionName.setOn(c.version);
        sheet.changeTitleUseVersionName();
        EXPECT_EQ(stored(kTrovelTitleItemsKey), c.expected);
        // Exactly two entries, in the order of the two actions: the setOn calls announce nothing,
        // and each action announces its own format only.
        EXPECT_EQ(posted_, (std::vector<std::string>{CaptionFormatChangeNotification,
                                                     TitleFormatChangeNotification}));

        // Shown again, the boxes read back what was stored.
        sheet.configureInterface();
        // The row with nothing chosen matters most here: a stored empty string has to read back as
        // all boxes off, not as the default an absent key gives.
        EXPECT_EQ(sheet.useHeadline.on(), c.headline);
        EXPECT_EQ(sheet.useCaption.on(), c.caption);
        EXPECT_EQ(sheet.useVersionName.on(), c.version);
        EXPECT_EQ(sheet.useTitleHeadline.on(), c.headline);
        EXPECT_EQ(sheet.useTitleVersionName.on(), c.version);
    }
}

TEST_F(PreferenceSheet, StoredCompositionsAreReadWithUnknownNamesIgnoredAndDefaultsWhenAbsent) {
    ZTTrovelPreferenceController sheet;
    // Of the three names only the caption has a box on this sheet. The first is unknown, and the
    // last belongs to the host's sheet, where it turns the description on, as the end of this test
    // shows.
    prefs()->setObject("bogus," + kCaption + ",kExportKeyComments", kTrovelCaptionItemsKey);
    prefs()->setObject(nullptr, kTrovelTitleItemsKey);
    sheet.configureInterface();
    EXPECT_FALSE(sheet.useHeadline.on());
    EXPECT_TRUE(sheet.useCaption.on());
    EXPECT_FALSE(sheet.useVersionName.on());
    // No stored title composition: headline alone.
    EXPECT_TRUE(sheet.useTitleHeadline.on());
    EXPECT_FALSE(sheet.useTitleCaption.on());
    EXPECT_FALSE(sheet.useTitleVersionName.on());

    // The default for captions differs from the one for titles: with nothing stored, the version
    // name alone is on.
    prefs()->setObject(nullptr, kTrovelCaptionItemsKey);
    sheet.configureInterface();
    EXPECT_FALSE(sheet.useHeadline.on());
    EXPECT_FALSE(sheet.useCaption.on());
    EXPECT_TRUE(sheet.useVersionName.on());

    ZTTroveliPhotoPreferencesController host;
    prefs()->setObject(kComments, kTrovelCaptionItemsKey);
    host.configureInterface();
    EXPECT_FALSE(host.useTitleButton.on());
    EXPECT_TRUE(host.useDescriptionButton.on());
}

TEST_F(PreferenceSheet, ExportSizeTagsBothWays) {
    // Stored width to selected tag. A fraction is ignored, so 640.7 gives tag 1 like 640, and a
    // width that matches no item, such as 800, gives tag 2.
    struct Shown {
        double width;
        long tag;
    };
    // A width out of range (0) reads as the default, full size.
    for (const Shown& c : {Shown{320, 0}, Shown{640, 1}, Shown{640.7, 1}, Shown{1280, 2},
                           Shown{800, 2}, Shown{0, 3}, Shown{99999, 3}}) {
        SCOPED_TRACE(c.width);
        // A new sheet for each width, so a selection left by the previous one cannot pass for the
        // right answer.
        ZTTroveliPhotoPreferencesController sheet;
        ASSERT_TRUE(prefs()->setObject(c.width, kTroveliPhotoWidthKey));
        sheet.configureInterface();
        EXPECT_EQ(selectedTag(sheet.exportSize), c.tag);
    }
    struct Chosen {
        long tag;
        double side;
    };
    // This sheet is never shown or configured, so its menu items and their action must be in place
    // from construction.
    ZTTroveliPhotoPreferencesController sheet;
    for (const Chosen& c : {Chosen{0, 320}, Chosen{1, 640}, Chosen{2, 1280}, Chosen{3, 99999}}) {
        SCOPED_TRACE(c.tag);
        sheet.exportSize.chooseItemAtIndex(indexOfTag(sheet.exportSize, c.tag));
        // The choice writes a square box: tag 1 stores 640 for both width and height.
        EXPECT_EQ(prefs()->exportSize(), (ExportSize{c.side, c.side}));
    }
    // An unknown tag falls back to 1280, the size of tag 2, in line with the unmatched width of
    // 800 above.
    EXPECT_EQ(ZTTroveliPhotoPreferencesController::exportSizeForTag(7), 1280);
}

TEST_F(PreferenceSheet, EachChangeWritesItsKeyAndAnnouncesWhatTheScreenShows) {
    ZTTroveliPhotoPreferencesController sheet;
    ASSERT_TRUE(sheet.showPreferenceSheetForAccount(nullptr));
    struct Case {
        const char* key;
        ui::CheckboxModel* box;
        const char* notification;  // null: none
    };
    const Case cases[] = {
        {kTrovelAutoLoginKey, &sheet.autoLogin, nullptr},
        {kTrovelAddSmugMugIDKey, &sheet.addSmugMugID, nullptr},
        {kTrovelAddSmugMugURLKey, &sheet.addSmugMugURL, nullptr},
        {kTrovelAddSmugMugAlbumKey, &sheet.addSmugMugAlbum, nullptr},
        {kTrovelOpenSmugMugAfterExportKey, &sheet.openSmugMug, nullptr},
        {kTrovelSetLatLongOnExportKey, &sheet.setLatLong, nullptr},
        {kTrovelCheckForUpdatesKey, &sheet.autoUpdate, nullptr},
        {kTrovelWantBetasKey, &sheet.wantsBetas, nullptr},
        {kTrovelErrorsOnlyKey, &sheet.errorsOnly, nullptr},
        {kTrovelResizeLargeImagesKey, &sheet.resizeImages, nullptr},
        {kTroveliPhotoMetadataKey, &sheet.exportMetaData, nullptr},
        {kTrovelSetTitleKey, &sheet.setTitleButton, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        // Both directions are tried, so a value that was already stored cannot make a box pass
        // that writes nothing.
        for (bool on : {true, false}) {
            posted_.clear();
            // The click flips the box, so it starts at the opposite of the value wanted: to see
            // true stored, it is first set off.
            c.box->setOn(!on);
            c.box->setHidden(false);  // the hidden ones are still wired
            ASSERT_TRUE(c.box->performClick());
            EXPECT_EQ(prefs()->boolForKey(c.key), on);
            EXPECT_TRUE(posted_.empty());
        }
    }

    // Unchecking the hierarchy stores the flat list, and the gallery menu hears of it.
    sheet.hierarchicalGalleries.setOn(true);
    posted_.clear();
    ASSERT_TRUE(sheet.hierarchicalGalleries.performClick());
    EXPECT_TRUE(prefs()->boolForKey(kTrovelShowGalleriesAsListKey));
    EXPECT_EQ(posted_, std::vector<std::string>{GalleryMenuFormatChangeNotification});

    // Replace (first row) or duplicate.
    sheet.replaceOrReload.setHidden(false);
    // The first row stores true and the second false, the reverse of the row numbers read as
    // booleans.
    for (size_t row : {size_t{0}, size_t{1}}) {
        posted_.clear();
        ASSERT_TRUE(sheet.replaceOrReload.performClick(row, 0));
        EXPECT_EQ(prefs()->shouldReplaceExistingImages(), row == 0);
        EXPECT_EQ(posted_, std::vector<std::string>{ReplaceOrDuplicateChangeNotification});
    }

    // Each method differs from the one before it, so a choice that failed to write would leave the
    // old number and be caught. The number stored is the item's tag.
    for (long method : {2L, 0L, 1L}) {
        posted_.clear();
        sheet.updateMethod.chooseItemAtIndex(indexOfTag(sheet.updateMethod, method));
        EXPECT_EQ(prefs()->replaceMethod(), method);
        EXPECT_EQ(posted_, std::vector<std::string>{ReplaceMethodChangeNotification});
    }
    for (long quality : {0L, 3L, 1L}) {
        sheet.exportQuality.chooseItemAtIndex(indexOfTag(sheet.exportQuality, quality));
        EXPECT_EQ(prefs()->exportQuality(), quality);
    }
    // A menu of texts stores the chosen text, not the item's place.
    for (const char* api : {"v2", "1.3.0"}) {
        // The comparison goes through std::string because api is a plain pointer, and == on two
        // pointers would compare addresses instead of text.
        sheet.serviceAPI.chooseItemAtIndex(api == std::string("v2") ? 1 : 0);
        EXPECT_EQ(prefs()->stringForKey(kTrovelServiceAPIKey), std::optional<std::string>(api));
    }
}

TEST_F(PreferenceSheet, ShowingReadsEverySettingAndHidesWhatIsNotOffered) {
    prefs()->setBool(true, kTrovelShowGalleriesAsListKey);
    prefs()->setBool(true, kTrovelReplaceExistingKey);
    prefs()->setReplaceMethod(2);
    prefs()->setExportQuality(1);
    prefs()->setBool(true, kTrovelAutoLoginKey);
    prefs()->setObject("v2", kTrovelServiceAPIKey);
    ZTTroveliPhotoPreferencesController sheet;
    ASSERT_TRUE(sheet.showPreferenceSheetForAccount(nullptr));
    // The key says "show as list" and the box says the opposite, so a stored true must leave the
    // box off.
    EXPECT_FALSE(sheet.hierarchicalGalleries.on());
    EXPECT_EQ(sheet.replaceOrReload.selectedRow(), size_t{0});
    EXPECT_EQ(selectedTag(sheet.updateMethod), 2);
    EXPECT_EQ(selectedTag(sheet.exportQuality), 1);
    // The preference holds "v2" while the popup's title reads "API v2"; the two strings are not
    // interchangeable.
    EXPECT_EQ(sheet.serviceAPI.title(), "API v2");
    EXPECT_TRUE(sheet.autoLogin.on());
    for (auto* box :
         {&sheet.addSmugMugID, &sheet.addSmugMugURL, &sheet.addSmugMugAlbum, &sheet.setLatLong})
        EXPECT_TRUE(box->hidden());
    EXPECT_TRUE(sheet.replaceOrReload.hidden());
    EXPECT_TRUE(sheet.theSheet.shown());
    // The text is optional, so it is asserted before the lines below dereference it.
    ASSERT_TRUE(sheet.aboutText());
    EXPECT_NE(sheet.aboutText()->find("Trovel"), std::string::npos);
    EXPECT_EQ(sheet.aboutField.markup(), *sheet.aboutText());

    prefs()->setBool(false, kTrovelReplaceExistingKey);
    // Configuring again on a sheet already shown has to pick up the changed preference; false
    // selects the second row.
    sheet.configureInterface();
    EXPECT_EQ(sheet.replaceOrReload.selectedRow(), size_t{1});
}

TEST_F(PreferenceSheet, AccountDetailsShowSizeInMegabytesAndTheVault) {
    struct Case {
        uint64_t limit;
        bool vault;
        const char* shown;
        const char* vaultText;
    };
    // The limit in bytes is divided by 1048576 and shown with two decimals: 1572864 gives "1.50
    // Mb". The unit never changes, so 1073741824 stays "1024.00 Mb".
    ZTTrovelPreferenceController sheet;
    for (const Case& c :
         {Case{1073741824, true, "1024.00 Mb", "Yes"}, Case{52428800, false, "50.00 Mb", "No"},
          Case{1572864, false, "1.50 Mb", "No"}}) {
        SCOPED_TRACE(c.shown);
        auto account =
            std::make_shared<ZTSmugMugAccount>(nlohmann::json{{"Name", "Jo"},
                                                              {"NickName", "jo"},
                                                              {"AccountType", "Pro"},
                                                              {"AccountStatus", "Active"},
                                                              {"FileSizeLimit", c.limit},
                                                              {"SmugVault", c.vault}});
        sheet.setAccountDetails(account);
        EXPECT_EQ(sheet.fileLimitField.text(), c.shown);
        EXPECT_EQ(sheet.smugVaultField.text(), c.vaultText);
        EXPECT_EQ(sheet.displayNameField.text(), "Jo");
        EXPECT_EQ(sheet.nickNameField.text(), "jo");
        // "Pro" has to be read as account type 4. Taking the expected text from the account class
        // keeps the wording of the label out of this test.
        EXPECT_EQ(sheet.accountTypeField.text(), ZTSmugMugAccount::textForAccountType(4));
        // Shared pointers compare by address, so the sheet must hold this very account and not a
        // copy.
        EXPECT_EQ(sheet.accountDetails(), account);
    }
    // No account leaves what was shown.
    sheet.setAccountDetails(nullptr);
    EXPECT_EQ(sheet.displayNameField.text(), "Jo");
}

TEST_F(PreferenceSheet, KeywordTablesAreStoredOnlyWhenTheSheetIsDone) {
    prefs()->setExcludedKeywords({"private"});
    prefs()->setIncludedKeywords({});
    testing::JpegHost host;
    // The photo carries one excluded word and one ordinary word, so the end of the test can tell
    // whether exclusion removed the word for good.
    host.photos.push_back({.title = "a.jpg", .keywords = {"private", "sea"}, .size = {40, 30}});
    auto coordinator = std::make_shared<testing::TestController>(&host);
    coordinator->loadRecords(host);
    ZTTroveliPhotoPreferencesController sheet;
    // Done reaches the photos through this coordinator, so it is set before the sheet is used.
    sheet.setTrovelController(coordinator);
    ASSERT_TRUE(sheet.showPreferenceSheetForAccount(nullptr));
    ASSERT_EQ(sheet.excludedTagsController.rows().size(), 1u);
    EXPECT_EQ(sheet.excludedTagsController.rows()[0].string, "private");

    // add() puts in a row with a placeholder word, which the test then edits as a user would.
    sheet.includedTagsController.add();
    ASSERT_EQ(sheet.includedTagsController.rows().size(), 1u);
    EXPECT_EQ(sheet.includedTagsController.rows()[0].string, "New Keyword");
    sheet.includedTagsController.editRow(0, [](ZTStringWrapper& w) { w.string = "holiday"; });
    // remove() works on the selected rows, so the row has to be selected first.
    sheet.excludedTagsController.setSelectionIndexes({0});
    sheet.excludedTagsController.remove();
    // Adding, editing and removing touch only the tables. Both preferences still hold what they
    // held when the sheet opened.
    EXPECT_EQ(prefs()->includedKeywords(), std::vector<std::string>{});
    EXPECT_EQ(prefs()->excludedKeywords(), std::vector<std::string>{"private"});

    ASSERT_TRUE(sheet.doneButton.performClick());
    EXPECT_EQ(prefs()->includedKeywords(), std::vector<std::string>{"holiday"});
    EXPECT_EQ(prefs()->excludedKeywords(), std::vector<std::string>{});
    EXPECT_FALSE(sheet.theSheet.shown());
    EXPECT_EQ(sheet.theSheet.returnCode(), 1);
    // The coordinator recombined the photo's keywords with the new lists.
    auto keywords = coordinator->imageDetailsForIndex(0)->smugMugImage()->keywords();
    EXPECT_NE(std::find(keywords.begin(), keywords.end(), "holiday"), keywords.end());
    // The photo's own word is back once it is no longer excluded. Exclusion must therefore filter
    // the combined list and leave the photo's own words as they were.
    EXPECT_NE(std::find(keywords.begin(), keywords.end(), "private"), keywords.end());
}

TEST_F(PreferenceSheet, KeywordsTypedInTheReviewViewSurviveDone) {
    prefs()->setExcludedKeywords({});
    prefs()->setIncludedKeywords({"always"});
    testing::JpegHost host;
    host.photos.push_back({.title = "a.jpg", .keywords = {"sea"}, .size = {40, 30}});
    host.photos.push_back({.title = "b.jpg", .keywords = {"hill"}, .size = {40, 30}});
    host.photos.push_back({.title = "c.jpg", .keywords = {"town"}, .size = {40, 30}});
    auto coordinator = std::make_shared<testing::TestController>(&host);
    coordinator->loadRecords(host);
    auto view = ZTTrovelImageViewController::create();
    view->setImageDetails(coordinator->imageDetails());
    // The view is joined to the coordinator so that Done also renews the keyword field, which each
    // step reads at its end.
    coordinator->setViewController(view);
    // Gives the combined list, with typed words, always-added ones and exclusions worked in. It is
    // sorted because the order of the words is not under test.
    auto keywordsOf = [&](size_t i) {
        auto k = coordinator->imageDetailsForIndex(static_cast<int64_t>(i))->imageKeywords();
        std::sort(k.begin(), k.end());
        return k;
    };
    using List = std::vector<std::string>;
    // Typed on the first two photos, one at a time; the third keeps the host's.
    view->imageBrowser.userSelect({0});
    view->keywordField.userSetTokens({"sea", "boat"});
    view->imageBrowser.userSelect({1});
    // "always" is typed here although the included list already adds it. It still counts as the
    // list's word: when the last step empties that list, this photo keeps only "fog" and "hill".
    view->keywordField.userSetTokens({"hill", "fog", "always"});
    ASSERT_EQ(keywordsOf(0), (List{"always", "boat", "sea"}));

    // The steps build on one another. Words are typed once, before the loop, and each step changes
    // only the selection and the two lists, so a word lost in one step would be missing in the
    // next.
    struct Step {
        const char* what;
        std::vector<size_t> selected;
        List included, excluded;
        List first, second, third;
        List shown;  // the field, with one photo selected
    };
    // For the first photo, "sea" and "boat" plus "always" and "new" less the excluded "sea" leaves
    // "always", "boat" and "new". The last step excludes nothing, so "sea" returns.
    const Step steps[] = {
        {"a keyword always added, one never sent",
         {1},
         {"always", "new"},
         {"sea"},
         {"always", "boat", "new"},
         {"always", "fog", "hill", "new"},
         {"always", "new", "town"},
         {"always", "fog", "hill", "new"}},
        {"with two photos selected, the empty field takes nothing",
         {0, 1},
         {"always", "new"},
         {"sea"},
         {"always", "boat", "new"},
         {"always", "fog", "hill", "new"},
         {"always", "new", "town"},
         {}},
        {"both lists emptied: the typed keywords stay, the always-added ones go",
         {0},
         {},
         {},
         {"boat", "sea"},
         {"fog", "hill"},
         {"town"},
         {"boat", "sea"}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        // Selected before the sheet opens, because what the keyword field holds when Done is
        // pressed depends on the selection. With two photos it is empty, and that emptiness must
        // not be written over their words.
        view->imageBrowser.userSelect(step.selected);
        ZTTroveliPhotoPreferencesController sheet;
        sheet.setTrovelController(coordinator);
        ASSERT_TRUE(sheet.showPreferenceSheetForAccount(nullptr));
        auto rows = [](const List& words) {
            std::vector<ZTStringWrapper> out;
            for (const auto& w : words) out.push_back(ZTStringWrapper{w});
            return out;
        };
        // setContent replaces all the rows, so what the new sheet read from the previous step's
        // preferences does not add to this step's lists.
        sheet.includedTagsController.setContent(rows(step.included));
        sheet.excludedTagsController.setContent(rows(step.excluded));
        ASSERT_TRUE(sheet.doneButton.performClick());
        EXPECT_EQ(keywordsOf(0), step.first);
        EXPECT_EQ(keywordsOf(1), step.second);
        EXPECT_EQ(keywordsOf(2), step.third);
        List shown = view->keywordField.tokens();
        std::sort(shown.begin(), shown.end());
        EXPECT_EQ(shown, step.shown);
    }
}

// Stands in for the layout loader: it notes each name asked for and reports whatever succeed says,
// without touching the sheet. It fails until a test sets succeed.
class FailingLoader : public ui::LayoutLoader {
public:
    std::vector<std::string> asked;
    bool succeed = false;
    bool loadLayout(const std::string& name, ui::SheetModel&) override {
        asked.push_back(name);
        return succeed;
    }
};

TEST_F(PreferenceSheet, ALayoutThatCannotLoadShowsNothingAndALoadedOneIsKept) {
    auto loader = std::make_shared<FailingLoader>();
    // The installed loader is shared by all sheets, so the previous one is kept and put back at
    // the end; otherwise later tests in this process would load through this one. The test's own
    // pointer lets it switch succeed afterwards.
    auto previous = ui::LayoutLoader::install(loader);
    ZTTrovelPreferenceController sheet;
    EXPECT_FALSE(sheet.showPreferenceSheetForAccount(nullptr));
    EXPECT_FALSE(sheet.theSheet.shown());
    // A failed load leaves the boxes as they were made, so a later attempt starts from an
    // untouched sheet.
    EXPECT_FALSE(sheet.addSmugMugID.hidden());
    loader->succeed = true;
    EXPECT_TRUE(sheet.showPreferenceSheetForAccount(nullptr));
    sheet.done();
    EXPECT_TRUE(sheet.showPreferenceSheetForAccount(nullptr));
    // Three showings but two requests: the failed one and the first that worked. The third, after
    // done(), reuses the layout, so a failure is tried again and a success is not.
    EXPECT_EQ(loader->asked, (std::vector<std::string>(2, "TrovelForiPhotoPreferencesSheet")));
    ui::LayoutLoader::install(previous);
}

}  // namespace
}  // namespace trovel
