// The window against the real emulator: the program settings pointed at it, the approving
// browser, photos written as real JPEGs, helpers that turn Qt's event loop until something
// holds, and ways to reach menu items and dialogs as a user would.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "binders.h"
#include "export_window.h"
#include "host/metadata.h"
#include "photo_grid.h"
#include "platform/service_config.h"
#include "platform/ui/alert_presenter.h"
#include "settings/preferences.h"
#include "support/emulator_process.h"

namespace trovel::testing {

// Answers nothing by itself: the test reads the alerts and the box stays up as a user sees it.
class RecordingQtPresenter : public gui::QtAlertPresenter {
public:
    std::vector<Alert> alerts;
    void present(const Alert& alert, Completion completion) override {
        alerts.push_back(alert);
        QtAlertPresenter::present(alert, std::move(completion));
    }
};

// One account "demo" with a category, a subcategory and two galleries.
inline nlohmann::json guiFixture() {
    return nlohmann::json::parse(R"({"accounts": [{
        "id": 1001, "Name": "Demo User", "NickName": "demo",
        "categories": [{"id": 3, "Name": "Travel", "NiceName": "Travel"}],
        "subcategories": [{"id": 5, "Name": "Coast", "CategoryID": 3}],
        "galleries": [{"id": 2001, "Title": "Harbour", "CategoryID": 3, "SubCategoryID": 5},
                      {"id": 2002, "Title": "Road trip", "CategoryID": 3}]}]})");
}

class GuiTest : public ::testing::Test {
protected:
    GuiTest() : GuiTest(guiFixture()) {}
    explicit GuiTest(const nlohmann::json& fixture) : emulator_({}, fixture) {}

    void SetUp() override {
        ASSERT_TRUE(emulator_.running()) << emulator_.error();
        const char* home = std::getenv("HOME");
        ASSERT_TRUE(home && std::string(home).find("trovel-keyring") != std::string::npos)
            << "run through tests/scripts/with-keyring";
        root_ = home;
        approved_ = root_ / "approved.txt";
        setenv("TROVEL_APPROVED_FILE", approved_.c_str(), 1);
        ServiceConfig config;
        config.apiBase = config.oauthBase = config.uploadBase = emulator_.plainBase();
        config.secureApiBase = emulator_.secureBase();
        config.caFile = emulator_.caFile();
        config.consumerKey = emulator_.consumerKey();
        config.consumerSecret = emulator_.consumerSecret();
        const char* keychain = std::getenv("TROVEL_TEST_KEYCHAIN");
        config.keychain = keychain && *keychain ? keychain : "memory";
        config.browser = std::string(TROVEL_SOURCE_DIR) + "/tests/scripts/approving-browser";
        ServiceConfig::setCurrent(config);
        ZTTrovelPreferences::cleanup();
        ZTTrovelPreferences::sharedDefaults()->setObject(false, kTrovelCheckForUpdatesKey);
        presenter_ = std::make_shared<RecordingQtPresenter>();
        previousPresenter_ = AlertPresenter::install(presenter_);
    }
    void TearDown() override {
        window_.reset();
        QApplication::processEvents();
        AlertPresenter::install(previousPresenter_);
        unsetenv("TROVEL_APPROVED_FILE");
        ZTTrovelPreferences::cleanup();
    }

    // Turns the event loop until the predicate holds or the time is up.
    static bool waitFor(const std::function<bool()>& predicate,
                        std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
        auto end = std::chrono::steady_clock::now() + timeout;
        while (!predicate()) {
            if (std::chrono::steady_clock::now() > end) return false;
            QApplication::processEvents(QEventLoop::AllEvents, 20);
            QTest::qWait(10);
        }
        return true;
    }

    std::string photo(const std::string& title, uint32_t seed) {
        auto path = root_ / (title + ".jpg");
        host::SamplePhoto sample;
        sample.width = 640;
        sample.height = 480;
        sample.seed = seed;
        sample.title = title;
        Error error;
        EXPECT_TRUE(host::writeSamplePhoto(path, sample, &error)) << error.description();
        return path.string();
    }

    // Opens the window with the files and waits until they are read.
    gui::ExportWindow& open(const QStringList& files) {
        window_ = std::make_unique<gui::ExportWindow>();
        presenter_->setParentWindow(window_.get());
        window_->show();
        if (!files.isEmpty()) {
            window_->addPaths(files);
            EXPECT_TRUE(waitFor([&] { return !window_->loading(); }));
        }
        return *window_;
    }

