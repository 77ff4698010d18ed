// The binders of each widget kind.
#include "binders.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QDialog>
#include <QEvent>
#include <QHeaderView>
#include <QIcon>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMetaObject>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QSlider>
#include <QStyle>
#include <QTableView>
#include <QThread>
#include <QToolButton>
#include <cmath>

#include "token_field.h"

namespace trovel::gui {

// Registers with the model but does not refresh: apply() is virtual and the derived part does not
// exist yet, so a derived constructor calls refresh() itself, last, once its fields are set. The
// binder is a child of its widget and is deleted with it.
Binder::Binder(QObject* widget, ui::Observable& model) : QObject(widget), model_(model) {
    token_ = model_.addObserver([this] { changed(); });
}

// Calls into the model, so the model must outlive the widget that owns this binder.
Binder::~Binder() {
    model_.removeObserver(token_);
}

void Binder::changed() {
    if (QThread::currentThread() == thread()) {
        refresh();
        return;
    }
    // A model changed off the GUI thread: one refresh, later, on the GUI thread.
    if (queued_) return;
    queued_ = true;
    // The call is bound to this, so Qt drops it if the binder is destroyed before the event loop
    // gets there.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared before refreshing, so that a change arriving during the refresh can queue
            // another one instead of being swallowed.
            queued_ = false;
            refresh();
        },
        Qt::QueuedConnection);
}

// Runs apply() with updating_ raised. Setting a widget's value fires the same signal as a user's
// edit, and the handlers test updating() to avoid writing the model's own value back. A nested
// refresh is dropped, not postponed.
void Binder::refresh() {
    if (updating_) return;
    updating_ = true;
    apply();
    updating_ = false;
}

