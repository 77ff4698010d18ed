// The control models the sheets are made of, beside those of the pane: checkboxes, radio
// matrices, editable and secure text fields with their formatter and delegate hooks, mark
// images, tables over an array of rows, panel switching, and the sheet itself.
#pragma once

#include <any>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/ui/control_models.h"

namespace trovel::ui {

// A push button that knows its action, so that a view bound by name only has to forward the
// click. Hidden buttons are neither shown nor clickable.
class PushButtonModel : public ButtonModel {
public:
    std::function<void()> action;
    bool hidden() const { return hidden_; }
    void setHidden(bool hidden);
    // What a click does: the action, when the button is enabled and shown.
    bool performClick();

private:
    bool hidden_ = false;
};

class CheckboxModel : public Observable {
public:
    std::function<void()> action;

    bool on() const { return on_; }
    void setOn(bool on);
    bool enabled() const { return enabled_; }
    void setEnabled(bool enabled);
    bool hidden() const { return hidden_; }
    void setHidden(bool hidden);
    const std::string& title() const { return title_; }
    void setTitle(std::string title);
    // A click by the user: the state flips, then the action runs. Refused while disabled or
    // hidden.
    bool performClick();
    // The user set the state (a view reporting its widget's new state rather than a click):
    // the state becomes on, then the action runs. Refused while disabled or hidden.
    bool userSetState(bool on);

private:
    bool on_ = false;
    bool enabled_ = true;
    bool hidden_ = false;
    std::string title_;
};

// A matrix of radio cells: exactly one cell is selected once any is; each cell has a tag.
class MatrixModel : public Observable {
public:
    std::function<void()> action;

    // rows × columns cells, tagged row-major from 0 unless tags are given.
    explicit MatrixModel(size_t rows = 1, size_t columns = 2, std::vector<long> tags = {});

    size_t rows() const { return rows_; }
    size_t columns() const { return columns_; }
    long tagAt(size_t row, size_t column) const;
    std::optional<size_t> selectedRow() const { return selectedRow_; }
    std::optional<size_t> selectedColumn() const { return selectedColumn_; }
    std::optional<long> selectedTag() const;
    // Out-of-range cells are ignored.
    void selectCell(size_t row, size_t column);
    // Selects the first cell carrying the tag; false (selection unchanged) when none does.
    bool selectCellWithTag(long tag);
    bool enabled() const { return enabled_; }
    void setEnabled(bool enabled);
    bool hidden() const { return hidden_; }
    void setHidden(bool hidden);
    // A click on a cell by the user: selects it, then runs the action. Refused while disabled.
    bool performClick(size_t row, size_t column);

private:
    size_t rows_, columns_;
    std::vector<long> tags_;
    std::optional<size_t> selectedRow_, selectedColumn_;
    bool enabled_ = true;
    bool hidden_ = false;
};

// An editable text field (secure when it must not echo). The view reports each edit the user
// makes through userEdit(); the formatter may refuse it, the delegate hears the change.
class EditableTextFieldModel : public TextFieldModel {
public:
    // The formatter's test of one edit: the proposed text and where its selection starts, the
    // original text and where its selection started (positions in characters).
    using PartialValidator = std::function<bool(const std::string& proposed, size_t proposedStart,
                                                const std::string& original, size_t originalStart)>;

    explicit EditableTextFieldModel(bool secure = false) : secure_(secure) {}

    PartialValidator partialValidator;
    // controlTextDidChange: after every accepted edit.
    std::function<void()> textDidChange;
    // control:isValidObject: when editing ends; false keeps the user in the field.
    std::function<bool(const std::string&)> isValidObject;

    bool secure() const { return secure_; }
    bool enabled() const { return enabled_; }
    void setEnabled(bool enabled);
    bool hidden() const { return hidden_; }
    void setHidden(bool hidden);
    bool editable() const { return editable_; }
    void setEditable(bool editable);

