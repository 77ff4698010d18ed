// The preferences sheet's tabs, layout and bindings.
#include "sheets/preferences_sheet.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTextBrowser>
#include <QToolButton>
#include <QVBoxLayout>

#include "platform/format.h"
#include "platform/localize.h"

namespace trovel::gui {

namespace {

QString tx(const char* english) {
    return qs(localized(english));
}

// Makes a check box bound to its model. The title must be passed untranslated, and its translation
// serves as both the visible and the accessible text. The parent owns the box, but the caller
// still has to put it into a layout.
QCheckBox* checkbox(QWidget* parent, ui::CheckboxModel& model, const char* name,
                    const char* title) {
    auto* box = new QCheckBox(tx(title), parent);
    box->setObjectName(QString::fromUtf8(name));
    box->setAccessibleName(box->text());
    bindCheckbox(box, model);
    return box;
}

// Unlike checkbox(), this uses the title only as the accessible name, so the caller supplies a
// visible label through its form row. The export size, for example, shows "Size:" beside the
// button while assistive tools get "Export size".
QToolButton* popUp(QWidget* parent, ui::PopUpModel& model, const char* name, const char* title) {
    auto* button = new QToolButton(parent);
    button->setObjectName(QString::fromUtf8(name));
    button->setAccessibleName(tx(title));
    button->setMinimumWidth(240);
    bindPopUp(button, model);
    return button;
}

// Starts a tab page: the new widget goes back through the reference and its layout is the return
// value. The tab widget is the page's first parent, so it must exist before any page is built.
QVBoxLayout* page(QWidget*& widget, QTabWidget* tabs) {
    widget = new QWidget(tabs);
    auto* layout = new QVBoxLayout(widget);
    return layout;
}

}  // namespace

// Each tab's builder reads controller_ and parents its page to tabs_, so both have to be set
// before the first builder runs. The builders only create and bind controls, and what a control
// shows or changes belongs to the controller's models.
PreferencesSheet::PreferencesSheet(std::shared_ptr<ZTTroveliPhotoPreferencesController> controller,
                                   QWidget* parent)
    : SheetDialog(parent), controller_(std::move(controller)) {
    setObjectName(QStringLiteral("PreferencesSheet"));
    setWindowTitle(tx("Preferences"));
    setAccessibleName(windowTitle());
    auto* root = new QVBoxLayout(this);
    tabs_ = new QTabWidget(this);
    // Every tab shows, in every language: the sheet is as wide as its tabs' titles need (German's
    // "Konto" and "Über" hid behind scroll arrows in a fixed width).
    tabs_->setUsesScrollButtons(false);
    // The order of these calls is the order of the tabs on screen.
    tabs_->addTab(general(), tx("General"));
    tabs_->addTab(exporting(), tx("Export"));
    tabs_->addTab(captions(), tx("Captions and titles"));
    tabs_->addTab(keywords(), tx("Keywords"));
    tabs_->addTab(account(), tx("Account"));
    tabs_->addTab(about(), tx("About"));
    root->addWidget(tabs_);
    auto* box = new QDialogButtonBox(this);
    done_ = box->addButton(tx("Done"), QDialogButtonBox::AcceptRole);
    done_->setAccessibleName(tx("Close the preferences"));
    // Return presses Done. The other push buttons in this sheet turn auto-default off so that they
    // do not take over this role when they get the focus.
    done_->setDefault(true);
    bindPushButton(done_, controller_->doneButton);
    root->addWidget(box);
    // Every change is stored as it is made; closing the sheet by any means is Done.
    setDismissAction([this] { controller_->doneButton.performClick(); });
    bindSheet(this, controller_->theSheet);
    // Width and height are compared separately, so a layout asking for 700 by 300 opens at 700 by
    // 440. The larger value wins in each direction, which keeps wide translated tab titles from
    // being cut by the fixed size.
    resize(sizeHint().expandedTo(QSize(560, 440)));
}

// Builds the General tab: the everyday switches first, then a framed group for updates with its
// own button.
QWidget* PreferencesSheet::general() {
    auto& c = *controller_;
    // Left unset until page() assigns it through its reference parameter, so nothing may use it
    // before that call. The other builders follow the same pattern.
    QWidget* w;
    auto* layout = page(w, tabs_);
    layout->addWidget(checkbox(w, c.autoLogin, "autoLogin", TROVEL_N_("Log in automatically")));
    layout->addWidget(checkbox(w, c.hierarchicalGalleries, "hierarchicalGalleries",
                               TROVEL_N_("Show galleries by category and subcategory")));
    layout->addWidget(checkbox(w, c.openSmugMug, "openSmugMug",
                               TROVEL_N_("Open the gallery on SmugMug after an export")));
    layout->addWidget(
        checkbox(w, c.errorsOnly, "errorsOnly", TROVEL_N_("Show desktop notices only for errors")));
    // Kept, hidden by the controller: the program does not offer them.
    layout->addWidget(
        checkbox(w, c.setLatLong, "setLatLong", TROVEL_N_("Set the location on upload")));
    auto* updates = new QGroupBox(tx("Updates"), w);
    auto* u = new QVBoxLayout(updates);
    u->addWidget(checkbox(updates, c.autoUpdate, "autoUpdate",
                          TROVEL_N_("Check for updates automatically")));
    u->addWidget(checkbox(updates, c.wantsBetas, "wantsBetas", TROVEL_N_("Include beta versions")));
    auto* row = new QHBoxLayout;
    auto* check = new QPushButton(updates);
    check->setObjectName(QStringLiteral("checkNowButton"));
    check->setAccessibleName(tx("Check for updates now"));
    // An auto-default button becomes the default while it has the focus, which would take Return
    // away from Done.
    check->setAutoDefault(false);
    bindPushButton(check, c.checkNowButton);
    row->addWidget(check);
    // The stretch takes the rest of the row, so the button keeps its natural width at the left.
    row->addStretch(1);
    u->addLayout(row);
    layout->addWidget(updates);
    // Takes up the spare height, so the controls stay together at the top when the sheet is taller
    // than they need.
    layout->addStretch(1);
    return w;
}

// Builds the Export tab as a form of labelled choices, followed by a pair of radio buttons.
QWidget* PreferencesSheet::exporting() {
    auto& c = *controller_;
    QWidget* w;
    auto* layout = page(w, tabs_);
    auto* form = new QFormLayout;
    form->addRow(tx("Size:"), popUp(w, c.exportSize, "exportSize", TROVEL_N_("Export size")));
    form->addRow(tx("Quality:"),
                 popUp(w, c.exportQuality, "exportQuality", TROVEL_N_("Export quality")));
    // The empty label puts the check box in the field column, in line with the pop-ups above it.
    form->addRow(QString(), checkbox(w, c.exportMetaData, "exportMetaData",
                                     TROVEL_N_("Write the metadata into the exported files")));
    form->addRow(QString(), checkbox(w, c.resizeImages, "resizeImages",
                                     TROVEL_N_("Make photos too large for SmugMug smaller")));
    form->addRow(tx("A photo uploaded before:"),
                 popUp(w, c.updateMethod, "updateMethod", TROVEL_N_("What a replacement updates")));
    layout->addLayout(form);
    // Kept, hidden by the controller.
    auto* replace = new QRadioButton(tx("Replace photos uploaded before"), w);
    auto* duplicate = new QRadioButton(tx("Upload them again as new photos"), w);
    // Both radio buttons share one model, so the first alone carries its name, and a lookup by
    // that name finds this button and not the pair.
    replace->setObjectName(QStringLiteral("replaceOrReload"));
    bindMatrix({replace, duplicate}, c.replaceOrReload);
    layout->addWidget(replace);
    layout->addWidget(duplicate);
    layout->addStretch(1);
    return w;
}

// Builds two groups whose model names are easy to mix up. useTitleButton decides whether the title
// goes into the caption, while setTitleButton decides whether uploaded photos get a title at all.
// The useTitle... models under the second group choose what that title is made of.
QWidget* PreferencesSheet::captions() {
    auto& c = *controller_;
    QWidget* w;
    auto* layout = page(w, tabs_);
    auto* caption = new QGroupBox(tx("A photo's caption is made of"), w);
    auto* cl = new QVBoxLayout(caption);
    cl->addWidget(checkbox(caption, c.useTitleButton, "useTitleButton", TROVEL_N_("Its title")));
    cl->addWidget(checkbox(caption, c.useDescriptionButton, "useDescriptionButton",
                           TROVEL_N_("Its description")));
    layout->addWidget(caption);
    auto* title = new QGroupBox(tx("Titles"), w);
    auto* tl = new QVBoxLayout(title);
    tl->addWidget(checkbox(title, c.setTitleButton, "setTitleButton",
                           TROVEL_N_("Set the title of uploaded photos")));
    auto* from = new QLabel(tx("A photo's title is made of:"), title);
    tl->addWidget(from);
    auto* items = new QHBoxLayout;
    // The left margin indents the three sources under the label they belong to.
    items->setContentsMargins(16, 0, 0, 0);
    items->addWidget(
        checkbox(title, c.useTitleHeadline, "useTitleHeadline", TROVEL_N_("Its IPTC headline")));
    items->addWidget(
        checkbox(title, c.useTitleCaption, "useTitleCaption", TROVEL_N_("Its IPTC caption")));
    items->addWidget(
        checkbox(title, c.useTitleVersionName, "useTitleVersionName", TROVEL_N_("Its name")));
    items->addStretch(1);
    tl->addLayout(items);
    layout->addWidget(title);
    // The host's own caption items (title, description) stand in for the generic three
    // (useHeadline, useCaption, useVersionName), which this sheet does not show.
    layout->addStretch(1);
    return w;
}

// Builds the Keywords tab: two editable lists side by side, made by the same lambda, with a note
// below on when they are saved.
QWidget* PreferencesSheet::keywords() {
    auto& c = *controller_;
    QWidget* w;
    auto* layout = page(w, tabs_);
    auto* row = new QHBoxLayout;
    // Builds one list with its Add and Remove buttons and appends it to the shared row. It runs
    // only while this method does, so it may capture the locals by reference. The click handlers
    // inside live longer and must capture nothing but the model, which belongs to the controller
    // the sheet holds.
    auto table = [&](ui::TableModel<ZTStringWrapper>& model, const char* name,
                     const char* heading) {
        auto* group = new QGroupBox(tx(heading), w);
        auto* g = new QVBoxLayout(group);
        auto* view = new QListView(group);
        view->setObjectName(QString::fromUtf8(name));
        view->setAccessibleName(tx(heading));
        new KeywordTableAdapter(view, model);
        g->addWidget(view, 1);
        auto* buttons = new QHBoxLayout;
        auto* add = new QPushButton(tx("Add"), group);
        // The button names are derived from the list's name: includedTagsController gives
        // includedTagsControllerAdd and includedTagsControllerRemove. Renaming a list therefore
        // renames its buttons for any lookup by object name.
        add->setObjectName(QString::fromUtf8(name) + QStringLiteral("Add"));
        // Both lists have a button reading "Add", so the accessible name includes the heading to
        // tell them apart, as in "Add to Keywords always added".
        add->setAccessibleName(qs(format(localized("Add to %@"), localized(heading))));
        add->setAutoDefault(false);
        auto* remove = new QPushButton(tx("Remove"), group);
        remove->setObjectName(QString::fromUtf8(name) + QStringLiteral("Remove"));
        remove->setAccessibleName(qs(format(localized("Remove from %@"), localized(heading))));
        remove->setAutoDefault(false);
        connect(add, &QPushButton::clicked, this, [&model] { model.add(); });
        connect(remove, &QPushButton::clicked, this, [&model] { model.remove(); });
        buttons->addWidget(add);
        buttons->addWidget(remove);
        buttons->addStretch(1);
        g->addLayout(buttons);
        row->addWidget(group);
    };
    table(c.includedTagsController, "includedTagsController", TROVEL_N_("Keywords always added"));
    table(c.excludedTagsController, "excludedTagsController", TROVEL_N_("Keywords never uploaded"));
    // The lists take the spare height themselves, so this page needs no stretch at its end.
    layout->addLayout(row, 1);
    auto* note = new QLabel(tx("The keyword lists are saved when you press Done."), w);
    note->setWordWrap(true);
    // Disabling the label only gives it the muted look of a side note, as there is nothing in it
    // to operate.
    note->setEnabled(false);
    layout->addWidget(note);
    return w;
}

// Builds the Account tab: account details as read-only labels, then the one setting the user can
// change here, the choice of API.
QWidget* PreferencesSheet::account() {
    auto& c = *controller_;
    QWidget* w;
    auto* layout = page(w, tabs_);
    auto* form = new QFormLayout;
    // Adds one read-only row. The same label text serves as the row's title and as the value's
    // accessible name, and the rows appear in the order of the calls.
    auto field = [&](ui::TextFieldModel& model, const char* name, const char* label) {
        auto* value = new QLabel(w);
        value->setObjectName(QString::fromUtf8(name));
        value->setAccessibleName(tx(label));
        // The values cannot be edited, but they can be selected and copied.
        value->setTextInteractionFlags(Qt::TextSelectableByMouse);
        bindLabel(value, model);
        form->addRow(tx(label), value);
    };
    field(c.displayNameField, "displayNameField", TROVEL_N_("Name:"));
    field(c.nickNameField, "nickNameField", TROVEL_N_("Nickname:"));
    field(c.accountTypeField, "accountTypeField", TROVEL_N_("Account type:"));
    field(c.accountStatusField, "accountStatusField", TROVEL_N_("Status:"));
    field(c.fileLimitField, "fileLimitField", TROVEL_N_("Largest file:"));
    field(c.smugVaultField, "smugVaultField", TROVEL_N_("SmugVault:"));
    form->addRow(
        tx(TROVEL_N_("SmugMug API:")),
        popUp(w, c.serviceAPI, "serviceAPI", TROVEL_N_("Which SmugMug API Trovel speaks")));
    layout->addLayout(form);
    layout->addStretch(1);
    return w;
}

// Builds the About tab from a single text browser. It scrolls its own content and fills the page,
// so no stretch follows it.
QWidget* PreferencesSheet::about() {
    auto& c = *controller_;
    QWidget* w;
    auto* layout = page(w, tabs_);
    auto* text = new QTextBrowser(w);
    text->setObjectName(QStringLiteral("aboutField"));
    text->setAccessibleName(tx("About Trovel"));
    // Without a frame the text looks like part of the page and not like an input box.
    text->setFrameShape(QFrame::NoFrame);
    bindRichText(text, c.aboutField);
    layout->addWidget(text);
    return w;
}

}  // namespace trovel::gui
