// The sheets' binders.
#include "sheet_binders.h"

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QGraphicsOpacityEffect>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPointer>
#include <QProgressBar>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QStyle>
#include <QTextBrowser>
#include <QTimer>

namespace trovel::gui {

// Window modality blocks the parent window and the windows around it, while other top-level
// windows of the application stay usable.
SheetDialog::SheetDialog(QWidget* parent) : QDialog(parent) {
    setWindowModality(Qt::WindowModal);
}

// With dismiss_ set, the callback decides and nothing closes here; the dialog stays up until end()
// is called. Without one, QDialog::reject() ends it with the Rejected code.
void SheetDialog::reject() {
    if (dismiss_)
        dismiss_();
    else
        QDialog::reject();
}

void SheetDialog::closeEvent(QCloseEvent* event) {
    // Only the controller closes a sheet; the close box asks it as Escape does.
    if (ending_) {
        QDialog::closeEvent(event);
        return;
    }
    // A close event starts out accepted, so it has to be ignored or the window would go whatever
    // the callback decides.
    event->ignore();
    reject();
}

// ending_ stays set for the whole of done(), so a close event delivered meanwhile goes to QDialog
// instead of coming back as another request to dismiss.
void SheetDialog::end(int code) {
    ending_ = true;
    done(code);
    ending_ = false;
}

namespace {

// Opens and ends the dialog to match the model. The model is held by reference, here and in the
// other binders, so it must outlive its binder.
class SheetBinder : public Binder {
public:
    SheetBinder(SheetDialog* d, ui::SheetModel& m) : Binder(d, m), dialog_(d), model_(m) {
        refresh();
    }
    void apply() override {
        // Acts only when the model and the dialog's visibility disagree, so a repeated notice of
        // the same state does nothing. open() returns at once, and a model without a return code
        // ends the dialog with 0.
        if (model_.shown() && !dialog_->isVisible())
            dialog_->open();
        else if (!model_.shown() && dialog_->isVisible())
            dialog_->end(static_cast<int>(model_.returnCode().value_or(0)));
    }

private:
    SheetDialog* dialog_;
    ui::SheetModel& model_;
};

class PushButtonBinder : public Binder {
public:
    // step_ stays null when the button is not a QPushButton or is not a step; apply() then leaves
    // its default state alone.
    PushButtonBinder(QAbstractButton* b, ui::PushButtonModel& m, bool step)
        : Binder(b, m), button_(b), model_(m), step_(qobject_cast<QPushButton*>(b)) {
        if (!step) step_ = nullptr;
        QObject::connect(b, &QAbstractButton::clicked, this, [this] {
            if (!updating()) model_.performClick();
        });
        refresh();
    }
    void apply() override {
        button_->setEnabled(model_.enabled());
        button_->setVisible(!model_.hidden());
        // An empty title in the model leaves the text the widget already has.
        if (!model_.title().empty()) button_->setText(qs(model_.title()));
        // A step that is disabled or hidden gives up being the default, so Return is not tied to a
        // button that cannot be pressed. BusyBinder looks for this same default button when it
        // restores the focus.
        if (step_) step_->setDefault(model_.enabled() && !model_.hidden());
    }

private:
    QAbstractButton* button_;
    ui::PushButtonModel& model_;
    QPushButton* step_;
};

class LineEditBinder : public Binder {
public:
    LineEditBinder(QLineEdit* e, ui::EditableTextFieldModel& m)
        : Binder(e, m), edit_(e), model_(m) {
        if (m.secure()) {
            edit_->setEchoMode(QLineEdit::Password);
            // Password echo only hides the text on screen; the hints also ask input methods not to
            // predict, store or capitalise what is typed.
            edit_->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData |
                                       Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
        }
        // textEdited comes from the user's edits and not from setText(), so text written by
        // apply() is not taken for typing.
        QObject::connect(e, &QLineEdit::textEdited, this, [this](const QString& text) {
            if (updating()) return;
            // Caret and length are read before the model is asked, because restoring the text with
            // setText() moves the caret to the end.
            int caret = edit_->cursorPosition();
            int before = static_cast<int>(edit_->text().size());
            if (model_.userEdit(text.toStdString())) return;
            // Refused by the formatter: the field keeps the text it had, the caret where the
            // refused characters would have gone.
            refresh();
            // Typing x after the 1 of "12" gives "1x2", caret 2, length 3. Restoring "12" makes
            // removed 1 and the caret 1. A refused deletion makes removed negative, which moves
            // the caret forward again.
            int removed = before - static_cast<int>(edit_->text().size());
            edit_->setCursorPosition(std::max(0, caret - removed));
        });
        // Return or loss of focus ends the edit. When endEditing() gives false the field takes the
        // focus back, but only from the event loop, after the focus change in progress has
        // finished. By then the field may be deleted or hidden, hence the two checks.
        QObject::connect(e, &QLineEdit::editingFinished, this, [this] {
            if (updating() || model_.endEditing()) return;
            QTimer::singleShot(0, edit_, [edit = QPointer<QLineEdit>(edit_)] {
                if (edit && edit->isVisible()) edit->setFocus(Qt::OtherFocusReason);
            });
        });
        refresh();
    }
    void apply() override {
        QString text = qs(model_.text());
        // setText() moves the caret to the end and drops the selection and undo history, even for
        // equal text, so it is skipped when nothing differs.
        if (edit_->text() != text) edit_->setText(text);
        edit_->setEnabled(model_.enabled());
        edit_->setVisible(!model_.hidden());
        edit_->setReadOnly(!model_.editable());
    }

private:
    QLineEdit* edit_;
    ui::EditableTextFieldModel& model_;
};

class ReadOnlyFieldBinder : public Binder {
public:
    ReadOnlyFieldBinder(QLineEdit* e, ui::TextFieldModel& m) : Binder(e, m), edit_(e), model_(m) {
        edit_->setReadOnly(true);
        refresh();
    }
    void apply() override {
        edit_->setText(qs(model_.text()));
        // Setting the text leaves the caret at its end, which would scroll a long value to its
        // tail. Position 0 shows the beginning, and the tooltip carries the whole.
        edit_->setCursorPosition(0);
        edit_->setToolTip(edit_->text());
    }

private:
    QLineEdit* edit_;
    ui::TextFieldModel& model_;
};

class MarkBinder : public Binder {
public:
    MarkBinder(QLabel* l, ui::ImageViewModel& m) : Binder(l, m), label_(l), model_(m) {
        // The second theme name is the fallback for the first; a theme with neither gets a check
        // character in the label's text.
        QIcon icon = QIcon::fromTheme(QStringLiteral("emblem-ok-symbolic"),
                                      QIcon::fromTheme(QStringLiteral("object-select")));
        if (icon.isNull()) {
            label_->setText(QStringLiteral("\u2714"));
            label_->setStyleSheet(QStringLiteral("color: #2e7d32; font-weight: bold;"));
        } else {
            int side = label_->style()->pixelMetric(QStyle::PM_SmallIconSize);
            label_->setPixmap(icon.pixmap(side, side));
        }
        // The hidden mark keeps its place in the layout, so its neighbours do not shift when it
        // appears.
        QSizePolicy policy = label_->sizePolicy();
        policy.setRetainSizeWhenHidden(true);
        label_->setSizePolicy(policy);
        refresh();
    }
    void apply() override { label_->setVisible(!model_.hidden()); }

private:
    QLabel* label_;
    ui::ImageViewModel& model_;
};

// Ties radio buttons to a matrix model. The cells come row by row, and a button's id is its
// position: row * columns + column. The list must not be empty, since its first cell is handed to
// the base class.
class MatrixBinder : public Binder {
public:
    MatrixBinder(std::vector<QRadioButton*> cells, ui::MatrixModel& m)
        : Binder(cells.front(), m), cells_(std::move(cells)), model_(m) {
        group_ = new QButtonGroup(this);
        for (size_t i = 0; i < cells_.size(); ++i)
            group_->addButton(cells_[i], static_cast<int>(i));
        // idClicked answers clicks, not setChecked(), so apply() does not set it off. The group
        // has already checked the clicked cell by now, so a click the model refuses needs
        // refresh() to show the model's cell again.
        QObject::connect(group_, &QButtonGroup::idClicked, this, [this](int id) {
            if (updating()) return;
            auto cell = static_cast<size_t>(id);
            // With 3 columns, id 5 is row 1, column 2; apply() goes the other way, 1 * 3 + 2 = 5.
            if (!model_.performClick(cell / model_.columns(), cell % model_.columns())) refresh();
        });
        refresh();
    }
    void apply() override {
        std::optional<size_t> selected;
        if (model_.selectedRow() && model_.selectedColumn())
            selected = *model_.selectedRow() * model_.columns() + *model_.selectedColumn();
        // An exclusive group cannot show no cell checked: it lets go while it clears them.
        group_->setExclusive(false);
        for (size_t i = 0; i < cells_.size(); ++i) {
            // An empty selected equals no index, so a model without a selection clears every cell.
            cells_[i]->setChecked(selected == i);
            cells_[i]->setEnabled(model_.enabled());
            cells_[i]->setVisible(!model_.hidden());
        }
        group_->setExclusive(true);
    }

private:
    std::vector<QRadioButton*> cells_;
    ui::MatrixModel& model_;
    QButtonGroup* group_;
};

class RichTextBinder : public Binder {
public:
    RichTextBinder(QTextBrowser* b, ui::RichTextModel& m) : Binder(b, m), browser_(b), model_(m) {
        // External links are handed to the desktop's handler instead of being loaded into this
        // widget in place of the markup.
        browser_->setOpenExternalLinks(true);
        refresh();
    }
    void apply() override { browser_->setHtml(qs(model_.markup())); }

private:
    QTextBrowser* browser_;
    ui::RichTextModel& model_;
};

class BusyBinder : public Binder {
public:
    BusyBinder(QWidget* w, ui::ProgressModel& m) : Binder(w, m), widget_(w), model_(m) {
        refresh();
    }
    void apply() override {
        // Read before the change: only the step from disabled to enabled goes on to restore the
        // focus, so a repeated notice of an idle model moves nothing.
        bool was = widget_->isEnabled();
        widget_->setEnabled(!model_.running());
        if (was || model_.running()) return;
        // Turning the controls off took the focus from the step that was pressed: it goes to the
        // step that is next (the default button), so Space and Return go on without a mouse.
        // Queued, so the step's own state has been applied.
        QPointer<QWidget> widget(widget_);
        QMetaObject::invokeMethod(
            widget_,
            [widget] {
                // Work may have started again, or the sheet may have closed, before this queued
                // call runs.
                if (!widget || !widget->isEnabled() || !widget->isVisible()) return;
                QWidget* focus = widget->window()->focusWidget();
                // A focus that still works is left where it is, even outside this widget.
                if (focus && focus->isEnabled() && focus->isVisible()) return;
                for (auto* button : widget->findChildren<QPushButton*>())
                    if (button->isDefault() && button->isEnabled() && button->isVisible()) {
                        button->setFocus(Qt::OtherFocusReason);
                        return;
                    }
            },
            Qt::QueuedConnection);
    }

private:
    QWidget* widget_;
    ui::ProgressModel& model_;
};

class PanelBinder : public Binder {
public:
    PanelBinder(QStackedWidget* s, ui::PanelSwitcherModel& m, std::map<std::string, QWidget*> pages)
        : Binder(s, m), stack_(s), model_(m), pages_(std::move(pages)) {
        // The first page appears without a fade; later changes come through apply(), which fades
        // when animations are enabled.
        show(false);
    }
    void apply() override { show(animationsEnabled(stack_)); }

private:
    void show(bool animate) {
        auto found = pages_.find(model_.currentPanel());
        // A panel name without a page leaves the current page showing.
        if (found == pages_.end()) return;
        QWidget* page = found->second;
        // A notice that does not change the page ends here, so it neither restarts the fade nor
        // takes the focus from the field in use.
        if (stack_->currentWidget() == page) return;
        // The stack takes the size of the page shown, not of its largest page.
        for (const auto& [name, other] : pages_)
            other->setSizePolicy(other == page ? QSizePolicy::Preferred : QSizePolicy::Ignored,
                                 other == page ? QSizePolicy::Preferred : QSizePolicy::Ignored);
        stack_->setCurrentWidget(page);
        if (QWidget* window = stack_->window(); window && window->isVisible()) window->adjustSize();
        if (QWidget* first = page->findChild<QLineEdit*>(); first && first->isEnabled())
            first->setFocus(Qt::OtherFocusReason);
        if (!animate) return;
        // The page owns the effect and the effect owns its animation. Setting a new effect on a
        // page deletes the old one, and with it a fade still running.
        auto* effect = new QGraphicsOpacityEffect(page);
        effect->setOpacity(0.0);
        page->setGraphicsEffect(effect);
        auto* fade = new QPropertyAnimation(effect, "opacity", effect);
        fade->setDuration(250);
        fade->setStartValue(0.0);
        fade->setEndValue(1.0);
        fade->setEasingCurve(QEasingCurve::InOutQuad);
        // The effect goes once the page shows whole: it would slow every later paint.
        QObject::connect(fade, &QPropertyAnimation::finished, page,
                         [page, effect = QPointer<QGraphicsOpacityEffect>(effect)] {
                             // Removing the effect deletes it together with the animation now
                             // emitting finished, so that waits until the signal has returned.
                             QMetaObject::invokeMethod(
                                 page,
                                 [page, effect] {
                                     // The page may have been given another effect in the
                                     // meantime; only the one this fade belongs to is removed.
                                     if (effect && page->graphicsEffect() == effect)
                                         page->setGraphicsEffect(nullptr);
                                 },
                                 Qt::QueuedConnection);
                         });
        fade->start();
    }

