// The create-gallery sheet's view: the main form and the category, subcategory and sharegroup
// panels in one stack that fades between them, each control bound to
// ZTCreateGallerySheetController's models or its panels'.
#pragma once

#include <QStackedWidget>
#include <memory>

#include "app/create_gallery_sheet_controller.h"
#include "sheet_binders.h"

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QToolButton;
class QCheckBox;
class QRadioButton;

namespace trovel::gui {

class CreateGallerySheet : public SheetDialog {
    Q_OBJECT
public:
    CreateGallerySheet(std::shared_ptr<ZTCreateGallerySheetController> controller, QWidget* parent);

    ZTCreateGallerySheetController& controller() { return *controller_; }
    QStackedWidget* panels() const { return stack_; }
    // The page of a panel (kContentView, kCategoryView, …).
    QWidget* page(const std::string& panel) const;

    // The main panel's controls.
    struct Main {
        QLineEdit *title, *niceName, *address, *password, *retypePassword;
        QLabel* counter;
        QLabel* sharegroupsAndThemesNote;  // why those rows are hidden
        QToolButton *category, *subcategory, *theme, *albumTemplate, *sharegroup;
        QProgressBar *categorySpinner, *subcategorySpinner, *themeSpinner, *templateSpinner,
            *sharegroupSpinner, *spinner;
        QPushButton *newCategory, *newSubcategory, *newSharegroup, *create, *cancel;
        QRadioButton *square, *serviceThumbs, *publicGallery, *privateGallery;
        QCheckBox* lock;
    };
    // A new category's or subcategory's panel.
    struct Named {
        QLabel* category;  // the subcategory's parent; null on the category panel
        QLineEdit *name, *niceName;
        QLabel* counter;
        QProgressBar* spinner;
        QPushButton *create, *cancel;
    };
    struct Sharegroup {
        QLineEdit *name, *description, *password, *retypePassword, *hint;
        QCheckBox* passworded;
        QProgressBar* spinner;
        QPushButton *create, *cancel;
    };
    const Main& main() const { return main_; }
    const Named& categoryPanel() const { return category_; }
    const Named& subcategoryPanel() const { return subcategory_; }
    const Sharegroup& sharegroupPanel() const { return sharegroup_; }

private:
    QWidget* buildMain();
    QWidget* buildNamed(ZTCreateNamedPanelController& panel, Named& out, ui::TextFieldModel* parent,
                        const char* heading);
    QWidget* buildSharegroup();

    std::shared_ptr<ZTCreateGallerySheetController> controller_;
    QStackedWidget* stack_;
    std::map<std::string, QWidget*> pages_;
    Main main_{};
    Named category_{}, subcategory_{};
    Sharegroup sharegroup_{};
};

}  // namespace trovel::gui
