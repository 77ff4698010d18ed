// The create-gallery sheet against the emulator: galleries created with every choice and found
// in the emulator's state, the options each choice sends, validation and the nice-name rules,
// the address preview, remembered choices and cached lists, and failures of each call.
#include <gtest/gtest.h>

#include "app/create_gallery_sheet_controller.h"
#include "app/sheet_fixture.h"
#include "app/trovel_base.h"
#include "support/service_queries.h"

namespace trovel {
namespace {

// The brace depth matters: nlohmann::json reads a list of pairs that begin with strings as an
// object, and one more pair of braces around it makes an array holding that object. The tests rely
// on these ids: Family 3 has the subcategory Holidays 5, Travel 4 has none, and sharegroup 3001
// starts with no galleries listed.
const nlohmann::json kFixture = {
    {"accounts",
     {{{"id", 1001},
       {"Name", "Gallery Tester"},
       {"NickName", "tester"},
       {"categories", {{{"id", 3}, {"Name", "Family"}}, {{"id", 4}, {"Name", "Travel"}}}},
       {"subcategories", {{{"id", 5}, {"Name", "Holidays"}, {"CategoryID", 3}}}},
       {"galleries", nlohmann::json::array()},
       {"themes", {{{"id", 24}, {"Name", "SmugMug Classic"}}, {{"id", 25}, {"Name", "default"}}}},
       {"templates",
        {{{"id", 2}, {"Name", "smugmug default"}}, {{"id", 7}, {"Name", "Portfolio"}}}},
       {"sharegroups", {{{"id", 3001}, {"Name", "Family Photos"}}}}}}}};

// Keeps the menu's order, so comparing the result with a vector checks the order of the items as
// well as their titles.
std::vector<std::string> titles(const ui::PopUpModel& popup) {
    std::vector<std::string> out;
    for (const auto& item : popup.menu().items()) out.push_back(item.title);
    return out;
}

// With nothing selected the result is nullopt, which is unequal to any title, so a check against a
// title fails cleanly and the menu is not indexed.
std::optional<std::string> selectedTitle(const ui::PopUpModel& popup) {
    auto i = popup.selectedIndex();
    if (!i) return std::nullopt;
    return popup.menu().items()[*i].title;
}

// Gives each test a logged-in session and a sheet that has not been shown yet, so preferences,
// faults or the dialect can be set before show(). The helpers work the sheet through its controls,
// while the checks read the emulator's state, so a gallery counts as made when the service has it.
class CreateGallerySheet : public testing::SheetsAgainstEmulator {
protected:
    CreateGallerySheet() : SheetsAgainstEmulator(kFixture) {}

    void SetUp() override {
        SheetsAgainstEmulator::SetUp();
        // A failed ASSERT in the base class returns from the base SetUp alone, so the failure has
        // to be looked for here before the emulator is used.
        if (HasFatalFailure()) return;
        session_ = authorise();
        ASSERT_TRUE(session_->isLoggedIn());
        // userName() is dereferenced here, so this has to stay after the login check.
        ZTTrovelPreferences::sharedDefaults()->setObject(*session_->userName(),
                                                         kTrovelSmugMugUserNameKey);
        // What the coordinator's login loads: the subcategories the categories file.
        auto subs = ZTSmugMugSubCategory::subCategoriesForSession(session_);
        // The fetched list is dereferenced on the next line, so a failed fetch must stop the
        // set-up at this point.
        ASSERT_TRUE(subs);
        session_->setSubCategories(*subs);
        sheet_ = std::make_shared<ZTCreateGallerySheetController>();
        // Recording begins before the test body runs, so added_ misses no gallery the test makes.
        added_ = record(AlbumAddedNotification);
    }
    // The sheet is released before the base class tears down what it was working with. This also
    // runs after a failed SetUp, when sheet_ may still be null; resetting a null pointer does
    // nothing.
    void TearDown() override {
        sheet_.reset();
        SheetsAgainstEmulator::TearDown();
    }

