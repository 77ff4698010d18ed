// The window's D-Bus name and methods, and handing files to a window already open.
#include "window_bus.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QFileInfo>

#include "export_window.h"
#include "platform/log.h"
#include "upload/image_object.h"

namespace trovel::gui {

void WindowBusObject::AddFiles(const QStringList& paths) {
    if (!window_) return;
    TROVEL_LOG_INFO("Adding %d file(s) handed over by another start",
                    static_cast<int>(paths.size()));
    // Only absolute paths: the sender's folder is not ours.
    QStringList absolute;
    for (const QString& path : paths)
        if (QFileInfo(path).isAbsolute()) absolute << path;
    if (!absolute.isEmpty()) window_->addPaths(absolute);
    window_->showNormal();
    window_->raise();
    window_->activateWindow();
}

QStringList WindowBusObject::Files() const {
    QStringList files;
    if (!window_) return files;
    for (const auto& record : window_->controller().imageDetails())
        files << QString::fromStdString(record->imageUID());
    return files;
}

WindowClaim claimWindow(WindowBusObject*& object, QObject* parent, const QStringList& files) {
    object = nullptr;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return WindowClaim::Alone;
    object = new WindowBusObject(parent);
    if (!bus.registerObject(kWindowBusPath, object, QDBusConnection::ExportAllSlots)) {
        delete object;
        object = nullptr;
        return WindowClaim::Alone;
    }
    // The name goes to one process only, so two starts at the same moment still make one
    // window: the one that did not get it hands over.
    QDBusConnectionInterface* names = bus.interface();
    auto reply = names->registerService(kWindowBusName, QDBusConnectionInterface::DontQueueService,
                                        QDBusConnectionInterface::DontAllowReplacement);
    if (reply.isValid() && reply.value() == QDBusConnectionInterface::ServiceRegistered)
        return WindowClaim::Own;
    bus.unregisterObject(kWindowBusPath);
    delete object;
    object = nullptr;

    QStringList absolute;
    for (const QString& file : files) absolute << QFileInfo(file).absoluteFilePath();
    QDBusMessage call = QDBusMessage::createMethodCall(kWindowBusName, kWindowBusPath,
                                                       kWindowBusName, QStringLiteral("AddFiles"));
    call << absolute;
    QDBusMessage answer = bus.call(call);
    if (answer.type() == QDBusMessage::ReplyMessage) return WindowClaim::HandedOver;
    TROVEL_LOG_WARN("The open Trovel window did not take the files: %@",
                    answer.errorMessage().toStdString());
    return WindowClaim::Alone;
}

}  // namespace trovel::gui