namespace {

// A control's own tooltip with the model's reason for it being off (or refusing) under it.
QString tipWith(const QString& own, const std::string& reason) {
    if (reason.empty()) return own;
    return own.isEmpty() ? qs(reason) : own + QLatin1Char('\n') + qs(reason);
}

class ButtonBinder : public Binder {
public:
    // Takes the tooltip before the first refresh overwrites it. Later refreshes build on this
    // copy, so old reasons do not pile up in the tip.
    ButtonBinder(QAbstractButton* b, ui::ButtonModel& m, std::function<void()> action)
        : Binder(b, m), button_(b), model_(m), ownTip_(b->toolTip()) {
        QObject::connect(b, &QAbstractButton::clicked, this, [this, action = std::move(action)] {
            if (!updating() && action) action();
        });
        refresh();
    }
    void apply() override {
        button_->setEnabled(model_.enabled());
        // An empty model title leaves the text the button was set up with.
        if (!model_.title().empty()) button_->setText(qs(model_.title()));
        button_->setToolTip(tipWith(ownTip_, model_.reason()));
    }

private:
    QAbstractButton* button_;
    ui::ButtonModel& model_;
    QString ownTip_;  // the one set before binding
};

class SliderBinder : public Binder {
public:
    // The slider counts in steps; the model's range is spread over them.
    static constexpr int kSteps = 100;
    SliderBinder(QSlider* s, ui::SliderModel& m) : Binder(s, m), slider_(s), model_(m) {
        // Set before the signal is connected, so a value clamped by the new range is not taken for
        // a user's move.
        slider_->setRange(0, kSteps);
        QObject::connect(s, &QSlider::valueChanged, this, [this](int step) {
            if (updating()) return;
            // With a range of -100 to 100, step 75 gives -100 + 200 * 75 / 100 = 50. apply()
            // reverses this: 150 / 200 * 100 is step 75 again.
            model_.userSetValue(model_.minimum() +
                                (model_.maximum() - model_.minimum()) * step / kSteps);
            // A key or the wheel moves it in one go; a drag settles when let go.
            if (!slider_->isSliderDown()) model_.userSettle();
        });
        // The end of a drag: the moves before it set the value without settling, because
        // isSliderDown() was true.
        QObject::connect(s, &QSlider::sliderReleased, this, [this] { model_.userSettle(); });
        refresh();
    }
    void apply() override {
        // An empty or reversed range gives step 0 rather than a division by zero. Otherwise the
        // value is rounded to the nearest step, so 33.4 in 0 to 100 shows as 33; the updating()
        // guard keeps that rounding from reaching the model.
        double span = model_.maximum() - model_.minimum();
        int step =
            span > 0
                ? static_cast<int>(std::lround((model_.value() - model_.minimum()) / span * kSteps))
                : 0;
        if (slider_->value() != step) slider_->setValue(step);
        slider_->setEnabled(model_.enabled());
    }

private:
    QSlider* slider_;
    ui::SliderModel& model_;
};

class CheckboxBinder : public Binder {
public:
    CheckboxBinder(QCheckBox* b, ui::CheckboxModel& m) : Binder(b, m), box_(b), model_(m) {
        // toggled fires for the user's click and for setChecked() in apply() alike; updating()
        // tells them apart.
        QObject::connect(b, &QCheckBox::toggled, this, [this](bool on) {
            // A refused change (the box disabled meanwhile) puts the widget back.
            if (!updating() && !model_.userSetState(on)) refresh();
        });
        refresh();
    }
    void apply() override {
        box_->setChecked(model_.on());
        box_->setEnabled(model_.enabled());
        box_->setVisible(!model_.hidden());
        if (!model_.title().empty()) box_->setText(qs(model_.title()));
    }

private:
    QCheckBox* box_;
    ui::CheckboxModel& model_;
};

// One way, from model to label: there is no signal to connect back.
class LabelBinder : public Binder {
public:
    LabelBinder(QLabel* l, ui::TextFieldModel& m) : Binder(l, m), label_(l), model_(m) {
        refresh();
    }
    void apply() override { label_->setText(qs(model_.text())); }

private:
    QLabel* label_;
    ui::TextFieldModel& model_;
};

class TextViewBinder : public Binder {
public:
    TextViewBinder(QPlainTextEdit* e, ui::TextViewModel& m) : Binder(e, m), edit_(e), model_(m) {
        // Sends the whole text at each edit, while the end of editing is reported separately, from
        // the event filter.
        QObject::connect(e, &QPlainTextEdit::textChanged, this, [this] {
            if (!updating()) model_.userSetText(edit_->toPlainText().toStdString());
        });
        // QPlainTextEdit has no signal for the end of editing, so losing the focus is watched for
        // instead.
        e->installEventFilter(this);
        refresh();
    }
    void apply() override {
        QString text = qs(model_.text());
        // setPlainText() resets the cursor and the undo history. When the model echoes what the
        // user just typed, the texts are equal and both survive.
        if (edit_->toPlainText() != text) edit_->setPlainText(text);
        edit_->setReadOnly(!model_.editable());
        edit_->setPlaceholderText(qs(model_.placeholder()));
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == edit_ && event->type() == QEvent::FocusOut) model_.userEndEditing();
        // False lets the editor handle the event as usual; the filter just listens.
        return false;
    }

private:
    QPlainTextEdit* edit_;
    ui::TextViewModel& model_;
};

class TokenBinder : public Binder {
public:
    TokenBinder(TokenField* f, ui::TokenFieldModel& m) : Binder(f, m), field_(f), model_(m) {
        QObject::connect(f, &TokenField::tokensEdited, this, [this](const QStringList& tokens) {
            if (updating()) return;
            std::vector<std::string> out;
            for (const auto& t : tokens) out.push_back(t.toStdString());
            model_.userSetTokens(std::move(out));
        });
        // This lambda holds this without a connection that Qt would cut. It relies on the binder
        // being the field's child, so that the two go together.
        f->setCompletionSource([this](const QString& typed) {
            QStringList out;
            for (const auto& c : model_.completionsFor(typed.toStdString())) out << qs(c);
            return out;
        });
        refresh();
    }
    void apply() override {
        QStringList tokens;
        for (const auto& t : model_.tokens()) tokens << qs(t);
        field_->setTokens(tokens);
        // Half-typed text belongs to the photos it was typed for; leaving the field made a
        // chip of it already, so what is left when the photos change is dropped.
        field_->lineEdit()->clear();
        field_->setPlaceholderText(qs(model_.placeholder()));
        field_->setEnabled(model_.enabled());
    }

private:
    TokenField* field_;
    ui::TokenFieldModel& model_;
};