    // Returns once the sheet is no longer busy, so the menus can be read straight afterwards.
    // Tests that want to see the lists still loading call showSheetForSession() themselves. A
    // failed ASSERT leaves this helper but not the test that called it.
    void show() {
        ASSERT_TRUE(sheet_->showSheetForSession(session_));
        ASSERT_TRUE(waitFor([this] { return !sheet_->busy(); }));
    }
    // Goes through chooseItemAtIndex, the route of a user's choice, which also updates the
    // remembered ids and the preview. With two items of the same title the first is taken.
    static void choose(ui::PopUpModel& popup, const std::string& title) {
        auto all = titles(popup);
        auto it = std::find(all.begin(), all.end(), title);
        ASSERT_NE(it, all.end()) << "no item " << title;
        popup.chooseItemAtIndex(static_cast<size_t>(it - all.begin()));
    }
    // The text is the whole new content of the field, not an addition to it. userEdit answers
    // false when the field refuses the edit, and that fails the test.
    static void type(ui::EditableTextFieldModel& field, const std::string& text) {
        ASSERT_TRUE(field.userEdit(text)) << text;
    }
    // Serves successful and failed creations alike, since it checks just the busy state and leaves
    // the outcome to the caller.
    void create() {
        ASSERT_TRUE(sheet_->createButton.enabled());
        ASSERT_TRUE(sheet_->createButton.performClick());
        // These two checks have to come before the wait: they see the sheet while the request is
        // still under way, with Cancel off and the spinner turning.
        EXPECT_FALSE(sheet_->cancelButton.enabled());
        EXPECT_TRUE(sheet_->progress.running());
        ASSERT_TRUE(waitFor([this] { return !sheet_->busy(); }));
        EXPECT_FALSE(sheet_->progress.running());
        EXPECT_TRUE(sheet_->cancelButton.enabled());
    }
    // Answers a JSON null when no gallery has the title, so callers ask is_object() before
    // trusting the fields. The loop walks a reference into the local state, which therefore has to
    // outlive it; the match is returned as a copy.
    nlohmann::json galleryInState(const std::string& title) {
        nlohmann::json state = emulator_.state();
        for (const auto& g : state["accounts"][0]["galleries"])
            if (g["Title"] == title) return g;
        return nullptr;
    }
    // Returns a fresh copy on each call, or a JSON null when the id is unknown. Iterators taken
    // from two calls belong to different objects and must not be compared.
    nlohmann::json sharegroupInState(uint64_t id) {
        nlohmann::json state = emulator_.state();
        for (const auto& sg : state["accounts"][0]["sharegroups"])
            if (sg["id"] == id) return sg;
        return nullptr;
    }
    static std::shared_ptr<ZTTrovelPreferences> prefs() {
        return ZTTrovelPreferences::sharedDefaults();
    }
    // The session speaks the dialect, with the category lists read in it.
    void speak(ServiceAPI api) {
        // The dialect is set before the access check, so the check itself is made in it. The old
        // categories are then emptied and the subcategories read anew, so neither list carries
        // over from the previous dialect. Themes and sharegroups are not touched here.
        session_->setServiceAPI(api);
        Error error;
        ASSERT_TRUE(session_->checkAccess(&error)) << error.description();
        session_->setCategories({});
        auto subs = ZTSmugMugSubCategory::subCategoriesForSession(session_, &error);
        ASSERT_TRUE(subs) << error.description();
        session_->setSubCategories(*subs);
    }
    // Whether the service lists the gallery as protected by a password.
    bool passworded(const std::string& title) {
        return testing::galleryPassworded(session_, title);
    }