    QStackedWidget* stack_;
    ui::PanelSwitcherModel& model_;
    std::map<std::string, QWidget*> pages_;
};

}  // namespace

QProgressBar* makeSpinner(QWidget* parent, ui::ProgressModel& model, const QString& name) {
    auto* bar = new QProgressBar(parent);
    bar->setAccessibleName(name);
    bar->setFixedWidth(48);
    bar->setMaximumHeight(14);
    // The room is kept while the bar is hidden, so the controls beside it stay put when work
    // starts and stops.
    QSizePolicy policy = bar->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    bar->setSizePolicy(policy);
    bindProgress(bar, model);
    return bar;
}

// Both must agree: the application's general effects switch and the widget's style, where a
// duration of 0 means no animation.
bool animationsEnabled(const QWidget* widget) {
    if (!QApplication::isEffectEnabled(Qt::UI_General)) return false;
    return widget->style()->styleHint(QStyle::SH_Widget_Animation_Duration, nullptr, widget) > 0;
}

void bindSheet(SheetDialog* dialog, ui::SheetModel& model) {
    new SheetBinder(dialog, model);
}
void bindPushButton(QAbstractButton* button, ui::PushButtonModel& model, bool stepButton) {
    new PushButtonBinder(button, model, stepButton);
}
void bindLineEdit(QLineEdit* edit, ui::EditableTextFieldModel& model) {
    new LineEditBinder(edit, model);
}
void bindReadOnlyField(QLineEdit* edit, ui::TextFieldModel& model) {
    new ReadOnlyFieldBinder(edit, model);
}
void bindMark(QLabel* label, ui::ImageViewModel& model) {
    new MarkBinder(label, model);
}
void bindMatrix(const std::vector<QRadioButton*>& cells, ui::MatrixModel& model) {
    new MatrixBinder(cells, model);
}
void bindRichText(QTextBrowser* browser, ui::RichTextModel& model) {
    new RichTextBinder(browser, model);
}
void bindBusy(QWidget* widget, ui::ProgressModel& model) {
    new BusyBinder(widget, model);
}
// The keys of pages are matched against the model's current panel name, and each page must already
// have been added to the stack.
void bindPanels(QStackedWidget* stack, ui::PanelSwitcherModel& model,
                std::map<std::string, QWidget*> pages) {
    new PanelBinder(stack, model, std::move(pages));
}

KeywordTableAdapter::KeywordTableAdapter(QListView* view, ui::TableModel<ZTStringWrapper>& model)
    : QAbstractListModel(view), view_(view), model_(model) {
    // This comes before the connection below, because setModel() gives the view a new selection
    // model and the signal has to be taken from that one.
    view->setModel(this);
    view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    view->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                          QAbstractItemView::SelectedClicked);
    // A notice on the adapter's own thread is applied at once; one from another thread is queued
    // to it, so the view is touched only on its own thread.
    token_ = model_.addObserver([this] {
        QMetaObject::invokeMethod(
            this, [this] { apply(); }, Qt::AutoConnection);
    });
    connect(view->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        if (updating_) return;
        std::set<size_t> rows;
        for (const QModelIndex& i : view_->selectionModel()->selectedRows())
            rows.insert(static_cast<size_t>(i.row()));
        // updating_ makes apply() return while the model is told, otherwise its notice would reset
        // the list in the middle of the user's selection.
        updating_ = true;
        model_.setSelectionIndexes(std::move(rows));
        updating_ = false;
    });
    apply();
}