class ProgressBinder : public Binder {
public:
    ProgressBinder(QProgressBar* b, ui::ProgressModel& m) : Binder(b, m), bar_(b), model_(m) {
        // A range of 0 to 0 makes Qt draw a busy indicator with no percentage; the model tells
        // just whether work is running.
        bar_->setRange(0, 0);
        bar_->setTextVisible(false);
        refresh();
    }
    void apply() override { bar_->setVisible(model_.running()); }

private:
    QProgressBar* bar_;
    ui::ProgressModel& model_;
};

// An item that can do nothing when chosen. In first place it marks the menu as a pull-down, whose
// button always shows that item's title.
bool isTitleItem(const ui::MenuItem& item) {
    return !item.separator && !item.hasSubmenu && !item.representedObject.has_value() &&
           !item.action;
}

// Watches two observables, the model and its menu, and either one rebuilds the title and the menu.
// A pick travels back as a path of indexes, which choose() resolves against the model's items.
class PopUpBinder : public Binder {
public:
    PopUpBinder(QToolButton* b, ui::PopUpModel& m, QString emptyTitle)
        : Binder(b, m),
          button_(b),
          model_(m),
          emptyTitle_(std::move(emptyTitle)),
          ownTip_(b->toolTip()) {
        menu_ = new QMenu(b);
        b->setMenu(menu_);
        b->setPopupMode(QToolButton::InstantPopup);
        b->setToolButtonStyle(Qt::ToolButtonTextOnly);
        // The menu is observable on its own: an item's new title changes only the menu.
        menuToken_ = m.menu().addObserver([this] {
            QMetaObject::invokeMethod(
                this, [this] { refresh(); }, Qt::AutoConnection);
        });
        // A long title (a gallery's full path) is cut to the button's width, never the button
        // widened to the title: that crushed the grid beside it.
        b->installEventFilter(this);
        refresh();
    }
    // The menu's observer is separate from the one the base class removes, so it has to be taken
    // off here.
    ~PopUpBinder() override { model_.menu().removeObserver(menuToken_); }
    bool eventFilter(QObject* watched, QEvent* event) override {
        // A new width changes how much of the title fits, so the title is cut afresh without
        // rebuilding the menu.
        if (watched == button_ && event->type() == QEvent::Resize) showTitle();
        return false;
    }
    void apply() override {
        const auto& items = model_.menu().items();
        // For "Add", "From file", "From disk", with "Add" a title item, the button reads "Add" and
        // the menu starts at index 1. The button is enabled because 3 > 1; with "Add" alone it
        // would be off.
        bool pullDown = !items.empty() && isTitleItem(items[0]);
        QString text;
        if (pullDown)
            text = qs(items[0].title);
        else if (auto sel = model_.selectedIndex(); sel && *sel < items.size())
            text = qs(items[*sel].title);
        if (text.isEmpty()) text = emptyTitle_;
        title_ = text;
        showTitle();
        button_->setEnabled(model_.enabled() && items.size() > (pullDown ? 1u : 0u));
        button_->setVisible(!model_.hidden());
        menu_->clear();
        std::vector<size_t> path;
        fill(menu_, items, path, pullDown ? 1 : 0);
    }

private:
    // Only a button that takes the room it is given (expanding, with a minimum width of its own)
    // is cut: one sized by its title would shrink with each cut.
    void showTitle() {
        bool cut = (button_->sizePolicy().horizontalPolicy() & QSizePolicy::ExpandFlag) &&
                   button_->minimumWidth() > 0;
        if (!cut) {
            if (button_->text() != title_) button_->setText(title_);
            button_->setToolTip(tipWith(ownTip_, model_.reason()));
            return;
        }
        // A button 200 wide with an indicator of 12 and a margin of 6 leaves 200 - 12 - 12 - 8 =
        // 168 for the text.
        int room = button_->width() -
                   button_->style()->pixelMetric(QStyle::PM_MenuButtonIndicator, nullptr, button_) -
                   2 * button_->style()->pixelMetric(QStyle::PM_ButtonMargin, nullptr, button_) - 8;
        // Cutting in the middle keeps both ends of a path readable. The tooltip below gives the
        // whole title when something was cut.
        QString shown = button_->fontMetrics().elidedText(title_, Qt::ElideMiddle, room);
        if (shown != button_->text()) button_->setText(shown);
        button_->setToolTip(tipWith(shown == title_ ? QString() : title_, model_.reason()));
    }
    // path is a stack shared by the recursion: the second entry of a submenu at index 2 gets {2,
    // 1}. Separators and a skipped title still count, so the indexes match the model's own.
    void fill(QMenu* menu, const std::vector<ui::MenuItem>& items, std::vector<size_t>& path,
              size_t first) {
        for (size_t i = first; i < items.size(); ++i) {
            const auto& item = items[i];
            path.push_back(i);
            if (item.separator) {
                menu->addSeparator();
            } else if (item.hasSubmenu) {
                QMenu* sub = menu->addMenu(qs(item.title));
                fill(sub, item.submenu, path, 0);
            } else {
                QAction* action = menu->addAction(qs(item.title));
                // Queued: choosing rebuilds this menu, which must not happen inside the
                // triggered action's own signal.
                QObject::connect(action, &QAction::triggered, this, [this, where = path] {
                    // where is a copy taken when the action was made, since path goes on changing
                    // and is gone once apply() returns.
                    QMetaObject::invokeMethod(
                        this, [this, where] { choose(where); }, Qt::QueuedConnection);
                });
            }
            path.pop_back();
        }
    }
    // Runs after the click, when the menu may have changed. A top-level pick goes to the model,
    // which handles the selection; a deeper one is walked level by level and dropped if an index
    // no longer exists. The path is never empty, as fill() pushes an index before connecting.
    void choose(const std::vector<size_t>& path) {
        if (path.size() == 1) {
            model_.chooseItemAtIndex(path[0]);
            return;
        }
        const std::vector<ui::MenuItem>* items = &model_.menu().items();
        const ui::MenuItem* item = nullptr;
        for (size_t i : path) {
            if (i >= items->size()) return;
            item = &(*items)[i];
            items = &item->submenu;
        }
        // A copy, because the action may change the menu and destroy the item whose function is
        // still running.
        ui::MenuItem chosen = *item;
        if (chosen.action) chosen.action(chosen);
    }

