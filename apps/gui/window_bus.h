// One Trovel window per desktop session: the window's name and AddFiles method on the session
// bus (org.trovel.Trovel), through which a second trovel-gui hands its files to the window
// already open instead of opening another.
#pragma once

#include <QObject>
#include <QStringList>

namespace trovel::gui {

class ExportWindow;

inline constexpr const char* kWindowBusName = "org.trovel.Trovel";
inline constexpr const char* kWindowBusPath = "/org/trovel/Trovel";

// The window's object on the bus: AddFiles(as) adds photos and folders (absolute paths) to
// the window and raises it; Files() answers the source files the window holds. Calls are
// answered from the event loop, so the window is set before any arrives.
class WindowBusObject : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.trovel.Trovel")
public:
    using QObject::QObject;
    void setWindow(ExportWindow* window) { window_ = window; }

public slots:
    void AddFiles(const QStringList& paths);
    QStringList Files() const;

private:
    ExportWindow* window_ = nullptr;
};

enum class WindowClaim {
    Own,         // this process holds the name: its window is the one
    HandedOver,  // a window already open took the files: this process is done
    Alone,       // no session bus (or no answer from it): this window stands alone
};

// Takes kWindowBusName on the session bus for the window this process is about to make (its
// object, owned by parent, gets the window with setWindow), or, when another window holds the
// name, hands it the files (made absolute against this process's folder) and answers
// HandedOver. Called before the window is made: a start that hands over never logs in.
WindowClaim claimWindow(WindowBusObject*& object, QObject* parent, const QStringList& files);

}  // namespace trovel::gui
