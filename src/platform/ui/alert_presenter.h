// The alert interface of the control models: core code describes an alert and hears which
// button was chosen; the GUI shows a dialog, the command line asks in the terminal, tests
// answer from a script.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace trovel {

struct Alert {
    std::string messageText;
    std::string informativeText;
    // In the desktop's default, alternate and other positions, in that order; the first is
    // the one Return chooses.
    std::vector<std::string> buttonTitles;
};

class AlertPresenter {
public:
    // The alert was closed without a button (window closed, Escape, no terminal).
    static constexpr int kNoButton = -1;
    // Called with the index of the chosen button in buttonTitles, or kNoButton.
    using Completion = std::function<void(int button)>;

    virtual ~AlertPresenter() = default;

    // Called on the main thread. Shows the alert modally and calls the completion exactly
    // once, on the main thread, when the user has answered (it may be before present returns).
    virtual void present(const Alert& alert, Completion completion) = 0;

    // The presenter the front end installed, or null when none is (a check then shows
    // nothing). Safe from any thread.
    static std::shared_ptr<AlertPresenter> installed();
    // Installs the presenter (null removes it) and returns the previous one, so a test can put
    // it back.
    static std::shared_ptr<AlertPresenter> install(std::shared_ptr<AlertPresenter> presenter);
};

}  // namespace trovel