    std::shared_ptr<ZTSmugmugSession> session_;
    std::shared_ptr<ZTCreateGallerySheetController> sheet_;
    // Shared with the recorder set up in SetUp, so it grows as notifications arrive and its size
    // tells how many galleries have been announced so far.
    std::shared_ptr<std::vector<Notification>> added_;
};

TEST_F(CreateGallerySheet, GalleriesMadeWithEveryChoiceAreFoundInTheService) {
    show();
    // The categories come sorted by name, and Other is listed although the fixture does not define
    // it. Templates and themes below keep the fixture's order instead: Portfolio would come before
    // smugmug default if they were sorted too.
    EXPECT_EQ(titles(sheet_->categoryPopup),
              (std::vector<std::string>{"Family", "Other", "Travel"}));
    EXPECT_EQ(titles(sheet_->templatePopup),
              (std::vector<std::string>{"smugmug default", "Portfolio"}));
    EXPECT_EQ(titles(sheet_->themePopup), (std::vector<std::string>{"SmugMug Classic", "default"}));
    // With no remembered theme, the one named "default" is chosen.
    EXPECT_EQ(selectedTitle(sheet_->themePopup), "default");
    // None is the sheet's own first entry; the fixture has just Family Photos.
    EXPECT_EQ(titles(sheet_->sharegroupPopup), (std::vector<std::string>{"None", "Family Photos"}));
    for (auto* popup : {&sheet_->categoryPopup, &sheet_->templatePopup, &sheet_->themePopup,
                        &sheet_->sharegroupPopup})
        EXPECT_TRUE(popup->enabled());
    for (auto* spinner : {&sheet_->categoryProgress, &sheet_->templateProgress,
                          &sheet_->themeProgress, &sheet_->sharegroupProgress})
        EXPECT_FALSE(spinner->running());
    // The menus are ready, but the title is still empty, so there is nothing to create yet.
    EXPECT_FALSE(sheet_->createButton.enabled());

    // The first: category, subcategory, theme, template and sharegroup.
    choose(sheet_->categoryPopup, "Family");
    // Family has one subcategory in the fixture, so its menu opens up. Travel, with none, would
    // leave it disabled.
    EXPECT_TRUE(sheet_->subCategoryPopup.enabled());
    choose(sheet_->subCategoryPopup, "Holidays");
    choose(sheet_->themePopup, "SmugMug Classic");
    choose(sheet_->templatePopup, "Portfolio");
    // Portfolio is a real template and settles thumbnails, privacy and password itself, so the
    // sheet's own controls for them are switched off.
    EXPECT_FALSE(sheet_->thumbnailsMatrix.enabled());
    EXPECT_FALSE(sheet_->privacyMatrix.enabled());
    EXPECT_FALSE(sheet_->lockCheckbox.enabled());
    choose(sheet_->sharegroupPopup, "Family Photos");
    type(sheet_->titleField, "Summer 2026");
    type(sheet_->niceNameField, "Summer-2026");
    EXPECT_EQ(sheet_->urlField.text(), "http://tester.smugmug.com/Family/Holidays/Summer-2026");
    create();
    ASSERT_TRUE(alerts().empty()) << alerts()[0].messageText << " " << alerts()[0].informativeText;
    EXPECT_FALSE(sheet_->theSheet.shown());
    // The sheet ends with 1 after a creation and with 0 after a cancel.
    EXPECT_EQ(sheet_->theSheet.returnCode(), 1);
    EXPECT_FALSE(sheet_->configured());
    ASSERT_EQ(added_->size(), 1u);
    auto album = (*added_)[0].objectAs<ZTSmugMugAlbum>();
    ASSERT_TRUE(album);
    EXPECT_EQ(album->category()->name(), "Family");
    EXPECT_EQ(album->subCategory()->name(), "Holidays");
    // The announced album must also be registered in the session under its new id, so that later
    // lookups find it.
    EXPECT_EQ(session_->albumForID(album->albumId()), album);

    auto first = galleryInState("Summer 2026");
    ASSERT_TRUE(first.is_object());
    EXPECT_EQ(first["id"], album->albumId());
    // The ids trace the choices back to the fixture: Family is 3, Holidays 5, SmugMug Classic 24
    // and Portfolio 7.
    EXPECT_EQ(first["CategoryID"], 3);
    EXPECT_EQ(first["SubCategoryID"], 5);
    EXPECT_EQ(first["ThemeID"], 24);
    EXPECT_EQ(first["AlbumTemplateID"], 7);
    EXPECT_EQ(first["NiceName"], "Summer-2026");
    EXPECT_FALSE(passworded("Summer 2026"));
    // Held in one variable because the search below needs begin() and end() of the same array.
    auto group = sharegroupInState(3001);
    ASSERT_TRUE(group.is_object());
    EXPECT_NE(std::find(group["AlbumIDs"].begin(), group["AlbumIDs"].end(), album->albumId()),
              group["AlbumIDs"].end());

    // The second showing: cached lists, nothing fetched; the last choices chosen again.
    int fetchesBefore = callsOf("smugmug.categories.get") + callsOf("smugmug.themes.get") +
                        callsOf("smugmug.albumtemplates.get") + callsOf("smugmug.sharegroups.get");
    show();
    EXPECT_EQ(callsOf("smugmug.categories.get") + callsOf("smugmug.themes.get") +
                  callsOf("smugmug.albumtemplates.get") + callsOf("smugmug.sharegroups.get"),
              fetchesBefore);
    // A new showing empties the typed fields but keeps the menu choices, which are checked next.
    EXPECT_EQ(sheet_->title(), "");
    EXPECT_EQ(sheet_->niceName(), "");
    EXPECT_EQ(selectedTitle(sheet_->categoryPopup), "Family");
    EXPECT_EQ(selectedTitle(sheet_->subCategoryPopup), "Holidays");
    EXPECT_EQ(selectedTitle(sheet_->themePopup), "SmugMug Classic");
    EXPECT_EQ(selectedTitle(sheet_->templatePopup), "Portfolio");
    EXPECT_EQ(selectedTitle(sheet_->sharegroupPopup), "Family Photos");

    // The second: no template, so privacy, square thumbnails and a password.
    choose(sheet_->templatePopup, "smugmug default");
    EXPECT_TRUE(sheet_->lockCheckbox.enabled());
    ASSERT_TRUE(sheet_->lockCheckbox.performClick());
    EXPECT_TRUE(sheet_->passwordField.enabled());
    EXPECT_TRUE(sheet_->retypePasswordField.enabled());
    // The first thumbnail cell ends up as SquareThumbs true and the second privacy cell as Public
    // false, the opposite of what the untouched controls send.
    ASSERT_TRUE(sheet_->thumbnailsMatrix.performClick(0, 0));
    ASSERT_TRUE(sheet_->privacyMatrix.performClick(0, 1));
    choose(sheet_->sharegroupPopup, "None");
    type(sheet_->titleField, "Secret Party");
    type(sheet_->passwordField, "hush-hush");
    // The retyped password is still empty and so differs from the first, which keeps Create off
    // until both agree.
    EXPECT_FALSE(sheet_->createButton.enabled());
    type(sheet_->retypePasswordField, "hush-hush");
    create();
    ASSERT_TRUE(alerts().empty()) << alerts()[0].messageText;
    auto second = galleryInState("Secret Party");
    ASSERT_TRUE(second.is_object());
    // The emulator's state keeps passwords to itself; the service says the gallery has one.
    EXPECT_TRUE(passworded("Secret Party"));
    EXPECT_EQ(second["SquareThumbs"], true);
    EXPECT_EQ(second["Public"], false);
    EXPECT_EQ(second["AlbumTemplateID"], 0);
    EXPECT_EQ(second["CategoryID"], 3);
    EXPECT_EQ(second["SubCategoryID"], 5);
    // The one entry is the first gallery; choosing None kept the second out of the sharegroup.
    EXPECT_EQ(sharegroupInState(3001)["AlbumIDs"].size(), 1u);
    EXPECT_EQ(added_->size(), 2u);
    // No nice name was typed this time, so the last segment is the title just as it was entered,
    // space included.
    EXPECT_EQ(sheet_->createdAddress(), "http://tester.smugmug.com/Family/Holidays/Secret Party");
}

TEST_F(CreateGallerySheet, ListsFetchedAfterShowingStillSelectTheRememberedChoices) {
    // Nothing is cached: every list arrives after the sheet has begun.
    prefs()->setLastCategoryID(3);
    // Holidays belongs to Family, so this id can be selected only together with category 3 above.
    prefs()->setLastSubCategoryID(5);
    prefs()->setLastTemplateID(7);
    prefs()->setLastThemeID(24);
    prefs()->setLastSharegroupID(3001);
    // Called directly instead of through show(), because the next checks need the sheet while its
    // lists are still loading: already configured, with the category spinner running and its menu
    // disabled.
    ASSERT_TRUE(sheet_->showSheetForSession(session_));
    EXPECT_TRUE(sheet_->configured());
    EXPECT_TRUE(sheet_->categoryProgress.running());
    EXPECT_FALSE(sheet_->categoryPopup.enabled());
    ASSERT_TRUE(waitFor([this] { return !sheet_->busy(); }));
    EXPECT_EQ(selectedTitle(sheet_->categoryPopup), "Family");
    EXPECT_EQ(selectedTitle(sheet_->subCategoryPopup), "Holidays");
    EXPECT_EQ(selectedTitle(sheet_->templatePopup), "Portfolio");
    EXPECT_EQ(selectedTitle(sheet_->themePopup), "SmugMug Classic");
    EXPECT_EQ(selectedTitle(sheet_->sharegroupPopup), "Family Photos");
    // Selecting the remembered category while the menus fill must not count as a user's choice.
    // Otherwise the remembered subcategory 5 would already have been forgotten, as happens with
    // Travel below.
    EXPECT_EQ(prefs()->lastSubCategoryID(), 5);
    EXPECT_EQ(prefs()->lastCategoryID(), 3);
    // The user's own choice of category forgets the subcategory.
    choose(sheet_->categoryPopup, "Travel");
    EXPECT_EQ(prefs()->lastCategoryID(), 4);
    EXPECT_EQ(prefs()->lastSubCategoryID(), 0);
    EXPECT_FALSE(sheet_->subCategoryPopup.enabled());
}

TEST_F(CreateGallerySheet, OptionsFollowTheTemplateTheLockAndTheChoices) {
    show();
    choose(sheet_->categoryPopup, "Family");
    struct Case {
        const char* name;
        const char* templateTitle;
        bool lock;
        const char* subcategory;
        // Compared as a whole object, so an option sent in excess fails the case just as a missing
        // one does.
        nlohmann::json expected;
    };
    // The password field holds text in all three cases, yet Password is sent in the last alone: it
    // takes both the lock and the absence of a template. None selected leaves SubCategoryID out,
    // and smugmug default leaves AlbumTemplateID out. ThemeID 25 is the theme named default,
    // chosen because none was remembered.
    const Case cases[] = {
        {"a template decides privacy, thumbnails and password",
         "Portfolio",
         true,
         "Holidays",
         {{"AlbumTemplateID", 7}, {"ThemeID", 25}, {"CategoryID", 3}, {"SubCategoryID", 5}}},
        {"no template and no lock",
         "smugmug default",
         false,
         "None selected",
         {{"ThemeID", 25}, {"CategoryID", 3}, {"SquareThumbs", "false"}, {"Public", "true"}}},
        {"no template, locked",
         "smugmug default",
         true,
         "None selected",
         {{"ThemeID", 25},
          {"CategoryID", 3},
          {"SquareThumbs", "false"},
          {"Public", "true"},
          {"Password", "pw"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        choose(sheet_->templatePopup, c.templateTitle);
        choose(sheet_->subCategoryPopup, c.subcategory);
        // The box is set directly rather than clicked, so the test calls the lock's change handler
        // itself before filling in the password.
        sheet_->lockCheckbox.setOn(c.lock);
        sheet_->lockItDownChange();
        sheet_->passwordField.setText("pw");
        EXPECT_EQ(sheet_->albumOptions(), c.expected);
    }
    // The cases above had an empty nice name and no NiceName key; the key appears once the field
    // has text.
    type(sheet_->niceNameField, "Nice");
    EXPECT_EQ(sheet_->albumOptions()["NiceName"], "Nice");
}

TEST_F(CreateGallerySheet, TitleNiceNameAndPasswordDecideWhetherCreateIsEnabled) {
    show();
    struct Case {
        const char* name;
        const char* title;
        const char* niceName;
        bool lock;
        const char* password;
        const char* retyped;
        bool valid;
    };
    // The first character decides for both names: a lower-case letter is refused, while a capital,
    // digit or hyphen passes. The title must not be empty, but the nice name may be. Élan starts
    // with a character that takes two bytes in UTF-8, so looking at a single byte would not
    // recognise the capital. With the lock on, the password must be non-empty and equal to the
    // retyped one.
    const Case cases[] = {
        {"empty title", "", "", false, "", "", false},
        {"lower-case title", "summer", "", false, "", "", false},
        {"upper-case title", "Summer", "", false, "", "", true},
        {"digit first", "2026 summer", "", false, "", "", true},
        {"accented capital", "Élan", "", false, "", "", true},
        {"lower-case nice name", "Summer", "summer", false, "", "", false},
        {"capital nice name", "Summer", "Summer", false, "", "", true},
        {"hyphen first", "Summer", "-x", false, "", "", true},
        {"locked without password", "Summer", "", true, "", "", false},
        {"locked, retyped differently", "Summer", "", true, "abc", "abd", false},
        {"locked, retyped the same", "Summer", "", true, "abc", "abc", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // All values are put in directly and followed by one change notice, so each case is judged
        // on its complete set of fields and not on a mixture with the case before.
        sheet_->lockCheckbox.setOn(c.lock);
        sheet_->lockItDownChange();
        sheet_->passwordField.setText(c.password);
        sheet_->retypePasswordField.setText(c.retyped);
        sheet_->niceNameField.setText(c.niceName);
        sheet_->titleField.setText(c.title);
        sheet_->controlTextDidChange();
        EXPECT_EQ(sheet_->isValid(), c.valid);
        EXPECT_EQ(sheet_->createButton.enabled(), c.valid);
    }
    // The nice name's own end-of-editing check.
    EXPECT_FALSE(sheet_->controlIsValidObject(sheet_->niceNameField, "summer"));
    EXPECT_TRUE(sheet_->controlIsValidObject(sheet_->niceNameField, ""));
    EXPECT_FALSE(sheet_->controlIsValidObject(sheet_->niceNameField, std::string(31, 'A')));
    EXPECT_TRUE(sheet_->controlIsValidObject(sheet_->titleField, "summer"));
}

TEST_F(CreateGallerySheet, NiceNameEditsAreFilteredAndCounted) {
    show();
    auto& field = sheet_->niceNameField;
    // An empty edit is accepted and fills the counter, which shows how many of the 30 characters
    // are left.
    EXPECT_TRUE(field.userEdit(""));
    EXPECT_EQ(sheet_->niceNameCounter.text(), "30");
    struct Edit {
        const char* name;
        std::string proposed;
        bool accepted;
    };
    // The order counts, because each edit starts from the text the previous ones left behind.
    // Sea-2026 has 8 characters and the two Cyrillic letters make 10, so 20 more reach 30 and are
    // accepted, while 21 make 31 and are refused. Those two letters take two bytes each in UTF-8,
    // so the limit must count characters, not bytes.
    const Edit edits[] = {
        {"a capital", "S", true},
        {"letters and digits", "Sea2026", true},
        {"a hyphen", "Sea-2026", true},
        {"a space", "Sea-2026 ", false},
        {"an underscore", "Sea-2026_", false},
        {"a full stop", "Sea-2026.", false},
        {"letters of another script", "Sea-2026Жё", true},
        {"thirty characters", "Sea-2026Жё" + std::string(20, 'x'), true},
        {"a thirty-first", "Sea-2026Жё" + std::string(21, 'x'), false},
        {"deleting", "Sea-2026Жё" + std::string(19, 'x'), true},
    };
    for (const Edit& e : edits) {
        SCOPED_TRACE(e.name);
        std::string before = field.text();
        EXPECT_EQ(field.userEdit(e.proposed), e.accepted);
        // A refused edit leaves the field untouched; nothing of it is trimmed or partly taken
        // over.
        EXPECT_EQ(field.text(), e.accepted ? e.proposed : before);
    }
    // The last edit left 10 + 19 = 29 characters, and 30 - 29 = 1.
    EXPECT_EQ(sheet_->niceNameCounter.text(), "1");
    field.setText("");
    ASSERT_TRUE(field.userEdit(std::string(30, 'A')));
    EXPECT_EQ(sheet_->niceNameCounter.text(), "0");
    // A text that came in unchecked can always be shortened.
    field.setText("Bad name.");
    // The new text still contains a space, which the filter refuses when text is added, but it
    // goes from 9 characters to 8 and is therefore let through.
    EXPECT_TRUE(field.userEdit("Bad name"));
    EXPECT_TRUE(field.userEdit(""));
    EXPECT_EQ(sheet_->niceNameCounter.text(), "30");
}

TEST_F(CreateGallerySheet, TheAddressPreviewNamesAccountCategorySubcategoryAndGallery) {
    show();
    choose(sheet_->categoryPopup, "Family");
    choose(sheet_->subCategoryPopup, "None selected");
    type(sheet_->titleField, "Beach");
    // With no nice name the title supplies the last segment; as soon as one is typed it takes the
    // title's place.
    EXPECT_EQ(sheet_->urlField.text(), "http://tester.smugmug.com/Family/Beach");
    type(sheet_->niceNameField, "Sand");
    EXPECT_EQ(sheet_->urlField.text(), "http://tester.smugmug.com/Family/Sand");
    choose(sheet_->subCategoryPopup, "Holidays");
    EXPECT_EQ(sheet_->urlField.text(), "http://tester.smugmug.com/Family/Holidays/Sand");
    EXPECT_EQ(prefs()->lastSubCategoryID(), 5);

    // Without a category the path has no empty segment.
    sheet_->categoryPopup.selectItemAtIndex(std::nullopt);
    sheet_->subCategoryPopup.selectItemAtIndex(std::nullopt);
    sheet_->updateUrlField();
    EXPECT_EQ(sheet_->urlField.text(), "http://tester.smugmug.com/Sand");
    // Puts the full path back, so the last check has a known address that must stay unchanged.
    choose(sheet_->categoryPopup, "Family");
    choose(sheet_->subCategoryPopup, "Holidays");

    // Without a nickname the preview stays as it was.
    session_->setAccountDetails(std::make_shared<ZTSmugMugAccount>(
        nlohmann::json{{"Name", "Gallery Tester"}, {"NickName", ""}}));
    // Typing a title makes the sheet reconsider the preview. Sand would remain the last segment in
    // any case, so what this guards is the account name in the host, which must not turn empty.
    type(sheet_->titleField, "Other Title");
    EXPECT_EQ(sheet_->urlField.text(), "http://tester.smugmug.com/Family/Holidays/Sand");
}

TEST_F(CreateGallerySheet, AListThatCannotBeFetchedLeavesItsMenuEmptyAndIsFetchedNextTime) {
    // The result must be above 0, so the test stops if the fault was not set up, instead of going
    // on against a working service.
    ASSERT_GT(
        emulator_.injectFault({{"kind", "drop"}, {"match", "smugmug.themes.get"}, {"count", -1}}),
        0);
    show();
    // A list that fails to load raises no alert; its menu stays empty and disabled while the other
    // menus work normally.
    EXPECT_TRUE(alerts().empty());
    EXPECT_TRUE(sheet_->themePopup.menu().items().empty());
    EXPECT_FALSE(sheet_->themePopup.enabled());
    EXPECT_FALSE(sheet_->themeProgress.running());
    EXPECT_TRUE(sheet_->categoryPopup.enabled());
    EXPECT_TRUE(sheet_->templatePopup.enabled());
    // With no theme to select the option is still sent, with the value 0.
    EXPECT_EQ(sheet_->albumOptions()["ThemeID"], 0);
    emulator_.clearFaults();

    // Counted after the failed showing, so just the calls of the next one can raise it. The failed
    // list was not cached, which is why it is asked for again.
    int before = callsOf("smugmug.themes.get");
    sheet_->doCancel();
    show();
    EXPECT_GT(callsOf("smugmug.themes.get"), before);
    EXPECT_EQ(titles(sheet_->themePopup), (std::vector<std::string>{"SmugMug Classic", "default"}));
    EXPECT_TRUE(sheet_->themePopup.enabled());
}

TEST_F(CreateGallerySheet, AFailedCreationShowsItsAlertAndLeavesTheSheetUsable) {
    show();
    type(sheet_->titleField, "Lost Answer");
    ASSERT_GT(emulator_.injectFault(
                  {{"kind", "drop"}, {"match", "smugmug.albums.create"}, {"count", -1}}),
              0);
    // create() returns normally here too: the failure shows in the alert, while the sheet stays
    // open with its title and Create enabled, and no gallery is announced.
    create();
    emulator_.clearFaults();
    ASSERT_EQ(alerts().size(), 1u);
    EXPECT_TRUE(sheet_->theSheet.shown());
    EXPECT_TRUE(sheet_->createButton.enabled());
    EXPECT_EQ(sheet_->title(), "Lost Answer");
    EXPECT_TRUE(added_->empty());

    // The same input is sent again without retyping. Alerts accumulate, so a count that is still 1
    // means the second attempt raised none.
    create();
    EXPECT_EQ(alerts().size(), 1u);
    EXPECT_FALSE(sheet_->theSheet.shown());
    EXPECT_TRUE(galleryInState("Lost Answer").is_object());
    EXPECT_EQ(added_->size(), 1u);
}

TEST_F(CreateGallerySheet, AGalleryNotAddedToItsSharegroupIsStillAnnounced) {
    show();
    choose(sheet_->sharegroupPopup, "Family Photos");
    type(sheet_->titleField, "Half Done");
    // Creation takes two calls: the gallery is made first and then added to the sharegroup.
    // Failing the second one alone leaves a gallery that exists, so the sheet must close with 1
    // and announce it, with an alert about the rest.
    ASSERT_GT(emulator_.injectFault({{"kind", "fail"},
                                     {"match", "smugmug.sharegroups.albums.add"},
                                     {"code", 5},
                                     {"message", "system error"}}),
              0);
    create();
    ASSERT_EQ(alerts().size(), 1u);
    EXPECT_FALSE(sheet_->theSheet.shown());
    EXPECT_EQ(sheet_->theSheet.returnCode(), 1);
    EXPECT_EQ(added_->size(), 1u);
    EXPECT_TRUE(galleryInState("Half Done").is_object());
    EXPECT_TRUE(sharegroupInState(3001)["AlbumIDs"].empty());
}

TEST_F(CreateGallerySheet, CancelCreatesNothingAndSwitchingPanelsShowsEach) {
    show();
    sheet_->createCategory();
    EXPECT_EQ(sheet_->mainView.currentPanel(), kCategoryView);
    sheet_->showMainView();
    // The subcategory panel names its parent, so a category has to be selected before it is
    // opened.
    choose(sheet_->categoryPopup, "Family");
    ASSERT_TRUE(sheet_->addSubcategoryButton.performClick());
    EXPECT_EQ(sheet_->mainView.currentPanel(), kSubcategoryView);
    EXPECT_EQ(sheet_->createSubcategoryController.categoryValue.text(), "Family");
    sheet_->showMainView();
    ASSERT_TRUE(sheet_->addSharegroupButton.performClick());
    EXPECT_EQ(sheet_->mainView.currentPanel(), kSharegroupView);
    sheet_->showMainView();
    EXPECT_EQ(sheet_->mainView.currentPanel(), kContentView);
    // The title makes the sheet ready to create, so the checks below show that it was Cancel that
    // kept the gallery from being made.
    type(sheet_->titleField, "Never");
    ASSERT_TRUE(sheet_->cancelButton.performClick());
    EXPECT_FALSE(sheet_->theSheet.shown());
    EXPECT_EQ(sheet_->theSheet.returnCode(), 0);
    EXPECT_FALSE(sheet_->configured());
    EXPECT_TRUE(added_->empty());
    EXPECT_FALSE(galleryInState("Never").is_object());
}

TEST_F(CreateGallerySheet, InV2TheSheetHidesThemesAndSharegroupsAndSaysWhy) {
    // A 1.3.0 showing first: the lists are there and chosen from.
    show();
    EXPECT_FALSE(sheet_->themePopup.hidden());
    EXPECT_FALSE(sheet_->sharegroupPopup.hidden());
    EXPECT_FALSE(sheet_->addSharegroupButton.hidden());
    EXPECT_EQ(sheet_->sharegroupsAndThemesNote.text(), "");
    // These choices are made so that the v2 showing has something to ignore.
    choose(sheet_->themePopup, "SmugMug Classic");
    choose(sheet_->sharegroupPopup, "Family Photos");
    ASSERT_TRUE(sheet_->cancelButton.performClick());

    // The same account spoken to in v2 (its token serves there too), its folders read again
    // as the categories; the 1.3.0 themes and sharegroups stay cached in the session.
    speak(ServiceAPI::V2);
    show();
    EXPECT_TRUE(sheet_->themePopup.hidden());
    EXPECT_TRUE(sheet_->sharegroupPopup.hidden());
    EXPECT_TRUE(sheet_->addSharegroupButton.hidden());
    // A hidden button refuses the click, so the sharegroup panel cannot be reached this way.
    EXPECT_FALSE(sheet_->addSharegroupButton.performClick());
    EXPECT_EQ(sheet_->sharegroupsAndThemesNote.text(),
              "SmugMug's API v2 has no themes or sharegroups for new accounts, so the gallery is "
              "made without them.");
    // Both must be null although themes and sharegroups are still cached and were chosen earlier;
    // otherwise their ids would go into a v2 request.
    EXPECT_EQ(sheet_->theme(), nullptr);
    EXPECT_EQ(sheet_->sharegroup(), nullptr);
    choose(sheet_->categoryPopup, "Travel");
    type(sheet_->titleField, "Lisbon");
    create();
    ASSERT_TRUE(alerts().empty()) << alerts()[0].messageText << " " << alerts()[0].informativeText;
    auto made = galleryInState("Lisbon");
    ASSERT_TRUE(made.is_object());
    EXPECT_EQ(made["CategoryID"], 4);
    // value() supplies 0 when the key is absent, so the check holds whether the service leaves
    // ThemeID out or stores it as 0.
    EXPECT_EQ(made.value("ThemeID", 0), 0);
    EXPECT_TRUE(sharegroupInState(3001)["AlbumIDs"].empty());

    // Back in 1.3.0 the controls return.
    speak(ServiceAPI::V130);
    show();
    EXPECT_FALSE(sheet_->themePopup.hidden());
    EXPECT_FALSE(sheet_->sharegroupPopup.hidden());
    EXPECT_EQ(sheet_->sharegroupsAndThemesNote.text(), "");
    EXPECT_EQ(titles(sheet_->themePopup), (std::vector<std::string>{"SmugMug Classic", "default"}));
}

}  // namespace
}  // namespace trovel