// The observer captures this, so it must be gone before the adapter is; the model therefore has to
// outlive the adapter.
KeywordTableAdapter::~KeywordTableAdapter() {
    model_.removeObserver(token_);
}

void KeywordTableAdapter::apply() {
    if (updating_) return;
    updating_ = true;
    // The model has already changed, so rowCount() gives the new count; the old one is known only
    // from the previous apply().
    int before = shownRows_;
    beginResetModel();
    shownRows_ = rowCount();
    endResetModel();
    auto* selection = view_->selectionModel();
    // The reset cleared the view's selection, so it is built again from the model. updating_ is
    // still set, which keeps these partial selections from being written back over the model's.
    for (size_t row : model_.selectionIndexes())
        selection->select(index(static_cast<int>(row)), QItemSelectionModel::Select);
    updating_ = false;
    // A row just added is the one the user is about to name.
    const auto& chosen = model_.selectionIndexes();
    // Going from 3 rows to 4 with only row 3 selected opens the editor on row 3. Any other change
    // of count, or another selection, opens none. updating_ is already cleared, so a selection
    // change made by setCurrentIndex() reaches the model.
    if (rowCount() == before + 1 && chosen.size() == 1 &&
        *chosen.begin() == static_cast<size_t>(rowCount() - 1)) {
        QModelIndex added = index(rowCount() - 1);
        view_->setCurrentIndex(added);
        view_->edit(added);
    }
}

