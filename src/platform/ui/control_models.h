// Small observable models that stand in for the desktop toolkit's controls: the core sets
// them, the Qt front end binds a widget to each, the command line renders what it needs, and
// tests read them directly.
#pragma once

#include <any>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace trovel::ui {

// Observers hear every change; they are called on the thread that made it.
class Observable {
public:
    using Observer = std::function<void()>;
    int addObserver(Observer observer);
    void removeObserver(int token);

protected:
    void changed();

private:
    std::mutex mutex_;
    int next_ = 1;
    std::vector<std::pair<int, Observer>> observers_;
};

class ButtonModel : public Observable {
public:
    bool enabled() const { return enabled_; }
    void setEnabled(bool enabled);
    const std::string& title() const { return title_; }
    void setTitle(std::string title);
    // Why the button is off, or why its action would refuse though it is on ("Log in first"),
    // for its tooltip; empty when nothing stands in the way. Observers hear only a new reason.
    const std::string& reason() const { return reason_; }
    void setReason(std::string reason);

private:
    bool enabled_ = true;
    std::string title_;
    std::string reason_;
};

// A spinning indicator, or a bar with a value when determinate.
class ProgressModel : public Observable {
public:
    bool running() const { return running_; }
    void startAnimation();
    void stopAnimation();

private:
    bool running_ = false;
};

class TextFieldModel : public Observable {
public:
    const std::string& text() const { return text_; }
    void setText(std::string text);

private:
    std::string text_;
};

// One menu item: a title, an integer tag, the object it stands for, an action, or a submenu;
// or a separator.
struct MenuItem {
    std::string title;
    long tag = 0;
    std::any representedObject;
    std::function<void(const MenuItem&)> action;
    std::vector<MenuItem> submenu;
    bool separator = false;
    bool hasSubmenu = false;

    static MenuItem separatorItem() {
        MenuItem item;
        item.separator = true;
        return item;
    }
};

class MenuModel : public Observable {
public:
    const std::vector<MenuItem>& items() const { return items_; }
    void removeAllItems();
    void addItem(MenuItem item);
    void setItemTitle(size_t index, std::string title);
    bool showsStateColumn() const { return showsStateColumn_; }
    void setShowsStateColumn(bool shows) { showsStateColumn_ = shows; }

private:
    std::vector<MenuItem> items_;
    bool showsStateColumn_ = true;
};

// A pop-up button: its menu, the selected item and whether it is enabled.
class PopUpModel : public Observable {
public:
    MenuModel& menu() { return menu_; }
    const MenuModel& menu() const { return menu_; }
    bool enabled() const { return enabled_; }
    void setEnabled(bool enabled);
    // A hidden pop-up is not shown, nor the row it heads.
    bool hidden() const { return hidden_; }
    void setHidden(bool hidden);
    std::optional<size_t> selectedIndex() const { return selected_; }
    void selectItemAtIndex(std::optional<size_t> index);
    // Runs the action of the item at index, as a click on it would.
    void chooseItemAtIndex(size_t index);
    // The button's shown title follows its selected item.
    void synchronizeTitleAndSelectedItem();
    const std::string& title() const { return title_; }
    // Why the pop-up is off, for its tooltip (ButtonModel::reason).
    const std::string& reason() const { return reason_; }
    void setReason(std::string reason);

private:
    MenuModel menu_;
    bool enabled_ = true;
    bool hidden_ = false;
    std::string reason_;
    std::optional<size_t> selected_;
    std::string title_;
};

}  // namespace trovel::ui
