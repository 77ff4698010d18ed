// The preferences sheet's view: tabs General, Export, Captions and titles, Keywords, Account
// and About over ZTTroveliPhotoPreferencesController's models. Each control is named after its
// model (objectName), so tests and screenshots reach it by that name.
#pragma once

#include <memory>

#include "app/preference_controller.h"
#include "sheet_binders.h"

class QTabWidget;
class QPushButton;

namespace trovel::gui {

class PreferencesSheet : public SheetDialog {
    Q_OBJECT
public:
    PreferencesSheet(std::shared_ptr<ZTTroveliPhotoPreferencesController> controller,
                     QWidget* parent);

    ZTTroveliPhotoPreferencesController& controller() { return *controller_; }
    QTabWidget* tabs() const { return tabs_; }
    QPushButton* doneButton() const { return done_; }

private:
    QWidget* general();
    QWidget* exporting();
    QWidget* captions();
    QWidget* keywords();
    QWidget* account();
    QWidget* about();

    std::shared_ptr<ZTTroveliPhotoPreferencesController> controller_;
    QTabWidget* tabs_;
    QPushButton* done_;
};

}  // namespace trovel::gui
