// trovel-gui: the desktop window. Opens the export window with the photos and folders named on
// the command line.
#include <QApplication>
#include <QCommandLineParser>
#include <QIcon>
#include <QMessageBox>
#include <clocale>
#include <exception>
#include <iostream>

#include "dialogs.h"
#include "export_window.h"
#include "platform/format.h"
#include "platform/localize.h"
#include "platform/service_config.h"
#include "qt_main_queue.h"
#include "window_bus.h"

namespace {

int runWindow(int argc, char** argv) {
    QApplication app(argc, argv);
    std::setlocale(LC_ALL, "");
    QApplication::setApplicationName(QStringLiteral("trovel-gui"));
    QApplication::setApplicationDisplayName(QStringLiteral("Trovel"));
    QApplication::setDesktopFileName(QStringLiteral("org.trovel.TrovelForLinux"));
    QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("org.trovel.TrovelForLinux"),
                                                 QIcon(QStringLiteral(":/trovel.svg"))));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QString::fromStdString(trovel::localized("Send photos to SmugMug galleries")));
    parser.addHelpOption();
    parser.addPositionalArgument(
        QStringLiteral("files"),
        QString::fromStdString(trovel::localized("Photos, movies or folders to export.")),
        QStringLiteral("[FILES|FOLDERS...]"));
    parser.process(app);

    auto queue = std::make_shared<trovel::gui::QtMainQueue>();
    auto previousQueue = trovel::MainQueue::install(queue);
    auto alerts = std::make_shared<trovel::gui::QtAlertPresenter>();
    trovel::AlertPresenter::install(alerts);

    trovel::Error error;
    auto config = trovel::ServiceConfig::load(&error);
    if (!config) {
        QMessageBox::critical(nullptr, QStringLiteral("Trovel"),
                              QString::fromStdString(error.localizedDescription()));
        return 2;
    }
    trovel::ServiceConfig::setCurrent(*config);

    int status = 0;
    // A window already open takes the files: several sends from a file manager collect in one
    // export, and this start ends before it would log in.
    trovel::gui::WindowBusObject* bus = nullptr;
    if (trovel::gui::claimWindow(bus, &app, parser.positionalArguments()) !=
        trovel::gui::WindowClaim::HandedOver) {
        trovel::gui::ExportWindow window;
        if (bus) bus->setWindow(&window);
        alerts->setParentWindow(&window);
        window.show();
        if (!parser.positionalArguments().isEmpty()) window.addPaths(parser.positionalArguments());
        status = app.exec();
        if (bus) bus->setWindow(nullptr);
    }
    trovel::AlertPresenter::install(nullptr);
    trovel::MainQueue::install(previousQueue);
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    // What escapes the window's own handling ends the program with one line, not an abort.
    try {
        return runWindow(argc, argv);
    } catch (const std::exception& e) {
        std::cerr << "trovel-gui: "
                  << trovel::format(trovel::localized("unexpected failure: %@"), e.what()) << "\n";
    } catch (...) {
        std::cerr << "trovel-gui: "
                  << trovel::format(trovel::localized("unexpected failure: %@"),
                                    "(not a std::exception)")
                  << "\n";
    }
    return 3;
}