int KeywordTableAdapter::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(model_.rows().size());
}

QVariant KeywordTableAdapter::data(const QModelIndex& index, int role) const {
    if (role != Qt::DisplayRole && role != Qt::EditRole) return {};
    // Rows are read live from the model, which may have shrunk while a queued apply() is still to
    // run, so an index from the view can be past the end.
    if (index.row() < 0 || static_cast<size_t>(index.row()) >= model_.rows().size()) return {};
    return qs(model_.rows()[static_cast<size_t>(index.row())].string);
}

bool KeywordTableAdapter::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (role != Qt::EditRole || index.row() < 0) return false;
    std::string text = value.toString().trimmed().toStdString();
    // Keeps a notice raised during editRow() from resetting the list while the view is still
    // committing its editor; dataChanged then repaints just this row.
    updating_ = true;
    model_.editRow(static_cast<size_t>(index.row()),
                   [&](ZTStringWrapper& row) { row.string = text; });
    updating_ = false;
    emit dataChanged(index, index);
    return true;
}

// Without the editable flag neither the view's edit triggers nor the edit() call in apply() would
// open an editor.
Qt::ItemFlags KeywordTableAdapter::flags(const QModelIndex& index) const {
    return QAbstractListModel::flags(index) | Qt::ItemIsEditable;
}

}  // namespace trovel::gui
