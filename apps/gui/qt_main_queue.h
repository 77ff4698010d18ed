// The main queue over Qt's event loop: tasks posted from any thread run on the GUI thread, so
// the core's main-thread rules hold in the window as they do on the command line.
#pragma once

#include <QObject>

#include "platform/main_queue.h"

namespace trovel::gui {

class QtMainQueue : public MainQueue {
public:
    // The receiver lives on the GUI thread for as long as the queue does.
    QtMainQueue();
    ~QtMainQueue() override;

    void async(Task task) override;
    bool isMainThread() const override;

private:
    QObject* receiver_;
};

}  // namespace trovel::gui