    QToolButton* button_;
    ui::PopUpModel& model_;
    QString emptyTitle_;
    QString title_;  // the whole title; the button may show it cut
    QString ownTip_;
    QMenu* menu_;
    int menuToken_;
};

// Here the checkbox model's on state means that the dialog is open.
class ShownBinder : public Binder {
public:
    ShownBinder(QDialog* d, ui::CheckboxModel& m, std::function<void()> onDismiss)
        : Binder(d, m), dialog_(d), model_(m) {
        d->setWindowModality(Qt::WindowModal);
        // finished also fires when apply() closes the dialog, but updating() is then set. For a
        // user's dismissal onDismiss has to turn the model off: otherwise the next notification
        // finds it on with the dialog hidden, and opens it again.
        QObject::connect(d, &QDialog::finished, this, [this, onDismiss = std::move(onDismiss)] {
            if (!updating() && model_.on() && onDismiss) onDismiss();
        });
        refresh();
    }
    // Acts just when model and dialog disagree, so repeated notifications do not reopen or close
    // it twice.
    void apply() override {
        if (model_.on() && !dialog_->isVisible())
            dialog_->open();
        else if (!model_.on() && dialog_->isVisible())
            dialog_->done(QDialog::Accepted);
    }

private:
    QDialog* dialog_;
    ui::CheckboxModel& model_;
};

}  // namespace

// The binder is not kept here, nor in the functions below: its parent widget owns and deletes it.
void bindShown(QDialog* dialog, ui::CheckboxModel& model, std::function<void()> onDismiss) {
    new ShownBinder(dialog, model, std::move(onDismiss));
}

