// The binders the sheets need beyond the window's: push buttons that know their action,
// editable and secure line edits, completion marks, radio matrices, rich text, keyword tables,
// the panel switcher with its fade, spinners that turn a group off, and the sheet itself.
#pragma once

#include <QAbstractListModel>
#include <QDialog>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/preference_controller.h"
#include "binders.h"
#include "platform/ui/sheet_models.h"

class QLabel;
class QLineEdit;
class QListView;
class QProgressBar;
class QRadioButton;
class QStackedWidget;
class QTextBrowser;

namespace trovel::gui {

// A window-modal sheet: shown with open() while its model is shown and closed only when the
// controller ends it. Escape and the close box run onDismiss (the sheet's Cancel or Done)
// instead of closing behind the controller's back.
class SheetDialog : public QDialog {
    Q_OBJECT
public:
    explicit SheetDialog(QWidget* parent);
    void setDismissAction(std::function<void()> action) { dismiss_ = std::move(action); }
    void reject() override;
    // The controller ended the sheet: closes it with the code.
    void end(int code);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    std::function<void()> dismiss_;
    bool ending_ = false;
};

void bindSheet(SheetDialog* dialog, ui::SheetModel& model);
// Enabled, shown and titled from the model (an empty title keeps the widget's); a click runs
// performClick(). A step button is its dialog's default (Return) while it is enabled.
void bindPushButton(QAbstractButton* button, ui::PushButtonModel& model, bool stepButton = false);
// Text, enabled, shown and read-only from the model; each edit goes to userEdit() and a refused
// one is undone; leaving the field asks endEditing(), and a refusal keeps the focus there. A
// secure field never echoes and offers nothing to input methods.
void bindLineEdit(QLineEdit* edit, ui::EditableTextFieldModel& model);
// A text shown read-only in a line edit: it scrolls rather than being cut off, and can be
// copied.
void bindReadOnlyField(QLineEdit* edit, ui::TextFieldModel& model);
// A mark: shown while the model is not hidden.
void bindMark(QLabel* label, ui::ImageViewModel& model);
// The matrix's cells in row-major order.
void bindMatrix(const std::vector<QRadioButton*>& cells, ui::MatrixModel& model);
void bindRichText(QTextBrowser* browser, ui::RichTextModel& model);
// Turns the widget (and so its children) off while the model runs: no control takes input
// while its sheet's call is under way.
void bindBusy(QWidget* widget, ui::ProgressModel& model);
// Shows the page named by the model: with a fade of the new page (about 250 ms) and the sheet
// resized to it, or at once when the desktop turns animations off.
void bindPanels(QStackedWidget* stack, ui::PanelSwitcherModel& model,
                std::map<std::string, QWidget*> pages);
// A small spinner beside a control, turning while the model runs; its room is kept while it
// rests so the row does not jump.
QProgressBar* makeSpinner(QWidget* parent, ui::ProgressModel& model, const QString& name);
// Whether the desktop wants widgets animated.
bool animationsEnabled(const QWidget* widget);

// A keyword table: one editable column over the rows' strings, the selection back to the
// model.
class KeywordTableAdapter : public QAbstractListModel {
public:
    KeywordTableAdapter(QListView* view, ui::TableModel<ZTStringWrapper>& model);
    ~KeywordTableAdapter() override;
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    void apply();

    QListView* view_;
    ui::TableModel<ZTStringWrapper>& model_;
    int token_;
    bool updating_ = false;
    // The rows the view shows, to tell a row just added from a new content.
    int shownRows_ = 0;
};

}  // namespace trovel::gui
