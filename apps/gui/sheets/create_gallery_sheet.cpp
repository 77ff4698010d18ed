// The create-gallery sheet's layout and bindings: the main form and its three panels.
#include "sheets/create_gallery_sheet.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "platform/format.h"
#include "platform/localize.h"

namespace trovel::gui {

namespace {

// Takes an English key, not finished text: strings marked TROVEL_N_ travel through the helpers
// below as English and are looked up here or by localized(). Handing it text that is already
// translated would look it up a second time.
QString tx(const char* english) {
    return qs(localized(english));
}

// The name is only the accessible one, so assistive tools can announce the field; the visible
// label is added by the caller. The parent owns the edit, and the returned pointer is kept just
// for access.
QLineEdit* lineEdit(QWidget* parent, ui::EditableTextFieldModel& model, const char* name) {
    auto* edit = new QLineEdit(parent);
    edit->setAccessibleName(tx(name));
    bindLineEdit(edit, model);
    return edit;
}

QToolButton* popUp(QWidget* parent, ui::PopUpModel& model, const char* name) {
    auto* button = new QToolButton(parent);
    button->setAccessibleName(tx(name));
    // A tool button stays at its hint's width by default. Expanding lets the menu fill its row,
    // and the minimum keeps it from shrinking around a short title or "None".
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    button->setMinimumWidth(220);
    // Empty while its list loads (its spinner says so) or when the list could not be had.
    bindPopUp(button, model, tx("None"));
    return button;
}

// The title arrives already translated while the name is still an English key that is translated
// here, so the two arguments cannot be swapped.
QPushButton* pushButton(QWidget* parent, ui::PushButtonModel& model, const QString& title,
                        const char* name) {
    auto* button = new QPushButton(title, parent);
    button->setAccessibleName(tx(name));
    // In a dialog a push button is auto-default and would take Return whenever it had the focus.
    // Turning that off leaves Return with the panel's Create.
    button->setAutoDefault(false);
    bindPushButton(button, model);
    return button;
}

// A form row whose field is a layout: the label is made here so its mnemonic has a buddy.
void addRow(QFormLayout* form, const char* label, QWidget* buddy, QLayout* field) {
    // The label goes into the buddy's parent, so the buddy must have been given its parent before
    // this call. Sharing that parent also means the label is turned off together with the form.
    auto* text = new QLabel(tx(label), buddy->parentWidget());
    text->setBuddy(buddy);
    form->addRow(text, field);
}

// A form row that shows while its pop-up does, and optionally a note row that shows instead.
// Showing a row shows all its widgets: the spinner then follows its model again.
class RowShownWithPopUp : public Binder {
public:
    RowShownWithPopUp(QFormLayout* form, QLayout* row, QWidget* button, ui::PopUpModel& popup,
                      QProgressBar* spinner, ui::ProgressModel& progress, QLabel* note = nullptr)
        : Binder(button, popup),
          form_(form),
          row_(row),
          note_(note),
          spinner_(spinner),
          popup_(popup),
          progress_(progress) {
        // apply() reads the members set above, so the first refresh has to wait until they are all
        // initialised.
        refresh();
    }

protected:
    void apply() override {
        // The form finds the row by its layout, so the row must have been added to the form before
        // this binder is made. The same goes for the note below.
        form_->setRowVisible(row_, !popup_.hidden());
        // Has to follow the line above. With the pop-up shown and the progress at rest, showing
        // the row also shows the spinner, and this hides it again. It is skipped for a hidden row,
        // where a running progress would otherwise bring the spinner up alone.
        if (!popup_.hidden()) spinner_->setVisible(progress_.running());
        if (note_) form_->setRowVisible(note_, popup_.hidden());
    }

private:
    QFormLayout* form_;
    QLayout* row_;
    QLabel* note_;
    QProgressBar* spinner_;
    ui::PopUpModel& popup_;
    ui::ProgressModel& progress_;
};

// The counter of a nice name's characters left, kept to the right of its field.
QHBoxLayout* withCounter(QLineEdit* edit, QLabel*& counter, ui::TextFieldModel& model) {
    auto* row = new QHBoxLayout;
    counter = new QLabel(edit->parentWidget());
    counter->setAccessibleName(tx("Characters left in the nice name"));
    counter->setToolTip(tx("Characters left"));
    // Reserves room for three digits, so the field beside it keeps its width when the count drops
    // from, say, 10 to 9.
    counter->setMinimumWidth(counter->fontMetrics().horizontalAdvance(QStringLiteral("000")));
    counter->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    bindLabel(counter, model);
    row->addWidget(edit, 1);
    row->addWidget(counter);
    return row;
}

// A panel's bottom row: its spinner, then Cancel and Create in the desktop's order.
QHBoxLayout* panelButtons(QWidget* page, ui::ProgressModel& progress, ui::PushButtonModel& cancel,
                          ui::PushButtonModel& create, QProgressBar*& spinner,
                          QPushButton*& cancelButton, QPushButton*& createButton,
                          const char* what) {
    // Fills the three references for the caller's struct and returns a row that still has to be
    // added to the page. The noun in what is an English key: it is translated here and put into
    // translated sentences, as "category" is to give "Create the category".
    auto* row = new QHBoxLayout;
    spinner =
        makeSpinner(page, progress, qs(format(localized("Creating the %@"), localized(what))));
    // The button box places its buttons by role and not by the order they are added, which is what
    // gives the desktop's own order.
    auto* box = new QDialogButtonBox(page);
    cancelButton = box->addButton(tx("Cancel"), QDialogButtonBox::RejectRole);
    cancelButton->setAccessibleName(tx("Back to the gallery"));
    cancelButton->setAutoDefault(false);
    bindPushButton(cancelButton, cancel);
    createButton = box->addButton(tx("Create"), QDialogButtonBox::AcceptRole);
    createButton->setAccessibleName(qs(format(localized("Create the %@"), localized(what))));
    createButton->setDefault(true);
    bindPushButton(createButton, create);
    row->addWidget(spinner);
    row->addWidget(box, 1);
    return row;
}

}  // namespace

CreateGallerySheet::CreateGallerySheet(std::shared_ptr<ZTCreateGallerySheetController> controller,
                                       QWidget* parent)
    : SheetDialog(parent), controller_(std::move(controller)) {
    setObjectName(QStringLiteral("CreateGallerySheet"));
    setWindowTitle(tx("New Gallery"));
    setAccessibleName(windowTitle());
    auto* root = new QVBoxLayout(this);
    // Must exist before any page is built, because the build methods make their pages as its
    // children.
    stack_ = new QStackedWidget(this);
    root->addWidget(stack_);
    auto& c = *controller_;
    pages_[kContentView] = buildMain();
    pages_[kCategoryView] =
        buildNamed(c.createCategoryController, category_, nullptr, TROVEL_N_("New category"));
    // Passing the category's model is what makes this the subcategory panel: buildNamed() then
    // adds the parent's row and words the buttons for a subcategory.
    pages_[kSubcategoryView] =
        buildNamed(c.createSubcategoryController, subcategory_,
                   &c.createSubcategoryController.categoryValue, TROVEL_N_("New subcategory"));
    pages_[kSharegroupView] = buildSharegroup();
    // The main form goes in first, and a stack makes its first page the current one. Every name in
    // this list needs a page built above, since the lookup would otherwise insert a null one.
    for (const char* name : {kContentView, kCategoryView, kSubcategoryView, kSharegroupView})
        stack_->addWidget(pages_[name]);
    bindPanels(stack_, c.mainView, pages_);
    // A dialog has one default button: the last made default takes it from the others, which
    // left Return with a hidden panel's Create. The panel that shows gives it its own.
    auto defaultFor = [this](int index) {
        // Whatever is not one of the first three pages is taken for the sharegroup's, so a further
        // panel needs its own case here as well as in the dismiss action below.
        QWidget* page = stack_->widget(index);
        QPushButton* create = page == pages_[kContentView]       ? main_.create
                              : page == pages_[kCategoryView]    ? category_.create
                              : page == pages_[kSubcategoryView] ? subcategory_.create
                                                                 : sharegroup_.create;
        if (create) create->setDefault(true);
    };
    connect(stack_, &QStackedWidget::currentChanged, this, defaultFor);
    // The first page became current before the connection was made, so no signal reports it.
    // Without this call the sharegroup's Create, built last, would still be the default while the
    // main form shows.
    defaultFor(stack_->currentIndex());
    // Escape is the Cancel of the panel that shows: a panel goes back, the sheet closes.
    setDismissAction([this] {
        // The panel is looked up when the sheet is dismissed, not when the action is set, so one
        // action serves all the panels. Going through the model's performClick() takes the same
        // path as a click on that Cancel.
        auto& m = *controller_;
        const std::string& panel = m.mainView.currentPanel();
        if (panel == kCategoryView)
            m.createCategoryController.cancelButton.performClick();
        else if (panel == kSubcategoryView)
            m.createSubcategoryController.cancelButton.performClick();
        else if (panel == kSharegroupView)
            m.createSharegroupController.cancelButton.performClick();
        else
            m.cancelButton.performClick();
    });
    // Bound last because the sheet shows while its model does: the pages, the default button and
    // the dismiss action have to be in place by then.
    bindSheet(this, c.theSheet);
}

QWidget* CreateGallerySheet::page(const std::string& panel) const {
    // An unknown name gives null. The lookup uses find() since indexing would add an empty entry,
    // which a const method cannot do.
    auto found = pages_.find(panel);
    return found == pages_.end() ? nullptr : found->second;
}

QWidget* CreateGallerySheet::buildMain() {
    auto& c = *controller_;
    // Filled in as the controls are made. Tab follows the order of creation, so moving a block
    // here also changes the order in which the keyboard reaches its controls.
    auto& m = main_;
    auto* page = new QWidget(stack_);
    page->setObjectName(QString::fromUtf8(kContentView));
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    // The form turns off while the gallery is being made.
    auto* formWidget = new QWidget(page);
    auto* form = new QFormLayout(formWidget);
    form->setContentsMargins(0, 0, 0, 0);
    // Some desktop styles keep fields at their preferred width; this makes them fill the sheet on
    // all of them.
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    layout->addWidget(formWidget);

    m.title = lineEdit(formWidget, c.titleField, TROVEL_N_("Gallery title"));
    m.title->setPlaceholderText(tx("Starts with a capital letter"));
    form->addRow(tx("&Title:"), m.title);
    m.niceName = lineEdit(formWidget, c.niceNameField, TROVEL_N_("Nice name"));
    m.niceName->setPlaceholderText(tx("Optional: letters, digits and -"));
    addRow(form, TROVEL_N_("&Nice name:"), m.niceName,
           withCounter(m.niceName, m.counter, c.niceNameCounter));
    auto* address = new QLineEdit(formWidget);
    address->setAccessibleName(tx("Address of the gallery"));
    address->setFrame(false);
    // Tab passes over the address, as there is nothing to type, but a click still gives it the
    // focus so the text can be selected and copied.
    address->setFocusPolicy(Qt::ClickFocus);
    address->setMinimumWidth(420);
    bindReadOnlyField(address, c.urlField);
    form->addRow(tx("Address:"), address);
    m.address = address;

    // Builds one menu row and fills in the button and spinner. The last three arguments belong
    // together: with a null add no New button is made and the other two are not read, otherwise
    // addModel must be set. The row is returned so that it can be padded or hidden later.
    auto menuRow = [&](const char* label, QToolButton*& button, ui::PopUpModel& popup,
                       QProgressBar*& spinner, ui::ProgressModel& progress, const char* name,
                       QPushButton** add, ui::PushButtonModel* addModel, const char* addName) {
        auto* row = new QHBoxLayout;
        button = popUp(formWidget, popup, name);
        spinner = makeSpinner(formWidget, progress,
                              qs(format(localized("Loading the %@"), localized(name))));
        row->addWidget(button, 1);
        row->addWidget(spinner);
        if (add) {
            *add = pushButton(formWidget, *addModel, tx("New\u2026"), addName);
            row->addWidget(*add);
        }
        addRow(form, label, button, row);
        return row;
    };
    // The letters after & are the keyboard shortcuts and differ across the form (T, N, A, U, H, M,
    // S, P, R). A new label needs a free one, or the key would only move between the two fields.
    menuRow(TROVEL_N_("C&ategory:"), m.category, c.categoryPopup, m.categorySpinner,
            c.categoryProgress, TROVEL_N_("category"), &m.newCategory, &c.addCategoryButton,
            TROVEL_N_("New category"));
    menuRow(TROVEL_N_("S&ubcategory:"), m.subcategory, c.subCategoryPopup, m.subcategorySpinner,
            c.subCategoryProgress, TROVEL_N_("subcategory"), &m.newSubcategory,
            &c.addSubcategoryButton, TROVEL_N_("New subcategory"));
    auto* themeRow = menuRow(TROVEL_N_("T&heme:"), m.theme, c.themePopup, m.themeSpinner,
                             c.themeProgress, TROVEL_N_("theme"), nullptr, nullptr, nullptr);
    auto* templateRow =
        menuRow(TROVEL_N_("Te&mplate:"), m.albumTemplate, c.templatePopup, m.templateSpinner,
                c.templateProgress, TROVEL_N_("template"), nullptr, nullptr, nullptr);
    auto* sharegroupRow =
        menuRow(TROVEL_N_("&Sharegroup:"), m.sharegroup, c.sharegroupPopup, m.sharegroupSpinner,
                c.sharegroupProgress, TROVEL_N_("sharegroup"), &m.newSharegroup,
                &c.addSharegroupButton, TROVEL_N_("New sharegroup"));
    // The buttons that make a new object are as wide as each other, so the menus line up.
    int wide = 0;
    for (auto* b : {m.newCategory, m.newSubcategory, m.newSharegroup})
        wide = std::max(wide, b->sizeHint().width());
    for (auto* b : {m.newCategory, m.newSubcategory, m.newSharegroup}) b->setFixedWidth(wide);
    // These two rows have no New button, so they get blank room for one and for the gap before it:
    // with buttons 90 wide and a spacing of 6, that is 96.
    for (auto* row : {themeRow, templateRow}) row->addSpacing(wide + row->spacing());
    m.sharegroupsAndThemesNote = new QLabel(formWidget);
    m.sharegroupsAndThemesNote->setWordWrap(true);
    m.sharegroupsAndThemesNote->setAccessibleName(tx("Why there are no themes or sharegroups"));
    bindLabel(m.sharegroupsAndThemesNote, c.sharegroupsAndThemesNote);
    form->addRow(QString(), m.sharegroupsAndThemesNote);
    new RowShownWithPopUp(form, themeRow, m.theme, c.themePopup, m.themeSpinner, c.themeProgress);
    // Only this binder gets the note, so the sharegroup pop-up alone decides whether it shows; the
    // theme row's binder leaves it alone. Both come after the rows and the note are in the form,
    // because they look them up at once.
    new RowShownWithPopUp(form, sharegroupRow, m.sharegroup, c.sharegroupPopup, m.sharegroupSpinner,
                          c.sharegroupProgress, m.sharegroupsAndThemesNote);

    // Both pairs of radio buttons share one parent, within which Qt by itself lets just one be
    // checked. Keeping them as two separate choices rests on bindMatrix(), called once for each
    // pair. The order in its list is the order of the matrix's cells.
    auto radioRow = [&](const char* label, QRadioButton*& first, const char* firstTitle,
                        QRadioButton*& second, const char* secondTitle, ui::MatrixModel& matrix) {
        auto* row = new QHBoxLayout;
        first = new QRadioButton(tx(firstTitle), formWidget);
        second = new QRadioButton(tx(secondTitle), formWidget);
        row->addWidget(first);
        row->addWidget(second);
        row->addStretch(1);
        bindMatrix({first, second}, matrix);
        addRow(form, label, first, row);
    };
    radioRow(TROVEL_N_("Thumbnails:"), m.square, TROVEL_N_("Square"), m.serviceThumbs,
             TROVEL_N_("As SmugMug makes them"), c.thumbnailsMatrix);
    radioRow(TROVEL_N_("Visibility:"), m.publicGallery, TROVEL_N_("Public"), m.privateGallery,
             TROVEL_N_("Private"), c.privacyMatrix);
    // The check box and the two password fields are not connected to each other here. Each follows
    // its own model, so a link between them has to be made through the models.
    m.lock = new QCheckBox(tx("Protect with a password"), formWidget);
    m.lock->setAccessibleName(tx("Protect the gallery with a password"));
    bindCheckbox(m.lock, c.lockCheckbox);
    form->addRow(QString(), m.lock);
    m.password = lineEdit(formWidget, c.passwordField, TROVEL_N_("Password"));
    form->addRow(tx("&Password:"), m.password);
    m.retypePassword =
        lineEdit(formWidget, c.retypePasswordField, TROVEL_N_("Retype the password"));
    form->addRow(tx("&Retype:"), m.retypePassword);
    bindBusy(formWidget, c.progress);

    auto* bottom = new QHBoxLayout;
    // The spinner and the buttons are children of the page and not of the form widget, so
    // bindBusy() above does not turn them off: Cancel's state while the gallery is being made
    // comes from its own model.
    m.spinner = makeSpinner(page, c.progress, tx("Creating the gallery"));
    auto* box = new QDialogButtonBox(page);
    m.cancel = box->addButton(tx("Cancel"), QDialogButtonBox::RejectRole);
    m.cancel->setAccessibleName(tx("Cancel the new gallery"));
    m.cancel->setAutoDefault(false);
    bindPushButton(m.cancel, c.cancelButton);
    m.create = box->addButton(tx("Create"), QDialogButtonBox::AcceptRole);
    m.create->setAccessibleName(tx("Create the gallery"));
    m.create->setDefault(true);
    bindPushButton(m.create, c.createButton);
    bottom->addWidget(m.spinner);
    bottom->addWidget(box, 1);
    layout->addLayout(bottom);
    return page;
}

// Serves both the category and the subcategory panel. A null parent means a category: no parent
// row, out.category left null, and "category" as the noun on the buttons.
QWidget* CreateGallerySheet::buildNamed(ZTCreateNamedPanelController& panel, Named& out,
                                        ui::TextFieldModel* parent, const char* heading) {
    auto* page = new QWidget(stack_);
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    // The heading is shown as rich text, so a translation holding & or < must be escaped or it
    // would be read as markup: "A & B" becomes "A &amp; B" inside the bold tags.
    auto* title = new QLabel(QStringLiteral("<b>%1</b>").arg(tx(heading).toHtmlEscaped()), page);
    layout->addWidget(title);
    auto* formWidget = new QWidget(page);
    auto* form = new QFormLayout(formWidget);
    form->setContentsMargins(0, 0, 0, 0);
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    layout->addWidget(formWidget);
    out.category = nullptr;
    if (parent) {
        out.category = new QLabel(formWidget);
        out.category->setAccessibleName(tx("Category of the new subcategory"));
        bindLabel(out.category, *parent);
        form->addRow(tx("Category:"), out.category);
    }
    out.name = lineEdit(formWidget, panel.nameField, TROVEL_N_("Name"));
    out.name->setMinimumWidth(320);
    form->addRow(tx("&Name:"), out.name);
    out.niceName = lineEdit(formWidget, panel.niceNameField, TROVEL_N_("Nice name"));
    out.niceName->setPlaceholderText(tx("Optional: letters, digits and -"));
    addRow(form, TROVEL_N_("N&ice name:"), out.niceName,
           withCounter(out.niceName, out.counter, panel.niceNameCounter));
    bindBusy(formWidget, panel.progress);
    // Takes up spare height, so the form stays at the top and the buttons at the bottom when the
    // stack is taller than this page needs.
    layout->addStretch(1);
    const char* what = parent ? TROVEL_N_("subcategory") : TROVEL_N_("category");
    layout->addLayout(panelButtons(page, panel.progress, panel.cancelButton, panel.createButton,
                                   out.spinner, out.cancel, out.create, what));
    return page;
}

// Built apart from buildNamed() because this panel has a description, password fields and a hint,
// and no nice name with its counter.
QWidget* CreateGallerySheet::buildSharegroup() {
    auto& panel = controller_->createSharegroupController;
    auto& out = sharegroup_;
    auto* page = new QWidget(stack_);
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(
        new QLabel(QStringLiteral("<b>%1</b>").arg(tx("New sharegroup").toHtmlEscaped()), page));
    auto* formWidget = new QWidget(page);
    auto* form = new QFormLayout(formWidget);
    form->setContentsMargins(0, 0, 0, 0);
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    layout->addWidget(formWidget);
    out.name = lineEdit(formWidget, panel.nameField, TROVEL_N_("Name"));
    out.name->setMinimumWidth(320);
    form->addRow(tx("&Name:"), out.name);
    out.description = lineEdit(formWidget, panel.descriptionField, TROVEL_N_("Description"));
    form->addRow(tx("&Description:"), out.description);
    out.passworded = new QCheckBox(tx("Protect with a password"), formWidget);
    out.passworded->setAccessibleName(tx("Protect the sharegroup with a password"));
    bindCheckbox(out.passworded, panel.passwordedCheckbox);
    form->addRow(QString(), out.passworded);
    out.password = lineEdit(formWidget, panel.passwordField, TROVEL_N_("Password"));
    form->addRow(tx("&Password:"), out.password);
    out.retypePassword =
        lineEdit(formWidget, panel.retypePasswordField, TROVEL_N_("Retype the password"));
    form->addRow(tx("&Retype:"), out.retypePassword);
    out.hint = lineEdit(formWidget, panel.passwordHintField, TROVEL_N_("Password hint"));
    form->addRow(tx("&Hint:"), out.hint);
    bindBusy(formWidget, panel.progress);
    layout->addStretch(1);
    // Sets out.create, which the constructor's default-button code reads, so the page has to be
    // built before that code first runs.
    layout->addLayout(panelButtons(page, panel.progress, panel.cancelButton, panel.createButton,
                                   out.spinner, out.cancel, out.create, TROVEL_N_("sharegroup")));
    return page;
}

}  // namespace trovel::gui
