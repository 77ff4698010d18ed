// The review view's, account manager's and error list's control models.
#include "platform/ui/view_models.h"

#include <algorithm>

namespace trovel::ui {

namespace {
// Keeps the state behind text views, token fields, tables, sliders and thumbnail grids, with
// separate entrances for the core and the user. Core setters only store and notify; the user's
// acts may be refused, and also run the owner's callbacks. The grid holds no items: it asks the
// data source for the count and drops indexes beyond it. This helper then puts the rest in
// ascending order without duplicates, so {3, 1, 3} becomes {1, 3}.
std::vector<size_t> sortedUnique(std::vector<size_t> v) {
    std::sort(v.begin(), v.end());
    v.erase(std::unique(v.begin(), v.end()), v.end());
    return v;
}
}  // namespace

void TextViewModel::setText(std::string text) {
    text_ = std::move(text);
    changed();
}
void TextViewModel::setEditable(bool editable) {
    editable_ = editable;
    changed();
}
void TextViewModel::setPlaceholder(std::string placeholder) {
    placeholder_ = std::move(placeholder);
    changed();
}
void TextViewModel::userSetText(std::string text) {
    // A view that reports back the text it was just given stops here, without another round of
    // notification and callback.
    if (!editable_ || text == text_) return;
    setText(std::move(text));
    if (textDidChange) textDidChange();
}
void TextViewModel::userEndEditing() {
    if (!editable_) return;
    if (textDidEndEditing) textDidEndEditing();
}

void TokenFieldModel::setTokens(std::vector<std::string> tokens) {
    tokens_ = std::move(tokens);
    changed();
}
void TokenFieldModel::setEnabled(bool enabled) {
    enabled_ = enabled;
    changed();
}
void TokenFieldModel::setPlaceholder(std::string placeholder) {
    placeholder_ = std::move(placeholder);
    changed();
}
void TokenFieldModel::userSetTokens(std::vector<std::string> tokens) {
    if (!enabled_) return;
    setTokens(std::move(tokens));
    if (action) action();
}
std::vector<std::string> TokenFieldModel::completionsFor(const std::string& substring) const {
    return completions ? completions(substring) : std::vector<std::string>{};
}

void TextTableModel::setColumns(std::vector<std::string> columns) {
    columns_ = std::move(columns);
    changed();
}
void TextTableModel::setRows(std::vector<std::vector<std::string>> rows,
                             std::vector<std::optional<Picture>> pictures) {
    rows_ = std::move(rows);
    pictures_ = std::move(pictures);
    // The selection follows the position, not the content: when 5 rows become 3, a selected 4 is
    // cleared, while a selected 2 stays whatever that row now says.
    if (selected_ && *selected_ >= rows_.size()) selected_.reset();
    changed();
}
std::optional<TextTableModel::Picture> TextTableModel::picture(size_t row) const {
    // pictures_ may be shorter than rows_, and is empty when setRows got none, so its own size is
    // the bound.
    return row < pictures_.size() ? pictures_[row] : std::nullopt;
}
void TextTableModel::selectRow(std::optional<size_t> row) {
    selected_ = row && *row < rows_.size() ? row : std::nullopt;
    changed();
}

// In a range of 0 to 10, 12 becomes 10 and -3 becomes 0.
void SliderModel::setValue(double value) {
    // NaN, which compares false with everything, goes to the minimum.
    value_ = value >= minimum_ ? std::min(value, maximum_) : minimum_;
    changed();
}
void SliderModel::setEnabled(bool enabled) {
    enabled_ = enabled;
    changed();
}
void SliderModel::userSetValue(double value) {
    if (!enabled_) return;
    double before = value_;
    setValue(value);
    // Compared after clamping: at 10 in a range of 0 to 10, a move to 12 leaves 10 and skips the
    // action, though setValue has notified the observers.
    if (value_ != before && action) action(value_);
}
void SliderModel::userSettle() {
    if (enabled_ && settled) settled(value_);
}

void GridModel::setSelection(std::vector<size_t> indexes) {
    size_t n = count();
    std::erase_if(indexes, [n](size_t i) { return i >= n; });
    // allowsEmptySelection_ is not consulted, so the core can clear the selection even when the
    // user cannot.
    selection_ = sortedUnique(std::move(indexes));
    changed();
}
void GridModel::setAllowsEmptySelection(bool allows) {
    allowsEmptySelection_ = allows;
    changed();
}
void GridModel::setAllowsReordering(bool allows) {
    allowsReordering_ = allows;
    changed();
}
void GridModel::setZoom(double zoom) {
    zoom_ = zoom;
    changed();
}
void GridModel::reloadData() {
    // Raised before changed(), so observers already read the new count. Surviving indexes keep
    // their order and need no new sort, and selectionDidChange does not run.
    ++generation_;
    size_t n = count();
    std::erase_if(selection_, [n](size_t i) { return i >= n; });
    changed();
}
void GridModel::userSelect(std::vector<size_t> indexes) {
    size_t n = count();
    std::erase_if(indexes, [n](size_t i) { return i >= n; });
    indexes = sortedUnique(std::move(indexes));
    // With 4 items, {7} is filtered to nothing and refused; a grid without items may still become
    // unselected.
    if (indexes.empty() && !allowsEmptySelection_ && n > 0) return;
    // Both lists are sorted and free of duplicates, so a reported {2, 0} equals a held {0, 2}.
    if (indexes == selection_) return;
    selection_ = std::move(indexes);
    changed();
    if (dataSource.selectionDidChange) dataSource.selectionDidChange();
}
void GridModel::userRemove(std::vector<size_t> indexes) {
    size_t n = count();
    std::erase_if(indexes, [n](size_t i) { return i >= n; });
    indexes = sortedUnique(std::move(indexes));
    if (indexes.empty() || !dataSource.removeItems) return;
    // The selection stays as it is here; reloadData drops the indexes that no longer exist.
    dataSource.removeItems(indexes);
}
bool GridModel::userMove(std::vector<size_t> indexes, size_t destination) {
    if (!allowsReordering_ || !dataSource.moveItems) return false;
    size_t n = count();
    std::erase_if(indexes, [n](size_t i) { return i >= n; });
    indexes = sortedUnique(std::move(indexes));
    if (indexes.empty()) return false;
    // The destination is a gap, so n is valid and means after the last item: with 4 items, 9
    // becomes 4.
    return dataSource.moveItems(indexes, std::min(destination, n));
}

}  // namespace trovel::ui
