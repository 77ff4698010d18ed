// Control models the review view, the account manager and the error list need beyond the basic
// and the sheets' ones (the checkbox and the image view are the sheets'): an editable text view,
// a token field with completion, a table of texts, and a thumbnail grid with multiple
// selection, reordering and removal.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/control_models.h"
#include "platform/ui/sheet_models.h"

namespace trovel::ui {

// A multi-line text view: text, whether it can be edited, and a placeholder.
class TextViewModel : public Observable {
public:
    const std::string& text() const { return text_; }
    void setText(std::string text);
    bool editable() const { return editable_; }
    void setEditable(bool editable);
    const std::string& placeholder() const { return placeholder_; }
    void setPlaceholder(std::string placeholder);
    // Every edit (textDidChange) and the end of an edit (textDidEndEditing).
    std::function<void()> textDidChange;
    std::function<void()> textDidEndEditing;
    void userSetText(std::string text);
    void userEndEditing();

private:
    std::string text_;
    bool editable_ = true;
    std::string placeholder_;
};

class TokenFieldModel : public Observable {
public:
    const std::vector<std::string>& tokens() const { return tokens_; }
    void setTokens(std::vector<std::string> tokens);
    bool enabled() const { return enabled_; }
    void setEnabled(bool enabled);
    const std::string& placeholder() const { return placeholder_; }
    void setPlaceholder(std::string placeholder);
    // The tokens the user ended with (a token added or removed).
    std::function<void()> action;
    // Completions for what the user has typed of a token.
    std::function<std::vector<std::string>(const std::string& substring)> completions;
    void userSetTokens(std::vector<std::string> tokens);
    std::vector<std::string> completionsFor(const std::string& substring) const;

private:
    std::vector<std::string> tokens_;
    bool enabled_ = true;
    std::string placeholder_;
};

// Rows of texts under column titles, with an optional selected row (the account and error
// lists); the sheets' tables over rows of objects are TableModel<T>.
class TextTableModel : public Observable {
public:
    // The photo a row shows in its first column: the key the front end's thumbnails know it
    // by (its index in the host's selection), its file and whether it is a movie.
    struct Picture {
        int64_t key = -1;
        std::string file{};
        bool movie = false;
        bool operator==(const Picture&) const = default;
    };

    const std::vector<std::string>& columns() const { return columns_; }
    void setColumns(std::vector<std::string> columns);
    const std::vector<std::vector<std::string>>& rows() const { return rows_; }
    // Rows without pictures, or each row with its own (none for a row of no photo).
    void setRows(std::vector<std::vector<std::string>> rows,
                 std::vector<std::optional<Picture>> pictures = {});
    // The row's picture; none for a row without one.
    std::optional<Picture> picture(size_t row) const;
    std::optional<size_t> selectedRow() const { return selected_; }
    void selectRow(std::optional<size_t> row);

private:
    std::vector<std::string> columns_;
    std::vector<std::vector<std::string>> rows_;
    std::vector<std::optional<Picture>> pictures_;
    std::optional<size_t> selected_;
};

// A slider over a range of numbers: its value (always within the range), whether it is on, and
// the action run with each value the user moves it to.
class SliderModel : public Observable {
public:
    SliderModel(double minimum, double maximum) : minimum_(minimum), maximum_(maximum) {}
    double minimum() const { return minimum_; }
    double maximum() const { return maximum_; }
    double value() const { return value_; }
    // From the core: a value outside the range is brought into it.
    void setValue(double value);
    bool enabled() const { return enabled_; }
    void setEnabled(bool enabled);
    // Each value the user moves it to, and the value the user settled on (let go of it, or
    // moved it by a key or the wheel): a drag tells action often and settled once.
    std::function<void(double)> action;
    std::function<void(double)> settled;
    void userSetValue(double value);
    void userSettle();

private:
    double minimum_, maximum_;
    double value_ = minimum_;
    bool enabled_ = true;
};

// A thumbnail grid over a data source the owner keeps: the model holds the selection (sorted
// indexes), the grid's options and a reload count; the view asks the data source for items.
class GridModel : public Observable {
public:
    struct DataSource {
        std::function<size_t()> numberOfItems;
        // The user removed the items at these indexes (ascending).
        std::function<void(const std::vector<size_t>&)> removeItems;
        // The user dragged the items at these indexes (ascending) to the gap before destination.
        std::function<bool(const std::vector<size_t>&, size_t)> moveItems;
        std::function<void()> selectionDidChange;
    };
    DataSource dataSource;

    size_t count() const { return dataSource.numberOfItems ? dataSource.numberOfItems() : 0; }
    const std::vector<size_t>& selection() const { return selection_; }
    // From the core: sets the selection without running selectionDidChange.
    void setSelection(std::vector<size_t> indexes);
    bool allowsEmptySelection() const { return allowsEmptySelection_; }
    void setAllowsEmptySelection(bool allows);
    bool allowsReordering() const { return allowsReordering_; }
    void setAllowsReordering(bool allows);
    double zoom() const { return zoom_; }
    void setZoom(double zoom);
    // Items changed: the view re-reads them all. Counted, so a view can tell a reload from a
    // selection change.
    void reloadData();
    uint64_t generation() const { return generation_; }

    // The user's acts. An empty selection is refused while the grid does not allow one.
    void userSelect(std::vector<size_t> indexes);
    void userRemove(std::vector<size_t> indexes);
    bool userMove(std::vector<size_t> indexes, size_t destination);

private:
    std::vector<size_t> selection_;
    bool allowsEmptySelection_ = true;
    bool allowsReordering_ = false;
    double zoom_ = 1.0;
    uint64_t generation_ = 0;
};

}  // namespace trovel::ui
