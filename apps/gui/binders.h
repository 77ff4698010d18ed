// The binding layer between control models and Qt widgets: one small binder per widget kind.
// A model's change sets its widget without echoing back; the widget's signal calls the
// model's action. A binder is a child of its widget and goes away with it; the model must
// outlive the widget.
#pragma once

#include <QAbstractTableModel>
#include <QObject>
#include <QPixmap>
#include <QPointer>
#include <functional>
#include <vector>

#include "platform/ui/control_models.h"
#include "platform/ui/view_models.h"

class QAbstractButton;
class QCheckBox;
class QLabel;
class QMenu;
class QPlainTextEdit;
class QProgressBar;
class QSlider;
class QTableView;
class QToolButton;

namespace trovel::gui {

class TokenField;

class Binder : public QObject {
public:
    Binder(QObject* widget, ui::Observable& model);
    ~Binder() override;

protected:
    // Sets the widget from the model; runs on the GUI thread, with updating() true.
    virtual void apply() = 0;
    void refresh();
    bool updating() const { return updating_; }

private:
    void changed();

    ui::Observable& model_;
    int token_;
    bool updating_ = false;
    bool queued_ = false;
};

// A push button: enabled and title from the model (an empty title keeps the widget's), a click
// runs the action. The model's reason goes under the tooltip set before binding.
void bindButton(QAbstractButton* button, ui::ButtonModel& model, std::function<void()> action);
void bindCheckbox(QCheckBox* box, ui::CheckboxModel& model);
// A slider over the model's range, in a hundred steps.
void bindSlider(QSlider* slider, ui::SliderModel& model);
void bindLabel(QLabel* label, ui::TextFieldModel& model);
void bindTextView(QPlainTextEdit* edit, ui::TextViewModel& model);
void bindTokenField(TokenField* field, ui::TokenFieldModel& model);
// A spinner: an indeterminate bar, shown while the model runs.
void bindProgress(QProgressBar* bar, ui::ProgressModel& model);
// A pop-up or pull-down button with its menu and submenus. A first item that is only a title
// (no object, no submenu) makes it a pull-down: the button shows that title and the menu the
// other items. Otherwise the button shows the selected item's title. The tooltip is the whole
// title when the button cuts it, with the model's reason under it.
void bindPopUp(QToolButton* button, ui::PopUpModel& model, QString emptyTitle = {});
class TableAdapter;
// A row's picture as its first column draws it: the thumbnail when it is made (asking for it
// when not), else a placeholder.
using PictureSource = std::function<QPixmap(const ui::TextTableModel::Picture&)>;
// A table of texts; with a picture source its rows' pictures are its first column's decoration.
TableAdapter* bindTable(QTableView* table, ui::TextTableModel& model, PictureSource pictures = {});

// The table binder's item model, public for the views that need its rows.
class TableAdapter : public QAbstractTableModel {
public:
    TableAdapter(QTableView* table, ui::TextTableModel& model, PictureSource pictures = {});
    ~TableAdapter() override;
    // The thumbnail of this key is made: the rows showing it are drawn again.
    void pictureReady(qint64 key);
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    void apply();

    QTableView* table_;
    ui::TextTableModel& model_;
    PictureSource pictures_;
    int token_;
    bool updating_ = false;
};

inline QString qs(const std::string& s) {
    return QString::fromStdString(s);
}

}  // namespace trovel::gui

class QDialog;
namespace trovel::gui {
// A sheet: a window-modal dialog opened with open() while the model is on and closed when it
// goes off; closing it by the window's own means (Escape, the close box) runs onDismiss.
void bindShown(QDialog* dialog, ui::CheckboxModel& model, std::function<void()> onDismiss);
}  // namespace trovel::gui
