// The control models' change notification and state.
#include "platform/ui/control_models.h"

namespace trovel::ui {

// Stores control state and tells observers about it: a setter writes the value first and then
// calls changed(), so an observer that reads the model sees the new state. The mutex guards the
// observer list, not the values the models hold. A pop-up contains a menu with observers of its
// own, so adding an item tells the menu's observers and not the pop-up's. Tokens count up from 1,
// and removal finds an observer by its token.
int Observable::addObserver(Observer observer) {
    std::lock_guard lock(mutex_);
    observers_.emplace_back(next_, std::move(observer));
    return next_++;
}

void Observable::removeObserver(int token) {
    std::lock_guard lock(mutex_);
    std::erase_if(observers_, [token](const auto& o) { return o.first == token; });
}

void Observable::changed() {
    // The copy lets observers run after the lock is released: std::mutex is not recursive, so an
    // observer adding or removing one would otherwise lock it twice. An observer removed after the
    // copy still runs in this round.
    std::vector<Observer> snapshot;
    {
        std::lock_guard lock(mutex_);
        for (const auto& o : observers_) snapshot.push_back(o.second);
    }
    for (const auto& o : snapshot) o();
}

void ButtonModel::setEnabled(bool enabled) {
    enabled_ = enabled;
    changed();
}

void ButtonModel::setTitle(std::string title) {
    title_ = std::move(title);
    changed();
}

void ButtonModel::setReason(std::string reason) {
    // Set each time the state it explains is looked at again: only a new one is told.
    if (reason == reason_) return;
    reason_ = std::move(reason);
    changed();
}

void ProgressModel::startAnimation() {
    running_ = true;
    changed();
}

void ProgressModel::stopAnimation() {
    running_ = false;
    changed();
}

void TextFieldModel::setText(std::string text) {
    text_ = std::move(text);
    changed();
}

void MenuModel::removeAllItems() {
    items_.clear();
    changed();
}

void MenuModel::addItem(MenuItem item) {
    items_.push_back(std::move(item));
    changed();
}

void MenuModel::setItemTitle(size_t index, std::string title) {
    if (index >= items_.size()) return;
    items_[index].title = std::move(title);
    changed();
}

void PopUpModel::setEnabled(bool enabled) {
    enabled_ = enabled;
    changed();
}

void PopUpModel::setReason(std::string reason) {
    if (reason == reason_) return;
    reason_ = std::move(reason);
    changed();
}

void PopUpModel::setHidden(bool hidden) {
    hidden_ = hidden;
    changed();
}

void PopUpModel::selectItemAtIndex(std::optional<size_t> index) {
    // With 3 items, index 2 is kept, while 3 clears the selection just as nullopt does.
    selected_ = index && *index < menu_.items().size() ? index : std::nullopt;
    changed();
}

void PopUpModel::chooseItemAtIndex(size_t index) {
    if (index >= menu_.items().size()) return;
    // A copy, because an observer or the action itself may rebuild the menu, which would destroy
    // the item and its function while in use.
    MenuItem item = menu_.items()[index];
    selectItemAtIndex(index);
    if (item.action) item.action(item);
}

// Selecting an item does not touch title_; it is refreshed here.
void PopUpModel::synchronizeTitleAndSelectedItem() {
    title_ = selected_ ? menu_.items()[*selected_].title
                       : (menu_.items().empty() ? "" : menu_.items()[0].title);
    changed();
}

}  // namespace trovel::ui