void bindButton(QAbstractButton* button, ui::ButtonModel& model, std::function<void()> action) {
    new ButtonBinder(button, model, std::move(action));
}
void bindSlider(QSlider* slider, ui::SliderModel& model) {
    new SliderBinder(slider, model);
}
void bindCheckbox(QCheckBox* box, ui::CheckboxModel& model) {
    new CheckboxBinder(box, model);
}
void bindLabel(QLabel* label, ui::TextFieldModel& model) {
    new LabelBinder(label, model);
}
void bindTextView(QPlainTextEdit* edit, ui::TextViewModel& model) {
    new TextViewBinder(edit, model);
}
void bindTokenField(TokenField* field, ui::TokenFieldModel& model) {
    new TokenBinder(field, model);
}
void bindProgress(QProgressBar* bar, ui::ProgressModel& model) {
    new ProgressBinder(bar, model);
}
void bindPopUp(QToolButton* button, ui::PopUpModel& model, QString emptyTitle) {
    new PopUpBinder(button, model, std::move(emptyTitle));
}
// The table owns the adapter; the returned pointer gives the caller pictureReady() and must not be
// used after the table is gone.
TableAdapter* bindTable(QTableView* table, ui::TextTableModel& model, PictureSource pictures) {
    return new TableAdapter(table, model, std::move(pictures));
}

TableAdapter::TableAdapter(QTableView* table, ui::TextTableModel& model, PictureSource pictures)
    : QAbstractTableModel(table), table_(table), model_(model), pictures_(std::move(pictures)) {
    // Has to come before the selection is connected below, as setModel() gives the table a new
    // selection model.
    table->setModel(this);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    token_ = model_.addObserver([this] {
        QMetaObject::invokeMethod(
            this, [this] { apply(); }, Qt::AutoConnection);
    });
    connect(table->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current) {
                if (updating_) return;
                // Held up while the model is told, so its notification does not reset the table in
                // the middle of the selection's own signal.
                updating_ = true;
                model_.selectRow(current.isValid() ? std::optional<size_t>(current.row())
                                                   : std::nullopt);
                updating_ = false;
            });
    apply();
}

TableAdapter::~TableAdapter() {
    model_.removeObserver(token_);
}

// Treats any notification as a full reset, then restores the current row from the model, because a
// reset clears the view's selection. updating_ keeps that restoring from being reported as a
// user's choice.
void TableAdapter::apply() {
    if (updating_) return;
    updating_ = true;
    // The model has already changed by now, so nothing stands between the two calls; they make the
    // view read everything again.
    beginResetModel();
    endResetModel();
    if (auto row = model_.selectedRow())
        table_->selectionModel()->setCurrentIndex(
            index(static_cast<int>(*row), 0),
            QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    updating_ = false;
}

// A flat table: Qt also asks for the children of a cell, and the answer there is 0.
int TableAdapter::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(model_.rows().size());
}
int TableAdapter::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(model_.columns().size());
}
// Looks through all rows, since several may show the same picture. The changed cells make the view
// ask data() again, which calls pictures_ anew.
void TableAdapter::pictureReady(qint64 key) {
    for (size_t row = 0; row < model_.rows().size(); ++row)
        if (auto picture = model_.picture(row); picture && picture->key == key) {
            QModelIndex cell = index(static_cast<int>(row), 0);
            emit dataChanged(cell, cell, {Qt::DecorationRole});
        }
}

QVariant TableAdapter::data(const QModelIndex& index, int role) const {
    const auto& rows = model_.rows();
    // The rows are read live, so after a change on another thread the view can ask for a row that
    // is gone before the queued apply() runs.
    if (index.row() < 0 || static_cast<size_t>(index.row()) >= rows.size()) return {};
    if (role == Qt::DecorationRole && index.column() == 0 && pictures_) {
        auto picture = model_.picture(static_cast<size_t>(index.row()));
        if (!picture) return {};
        // An icon, so the view's icon size says how large it is drawn.
        return QIcon(pictures_(*picture));
    }
    // The tooltip repeats the cell's text, which helps where a narrow column cuts it.
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole) return {};
    const auto& row = rows[static_cast<size_t>(index.row())];
    // A row may have fewer cells than there are columns; the rest show empty. A negative column
    // turns into a huge unsigned number and is caught here too.
    if (static_cast<size_t>(index.column()) >= row.size()) return {};
    return qs(row[static_cast<size_t>(index.column())]);
}
QVariant TableAdapter::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    const auto& columns = model_.columns();
    return static_cast<size_t>(section) < columns.size() ? qs(columns[static_cast<size_t>(section)])
                                                         : QVariant();
}

}  // namespace trovel::gui
