// The create category, subcategory and sharegroup panels against the emulator: validation as
// the user types, the options each sends, the new object made on the service and selected in
// the sheet's menu, and a failed call that leaves the panel usable.
#include <gtest/gtest.h>

#include "app/create_gallery_sheet_controller.h"
#include "app/sheet_fixture.h"

namespace trovel {
namespace {

// Family is the one category a subcategory can be filed under here. The sharegroup list starts
// empty, so a sharegroup found later was made by the test itself.
const nlohmann::json kFixture = {
    {"accounts",
     {{{"id", 1001},
       {"Name", "Panel Tester"},
       {"NickName", "panels"},
       {"categories", {{{"id", 3}, {"Name", "Family"}}}},
       {"subcategories", {{{"id", 5}, {"Name", "Holidays"}, {"CategoryID", 3}}}},
       {"galleries", nlohmann::json::array()},
       {"sharegroups", nlohmann::json::array()}}}}};

// Reads the title behind the selected index, or nullopt when nothing is selected, so a panel that
// fails to select its new object shows up as a plain mismatch.
std::optional<std::string> selectedTitle(const ui::PopUpModel& popup) {
    auto i = popup.selectedIndex();
    if (!i) return std::nullopt;
    return popup.menu().items()[*i].title;
}

// Starts each test with the sheet shown, its lists loaded and Family selected, the state in which
// a user would open one of the panels. The panels belong to the sheet, so references to them are
// good only while sheet_ lives.
class CreatePanels : public testing::SheetsAgainstEmulator {
protected:
    CreatePanels() : SheetsAgainstEmulator(kFixture) {}

    void SetUp() override {
        SheetsAgainstEmulator::SetUp();
        if (HasFatalFailure()) return;
        session_ = authorise();
        ASSERT_TRUE(session_->isLoggedIn());
        auto subs = ZTSmugMugSubCategory::subCategoriesForSession(session_);
        ASSERT_TRUE(subs);
        session_->setSubCategories(*subs);
        sheet_ = std::make_shared<ZTCreateGallerySheetController>();
        ASSERT_TRUE(sheet_->showSheetForSession(session_));
        ASSERT_TRUE(waitFor([this] { return !sheet_->busy(); }));
        // The index found in categoryList() is used for the menu, so this depends on both having
        // the same order. Family is chosen as a user would, which gives the subcategory panel its
        // parent.
        for (size_t i = 0; i < sheet_->categoryList().size(); ++i)
            if (sheet_->categoryList()[i]->name() == "Family")
                sheet_->categoryPopup.chooseItemAtIndex(i);
    }
    // Destroys the sheet, and its panels with it, before the base class tears down.
    void TearDown() override {
        sheet_.reset();
        SheetsAgainstEmulator::TearDown();
    }

    // Takes the base class, so one helper serves all three panels. Both buttons must be off while
    // the call is under way, which is why they are checked before the wait. Create's state
    // afterwards is left to the caller, since it is on after a failure and may be off after a
    // success.
    void create(ZTCreatePanelController& panel) {
        ASSERT_TRUE(panel.createButton.performClick());
        EXPECT_FALSE(panel.createButton.enabled());
        EXPECT_FALSE(panel.cancelButton.enabled());
        EXPECT_TRUE(panel.progress.running());
        ASSERT_TRUE(waitFor([&] { return !panel.busy(); }));
        EXPECT_FALSE(panel.progress.running());
        EXPECT_TRUE(panel.cancelButton.enabled());
    }
    // Looks in the named list of the first account and answers a JSON null when nothing has that
    // name. The state is kept in a local because the loop walks a reference into it.
    nlohmann::json inState(const char* list, const std::string& name) {
        nlohmann::json state = emulator_.state();
        for (const auto& e : state["accounts"][0][list])
            if (e["Name"] == name) return e;
        return nullptr;
    }

