// The sheets' control models: state changes, user actions and the installed layout loader.
#include "platform/ui/sheet_models.h"

#include <mutex>

namespace trovel::ui {

// Holds the state of a sheet's controls and of the sheet itself. The core's setters store a value
// and notify; the user's acts are refused while a control is disabled or hidden, and otherwise
// change the state, notify the observers and then run the owner's callback. A callback therefore
// reads the new state, and a change made by the core does not set it off. Sheets get their view
// from one process-wide layout loader, kept behind a mutex.
void PushButtonModel::setHidden(bool hidden) {
    hidden_ = hidden;
    changed();
}

bool PushButtonModel::performClick() {
    // A missing action counts as a refusal here, unlike for the checkbox and the matrix, where the
    // click still changes the state.
    if (!enabled() || hidden_ || !action) return false;
    action();
    return true;
}

void CheckboxModel::setOn(bool on) {
    on_ = on;
    changed();
}
void CheckboxModel::setEnabled(bool enabled) {
    enabled_ = enabled;
    changed();
}
void CheckboxModel::setHidden(bool hidden) {
    hidden_ = hidden;
    changed();
}
void CheckboxModel::setTitle(std::string title) {
    title_ = std::move(title);
    changed();
}

bool CheckboxModel::performClick() {
    if (!enabled_ || hidden_) return false;
    setOn(!on_);
    if (action) action();
    return true;
}

// Reporting the state the box already has still notifies and runs the action, as nothing compares
// it with the old one.
bool CheckboxModel::userSetState(bool on) {
    if (!enabled_ || hidden_) return false;
    setOn(on);
    if (action) action();
    return true;
}

MatrixModel::MatrixModel(size_t rows, size_t columns, std::vector<long> tags)
    : rows_(rows), columns_(columns), tags_(std::move(tags)) {
    // A tag list of the wrong length is dropped whole: a 2 × 2 matrix given three tags gets 0, 1,
    // 2, 3.
    if (tags_.size() != rows_ * columns_) {
        tags_.clear();
        for (size_t i = 0; i < rows_ * columns_; ++i) tags_.push_back(static_cast<long>(i));
    }
}

long MatrixModel::tagAt(size_t row, size_t column) const {
    // -1 means no such cell, but a tag given to the constructor may also be -1.
    if (row >= rows_ || column >= columns_) return -1;
    return tags_[row * columns_ + column];
}

std::optional<long> MatrixModel::selectedTag() const {
    if (!selectedRow_ || !selectedColumn_) return std::nullopt;
    return tagAt(*selectedRow_, *selectedColumn_);
}

void MatrixModel::selectCell(size_t row, size_t column) {
    if (row >= rows_ || column >= columns_) return;
    selectedRow_ = row;
    selectedColumn_ = column;
    changed();
}

bool MatrixModel::selectCellWithTag(long tag) {
    for (size_t i = 0; i < tags_.size(); ++i) {
        if (tags_[i] != tag) continue;
        // Reverses the index in tagAt: with 3 columns, i = 5 is row 1, column 2. A matrix without
        // columns has no tags, so the loop body cannot divide by zero.
        selectCell(i / columns_, i % columns_);
        return true;
    }
    return false;
}

void MatrixModel::setEnabled(bool enabled) {
    enabled_ = enabled;
    changed();
}
void MatrixModel::setHidden(bool hidden) {
    hidden_ = hidden;
    changed();
}

bool MatrixModel::performClick(size_t row, size_t column) {
    if (!enabled_ || hidden_ || row >= rows_ || column >= columns_) return false;
    selectCell(row, column);
    if (action) action();
    return true;
}

void EditableTextFieldModel::setEnabled(bool enabled) {
    enabled_ = enabled;
    changed();
}
void EditableTextFieldModel::setHidden(bool hidden) {
    hidden_ = hidden;
    changed();
}
void EditableTextFieldModel::setEditable(bool editable) {
    editable_ = editable;
    changed();
}

bool EditableTextFieldModel::userEdit(const std::string& proposed, size_t proposedStart,
                                      size_t originalStart) {
    if (!enabled_ || !editable_ || hidden_) return false;
    // Must run before setText: text() is still the original here, and a refusal leaves nothing to
    // undo.
    if (partialValidator && !partialValidator(proposed, proposedStart, text(), originalStart))
        return false;
    setText(proposed);
    if (textDidChange) textDidChange();
    return true;
}

bool EditableTextFieldModel::userEdit(const std::string& proposed) {
    size_t before = characterCount(text());
    size_t after = characterCount(proposed);
    // Typing at the end moves the caret past the new text; a deletion leaves it where the
    // removed text began, which is where the selection started.
    return userEdit(proposed, after, after < before ? after : before);
}

bool EditableTextFieldModel::endEditing() const {
    return !isValidObject || isValidObject(text());
}

void ImageViewModel::setHidden(bool hidden) {
    hidden_ = hidden;
    changed();
}
void ImageViewModel::setImage(std::string path, int64_t tag) {
    path_ = std::move(path);
    tag_ = tag;
    changed();
}

void RichTextModel::setMarkup(std::string markup) {
    markup_ = std::move(markup);
    changed();
}

void PanelSwitcherModel::setCurrentPanel(const std::string& panel) {
    if (panel == current_) return;
    current_ = panel;
    changed();
}

bool SheetModel::loadLayout() {
    if (loaded_) return true;
    auto loader = LayoutLoader::installed();
    // With no loader this counts as loaded, and a loader installed later is not asked. A failed
    // load leaves loaded_ false, so the next call tries again.
    loaded_ = !loader || loader->loadLayout(layoutName_, *this);
    return loaded_;
}

void SheetModel::beginSheet(std::any parentWindow) {
    parent_ = std::move(parentWindow);
    shown_ = true;
    returnCode_.reset();
    changed();
}

void SheetModel::endSheet(long returnCode) {
    shown_ = false;
    returnCode_ = returnCode;
    // shown_ and returnCode_ are already set, so didEnd can read them. If it begins the sheet
    // again, the observers called below find it shown.
    if (didEnd) didEnd(returnCode);
    changed();
}

namespace {
std::mutex g_loaderMutex;
std::shared_ptr<LayoutLoader> g_loader;
}  // namespace

std::shared_ptr<LayoutLoader> LayoutLoader::installed() {
    std::lock_guard lock(g_loaderMutex);
    return g_loader;
}

std::shared_ptr<LayoutLoader> LayoutLoader::install(std::shared_ptr<LayoutLoader> loader) {
    std::lock_guard lock(g_loaderMutex);
    // After the swap the parameter holds the previous loader, so returning it hands that reference
    // to the caller.
    std::swap(g_loader, loader);
    return loader;
}

size_t characterCount(const std::string& utf8) {
    size_t count = 0;
    for (char ch : utf8) {
        auto c = static_cast<unsigned char>(ch);
        // Continuation bytes look like 10xxxxxx, so the mask leaves 0x80 for them. "é" is C3 A9:
        // C3 gives 0xC0 and counts, A9 gives 0x80 and does not, which makes one character.
        if ((c & 0xC0) != 0x80) ++count;
    }
    return count;
}

}  // namespace trovel::ui
