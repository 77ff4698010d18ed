// Posting the main queue's tasks to the GUI thread's event loop.
#include "qt_main_queue.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

namespace trovel::gui {

QtMainQueue::QtMainQueue() : receiver_(new QObject) {
    receiver_->moveToThread(QCoreApplication::instance()->thread());
}

QtMainQueue::~QtMainQueue() {
    // Queued tasks die with their receiver, unrun; a sync() waiting for one then returns.
    if (QThread::currentThread() == receiver_->thread())
        delete receiver_;
    else
        receiver_->deleteLater();
}

void QtMainQueue::async(Task task) {
    QMetaObject::invokeMethod(
        receiver_, [task = std::move(task)] { runTask(task); }, Qt::QueuedConnection);
}

bool QtMainQueue::isMainThread() const {
    return QThread::currentThread() == receiver_->thread();
}

}  // namespace trovel::gui