    // One edit by the user; returns whether the formatter accepted it (a refused edit leaves
    // the text as it was). A disabled or read-only field takes no edits.
    bool userEdit(const std::string& proposed, size_t proposedStart, size_t originalStart);
    // The same with the caret at the end of the text: a shorter text counts as a deletion.
    bool userEdit(const std::string& proposed);
    // The user leaves the field: whether the delegate lets the value stand.
    bool endEditing() const;

private:
    bool secure_;
    bool enabled_ = true;
    bool hidden_ = false;
    bool editable_ = true;
};

// An image view: a named image of the program's own (a mark, where what matters is whether it
// shows), or a picture from a file with the item it belongs to (the review view's preview).
class ImageViewModel : public Observable {
public:
    explicit ImageViewModel(std::string imageName = {}) : imageName_(std::move(imageName)) {}
    const std::string& imageName() const { return imageName_; }
    bool hidden() const { return hidden_; }
    void setHidden(bool hidden);
    // The file shown (empty: none) and its item's tag (-1: none).
    const std::string& path() const { return path_; }
    int64_t tag() const { return tag_; }
    void setImage(std::string path, int64_t tag);

private:
    std::string imageName_;
    bool hidden_ = false;
    std::string path_;
    int64_t tag_ = -1;
};

// A rich text shown read-only (the about text): the view renders the markup.
class RichTextModel : public Observable {
public:
    const std::string& markup() const { return markup_; }
    void setMarkup(std::string markup);

private:
    std::string markup_;
};

// A table bound to an array controller: its rows are the controller's arranged objects. A
// new row is a default-made T, as the array controller's add does.
template <typename T>
class TableModel : public Observable {
public:
    const std::vector<T>& rows() const { return rows_; }
    void setContent(std::vector<T> rows) {
        rows_ = std::move(rows);
        selection_.clear();
        changed();
    }
    // Adds a new row at the end and selects it.
    void add() {
        rows_.emplace_back();
        selection_ = {rows_.size() - 1};
        changed();
    }
    // Removes the selected rows.
    void remove() {
        std::vector<T> kept;
        for (size_t i = 0; i < rows_.size(); ++i)
            if (!selection_.count(i)) kept.push_back(std::move(rows_[i]));
        rows_ = std::move(kept);
        selection_.clear();
        changed();
    }
    // The user edited a row in place.
    template <typename Edit>
    void editRow(size_t index, Edit edit) {
        if (index >= rows_.size()) return;
        edit(rows_[index]);
        changed();
    }
    const std::set<size_t>& selectionIndexes() const { return selection_; }
    void setSelectionIndexes(std::set<size_t> indexes) {
        std::erase_if(indexes, [this](size_t i) { return i >= rows_.size(); });
        selection_ = std::move(indexes);
        changed();
    }

private:
    std::vector<T> rows_;
    std::set<size_t> selection_;
};

// A container that shows one of several panels; the view animates the change (a fade and a
// resize to the new panel) or switches at once when the desktop turns animations off.
class PanelSwitcherModel : public Observable {
public:
    explicit PanelSwitcherModel(std::string initial = {}) : current_(std::move(initial)) {}
    const std::string& currentPanel() const { return current_; }
    // Nothing happens when the panel already shows.
    void setCurrentPanel(const std::string& panel);

private:
    std::string current_;
};

// A window-modal sheet: begun over a parent window, ended with a return code. The view shows
// it while shown() is true; closing it is always the controller's doing.
class SheetModel : public Observable {
public:
    explicit SheetModel(std::string layoutName) : layoutName_(std::move(layoutName)) {}

    const std::string& layoutName() const { return layoutName_; }
    // Whether the layout has been loaded (it is loaded once and kept).
    bool loaded() const { return loaded_; }
    // Loads the layout through the installed loader (with none, the models are the layout and
    // loading always succeeds). A loaded layout is not loaded again.
    bool loadLayout();

    // The parent window the front end gave: opaque here.
    const std::any& parentWindow() const { return parent_; }
    bool shown() const { return shown_; }
    // Called when the sheet ends, with its return code, before observers hear it.
    std::function<void(long returnCode)> didEnd;
    void beginSheet(std::any parentWindow);
    void endSheet(long returnCode);
    // The code of the last end, if the sheet ended since its last beginning.
    std::optional<long> returnCode() const { return returnCode_; }

private:
    std::string layoutName_;
    bool loaded_ = false;
    bool shown_ = false;
    std::any parent_;
    std::optional<long> returnCode_;
};

// Builds the view of a named layout for a sheet. The GUI installs one; tests install one that
// fails to see a sheet that cannot be loaded.
class LayoutLoader {
public:
    virtual ~LayoutLoader() = default;
    virtual bool loadLayout(const std::string& layoutName, SheetModel& sheet) = 0;

    static std::shared_ptr<LayoutLoader> installed();
    // Installs the loader (null removes it) and returns the previous one.
    static std::shared_ptr<LayoutLoader> install(std::shared_ptr<LayoutLoader> loader);
};

// The number of characters (code points) of a UTF-8 text: every byte that does not continue a
// character counts.
size_t characterCount(const std::string& utf8);

}  // namespace trovel::ui