    // The login sheet opens by itself for a new user: its three steps, the first approved in
    // the (scripted) browser; then the galleries load.
    void logIn() {
        auto& w = *window_;
        ASSERT_TRUE(waitFor([&] { return w.loginSheet() && w.loginSheet()->isVisible(); }))
            << "no login sheet";
        auto* sheet = w.loginSheet();
        ASSERT_TRUE(sheet->authoriseButton()->isEnabled());
        // The browser notes each approval on a line of its own: wait for this one's.
        auto before = approvals();
        QTest::mouseClick(sheet->authoriseButton(), Qt::LeftButton);
        ASSERT_TRUE(waitFor([&] { return sheet->confirmButton()->isEnabled() && !busy(sheet); }))
            << alertTexts();
        ASSERT_TRUE(waitFor([&] { return approvals() > before; }));
        QTest::mouseClick(sheet->confirmButton(), Qt::LeftButton);
        ASSERT_TRUE(waitFor([&] { return sheet->logInButton()->isEnabled() && !busy(sheet); }))
            << alertTexts();
        QTest::mouseClick(sheet->logInButton(), Qt::LeftButton);
        ASSERT_TRUE(waitFor([&] {
            return w.controller().session()->isLoggedIn() && w.controller().albumPicker.enabled() &&
                   w.galleryButton()->isEnabled();
        })) << "not logged in "
            << alertTexts();
        EXPECT_FALSE(sheet->isVisible());
    }
    // How many request tokens the (scripted) browser has approved.
    long approvals() const {
        std::ifstream in(approved_);
        return std::count(std::istreambuf_iterator<char>(in), {}, '\n');
    }
    // Whether the sheet's step is under way (its steps are off while it runs).
    static bool busy(gui::LoginSheet* sheet) { return sheet->controller().busy(); }
    std::string alertTexts() const {
        std::string out;
        for (const auto& a : presenter_->alerts)
            out += a.messageText + " / " + a.informativeText + "; ";
        return out;
    }

    // The action at the path of titles in the button's menu and its submenus.
    static QAction* menuAction(QToolButton* button, const QStringList& path) {
        QMenu* menu = button->menu();
        for (int i = 0; menu && i < path.size(); ++i) {
            QAction* found = nullptr;
            for (QAction* a : menu->actions())
                if (a->text() == path[i]) found = a;
            if (!found) return nullptr;
            if (i == path.size() - 1) return found;
            menu = found->menu();
        }
        return nullptr;
    }
    static QStringList menuTitles(QToolButton* button) {
        QStringList out;
        for (QAction* a : button->menu()->actions())
            if (!a->isSeparator()) out << a->text();
        return out;
    }
    void choose(QToolButton* button, const QStringList& path) {
        QAction* action = menuAction(button, path);
        ASSERT_NE(action, nullptr) << path.join(" > ").toStdString();
        action->trigger();
        QApplication::processEvents();
        QApplication::processEvents();
    }
    // Clicks the grid's item at row (with the modifiers, as Ctrl adds to the selection).
    void clickPhoto(int row, Qt::KeyboardModifiers modifiers = {}) {
        auto* grid = window_->grid();
        QModelIndex index = grid->model()->index(row, 0);
        ASSERT_TRUE(index.isValid());
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, modifiers,
                          grid->visualRect(index).center());
        QApplication::processEvents();
    }
    // The gallery's images as the emulator stored them.
    nlohmann::json galleryImages(uint64_t id) {
        auto state = emulator_.state();
        for (const auto& account : state["accounts"])
            for (const auto& gallery : account["galleries"])
                if (gallery["id"] == id) return gallery["images"];
        return nlohmann::json::array();
    }
    template <typename T>
    static T* visibleTopLevel(const QString& objectName = {}) {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* t = qobject_cast<T*>(w);
                t && t->isVisible() && (objectName.isEmpty() || t->objectName() == objectName))
                return t;
        return nullptr;
    }

    EmulatorProcess emulator_;
    std::filesystem::path root_, approved_;
    std::shared_ptr<RecordingQtPresenter> presenter_;
    std::shared_ptr<AlertPresenter> previousPresenter_;
    std::unique_ptr<gui::ExportWindow> window_;
};

}  // namespace trovel::testing