    std::shared_ptr<ZTSmugmugSession> session_;
    std::shared_ptr<ZTCreateGallerySheetController> sheet_;
};

TEST_F(CreatePanels, ANewCategoryIsMadeSelectedAndItsPanelKeepsTheInput) {
    ASSERT_TRUE(sheet_->addCategoryButton.performClick());
    ASSERT_EQ(sheet_->mainView.currentPanel(), kCategoryView);
    auto& panel = sheet_->createCategoryController;
    EXPECT_FALSE(panel.createButton.enabled());
    ASSERT_TRUE(panel.nameField.userEdit("Pets"));
    EXPECT_TRUE(panel.createButton.enabled());
    // Unlike the gallery's nice name, this one may start with a lower-case letter. It has 13
    // characters, so the counter shows 30 - 13 = 17.
    ASSERT_TRUE(panel.niceNameField.userEdit("pets-and-more"));
    EXPECT_EQ(panel.niceNameCounter.text(), "17");
    create(panel);
    ASSERT_TRUE(alerts().empty()) << alerts()[0].messageText;

    auto made = inState("categories", "Pets");
    ASSERT_TRUE(made.is_object());
    EXPECT_EQ(made["NiceName"], "pets-and-more");
    // Success leads back to the main view by itself, with the new category selected in place of
    // Family.
    EXPECT_EQ(sheet_->mainView.currentPanel(), kContentView);
    EXPECT_EQ(selectedTitle(sheet_->categoryPopup), "Pets");
    ASSERT_TRUE(sheet_->category());
    EXPECT_EQ(sheet_->category()->categoryId(), made["id"]);
    // The category must be known to the session as well as to the menu, so that it can be looked
    // up by the id the service gave it.
    EXPECT_TRUE(session_->categoryForID(made["id"]));
    // The new category has no subcategories yet: its menu holds only the placeholder.
    EXPECT_FALSE(sheet_->subCategoryPopup.enabled());
    // The address uses the category's name, not its nice name, and ends in a slash because no
    // gallery title has been typed.
    EXPECT_EQ(sheet_->urlField.text(), "http://panels.smugmug.com/Pets/");

    // Opened again, the panel shows the last input with Create off until the next edit.
    sheet_->createCategory();
    EXPECT_EQ(panel.name(), "Pets");
    EXPECT_FALSE(panel.createButton.enabled());
    ASSERT_TRUE(panel.nameField.userEdit("Pets 2"));
    EXPECT_TRUE(panel.createButton.enabled());
    // Cancel returns to the main view without a call, so the edited name never reaches the
    // service.
    ASSERT_TRUE(panel.cancelButton.performClick());
    EXPECT_EQ(sheet_->mainView.currentPanel(), kContentView);
    EXPECT_FALSE(inState("categories", "Pets 2").is_object());
}

TEST_F(CreatePanels, NamedPanelsCountTheNiceNameAndNeedOnlyAName) {
    struct Panel {
        const char* name;
        ZTCreateNamedPanelController* panel;
    };
    // Both panels share the base class ZTCreateNamedPanelController, so the same steps must hold
    // for each. They are used without being opened first.
    for (const Panel& p : {Panel{"category", &sheet_->createCategoryController},
                           Panel{"subcategory", &sheet_->createSubcategoryController}}) {
        SCOPED_TRACE(p.name);
        auto& panel = *p.panel;
        ASSERT_TRUE(panel.niceNameField.userEdit(std::string(30, 'n')));
        EXPECT_EQ(panel.niceNameCounter.text(), "0");
        // A full nice name is not enough: Create waits for the name, and a single character there
        // will do.
        EXPECT_FALSE(panel.createButton.enabled());
        ASSERT_TRUE(panel.niceNameField.userEdit(""));
        EXPECT_EQ(panel.niceNameCounter.text(), "30");
        // An empty nice name is left out of the options altogether, not sent as an empty string.
        EXPECT_EQ(panel.options(), nlohmann::json::object());
        ASSERT_TRUE(panel.nameField.userEdit("x"));
        EXPECT_TRUE(panel.createButton.enabled());
        ASSERT_TRUE(panel.nameField.userEdit(""));
        EXPECT_FALSE(panel.createButton.enabled());
        // Only the length is checked; no capital is asked for.
        EXPECT_TRUE(panel.controlIsValidObject(panel.niceNameField, "lower"));
        EXPECT_TRUE(panel.controlIsValidObject(panel.niceNameField, std::string(30, 'a')));
        EXPECT_FALSE(panel.controlIsValidObject(panel.niceNameField, std::string(31, 'a')));
        // The limit of 30 belongs to the nice name; a name of 40 characters passes.
        EXPECT_TRUE(panel.controlIsValidObject(panel.nameField, std::string(40, 'a')));
        EXPECT_TRUE(panel.controlTextShouldEndEditing());
    }
}

TEST_F(CreatePanels, ANewSubcategoryIsFiledUnderTheSelectedCategoryAndSelected) {
    ASSERT_TRUE(sheet_->addSubcategoryButton.performClick());
    auto& panel = sheet_->createSubcategoryController;
    // The parent was taken from the sheet's selected category when the panel opened, and its id 3
    // is what the service stores below.
    EXPECT_EQ(panel.categoryValue.text(), "Family");
    ASSERT_TRUE(panel.nameField.userEdit("Birthdays"));
    create(panel);
    ASSERT_TRUE(alerts().empty()) << alerts()[0].messageText;
    auto made = inState("subcategories", "Birthdays");
    ASSERT_TRUE(made.is_object());
    EXPECT_EQ(made["CategoryID"], 3);
    EXPECT_EQ(sheet_->mainView.currentPanel(), kContentView);
    EXPECT_EQ(selectedTitle(sheet_->subCategoryPopup), "Birthdays");
    ASSERT_TRUE(sheet_->subCategory());
    EXPECT_EQ(sheet_->subCategory()->subCategoryId(), made["id"]);
    // The new subcategory is selected in earnest, not just shown: a gallery made now would be
    // filed under it.
    EXPECT_EQ(sheet_->albumOptions()["SubCategoryID"], made["id"]);

    // The same parent again leaves the panel as it is.
    panel.categoryValue.setText("edited");
    panel.setCategory(sheet_->category());
    EXPECT_EQ(panel.categoryValue.text(), "edited");
}

TEST_F(CreatePanels, SharegroupPasswordSettingsFollowTheCheckbox) {
    auto& panel = sheet_->createSharegroupController;
    struct Case {
        const char* name;
        bool passworded;
        const char* password;
        const char* retyped;
        const char* hint;
        bool valid;
        nlohmann::json expected;
    };
    // With the box off, the differing passwords and the hint are neither checked nor sent. With it
    // on, the password must be non-empty and match. options() does not validate: the third case
    // still carries Password although isValid() is false. Empty values are left out, so the last
    // case sends AccessPassworded alone.
    const Case cases[] = {
        {"box off, password fields ignored",
         false,
         "pw",
         "other",
         "hint",
         true,
         {{"Description", "Ours"}}},
        {"box on, password and hint",
         true,
         "pw",
         "pw",
         "hint",
         true,
         {{"Description", "Ours"},
          {"AccessPassworded", "true"},
          {"Password", "pw"},
          {"PasswordHint", "hint"}}},
        {"box on, retyped differently",
         true,
         "pw",
         "pv",
         "",
         false,
         {{"Description", "Ours"}, {"AccessPassworded", "true"}, {"Password", "pw"}}},
        {"box on, no password",
         true,
         "",
         "",
         "",
         false,
         {{"Description", "Ours"}, {"AccessPassworded", "true"}}},
    };
    // The name is needed for a valid panel, but it does not appear in the expected options; the
    // description does.
    ASSERT_TRUE(panel.nameField.userEdit("Friends"));
    ASSERT_TRUE(panel.descriptionField.userEdit("Ours"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Setting the box directly needs the change handler called by hand, which switches the
        // three password fields on or off. The texts are filled in afterwards and judged together.
        panel.passwordedCheckbox.setOn(c.passworded);
        panel.passwordedChanged();
        EXPECT_EQ(panel.passwordField.enabled(), c.passworded);
        EXPECT_EQ(panel.retypePasswordField.enabled(), c.passworded);
        EXPECT_EQ(panel.passwordHintField.enabled(), c.passworded);
        panel.passwordField.setText(c.password);
        panel.retypePasswordField.setText(c.retyped);
        panel.passwordHintField.setText(c.hint);
        panel.controlTextDidChange();
        EXPECT_EQ(panel.isValid(), c.valid);
        EXPECT_EQ(panel.createButton.enabled(), c.valid);
        EXPECT_EQ(panel.options(), c.expected);
    }
}

TEST_F(CreatePanels, ASharegroupCreatedRightAfterTheBoxIsTurnedOnIsPasswordedWithoutPassword) {
    ASSERT_TRUE(sheet_->addSharegroupButton.performClick());
    auto& panel = sheet_->createSharegroupController;
    ASSERT_TRUE(panel.nameField.userEdit("Club"));
    ASSERT_TRUE(panel.passwordedCheckbox.performClick());
    // Create is looked at again only at the next keystroke.
    EXPECT_TRUE(panel.createButton.enabled());
    create(panel);
    ASSERT_TRUE(alerts().empty()) << alerts()[0].messageText;
    auto made = inState("sharegroups", "Club");
    ASSERT_TRUE(made.is_object());
    // The option sent is AccessPassworded, while the emulator's state records it as Passworded.
    EXPECT_EQ(made["Passworded"], true);
    EXPECT_EQ(sheet_->mainView.currentPanel(), kContentView);
    EXPECT_EQ(selectedTitle(sheet_->sharegroupPopup), "Club");
    // The fixture has no sharegroups, so this menu becomes useful with the first one made.
    EXPECT_TRUE(sheet_->sharegroupPopup.enabled());
    ASSERT_TRUE(sheet_->sharegroup());
    EXPECT_EQ(sheet_->sharegroup()->sharegroupId(), made["id"]);
}

TEST_F(CreatePanels, AFailedCreateShowsItsAlertAndLeavesThePanelUsable) {
    struct Case {
        const char* method;
        const char* panelName;
        ZTCreatePanelController* panel;
        ui::EditableTextFieldModel* nameField;
        const char* list;
    };
    // The order has an effect: a created category is selected in the sheet, so by the second case
    // the parent is the new Unlucky and no longer Family. The check at the end looks for the name
    // alone and does not depend on the parent.
    const Case cases[] = {
        {"smugmug.categories.create", kCategoryView, &sheet_->createCategoryController,
         &sheet_->createCategoryController.nameField, "categories"},
        {"smugmug.subcategories.create", kSubcategoryView, &sheet_->createSubcategoryController,
         &sheet_->createSubcategoryController.nameField, "subcategories"},
        {"smugmug.sharegroups.create", kSharegroupView, &sheet_->createSharegroupController,
         &sheet_->createSharegroupController.nameField, "sharegroups"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method);
        // Alerts accumulate across the cases, so they are cleared to let each one expect exactly
        // 1.
        env_->presenter->alerts.clear();
        // Converting to std::string compares the text; two plain char pointers would be compared
        // by address.
        if (std::string(c.panelName) == kCategoryView) sheet_->createCategory();
        if (std::string(c.panelName) == kSubcategoryView) sheet_->createSubCategory();
        if (std::string(c.panelName) == kSharegroupView) sheet_->createSharegroup();
        // Typed after the panel is opened, because it is this edit that turns Create on.
        ASSERT_TRUE(c.nameField->userEdit("Unlucky"));
        ASSERT_GT(emulator_.injectFault({{"kind", "drop"}, {"match", c.method}, {"count", -1}}), 0);
        create(*c.panel);
        emulator_.clearFaults();
        ASSERT_EQ(alerts().size(), 1u);
        // After the failure the panel stays in front with its name kept and Create on, so the user
        // can try again at once.
        EXPECT_EQ(sheet_->mainView.currentPanel(), c.panelName);
        EXPECT_TRUE(c.panel->createButton.enabled());
        EXPECT_EQ(c.nameField->text(), "Unlucky");

        // The retry uses the same input. The alert count stays at 1, the main view returns and the
        // object is now on the service.
        create(*c.panel);
        EXPECT_EQ(alerts().size(), 1u);
        EXPECT_EQ(sheet_->mainView.currentPanel(), kContentView);
        EXPECT_TRUE(inState(c.list, "Unlucky").is_object());
    }
}

}  // namespace
}  // namespace trovel
