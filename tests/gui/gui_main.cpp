// The GUI tests' main: a QApplication on the offscreen platform, the main queue over its event
// loop, then the test cases.
#include <gtest/gtest.h>

#include <QApplication>

#include "platform/main_queue.h"
#include "qt_main_queue.h"

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    auto previous = trovel::MainQueue::install(std::make_shared<trovel::gui::QtMainQueue>());
    int status = RUN_ALL_TESTS();
    trovel::MainQueue::install(previous);
    return status;
}
