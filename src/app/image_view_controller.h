// The review view of the export pane: the photos as a grid, and the caption, keywords,
// destination gallery and replace choice of the selected photos, written against control
// models so the window and the tests drive the same logic.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "api/smugmug_objects.h"
#include "api/smugmug_session.h"
#include "app/review_order.h"
#include "platform/notification_center.h"
#include "platform/ui/control_models.h"
#include "platform/ui/view_models.h"
#include "upload/image_object.h"

namespace trovel {

class ZTTrovelImageViewController
    : public std::enable_shared_from_this<ZTTrovelImageViewController> {
public:
    using Records = std::vector<std::shared_ptr<ZTSmugMugImageObject>>;

    // Made through create(), which loads the view (observer, initial control states).
    static std::shared_ptr<ZTTrovelImageViewController> create();
    ZTTrovelImageViewController();
    ~ZTTrovelImageViewController();
    ZTTrovelImageViewController(const ZTTrovelImageViewController&) = delete;
    ZTTrovelImageViewController& operator=(const ZTTrovelImageViewController&) = delete;

    // -- the view's controls --
    ui::GridModel imageBrowser;
    ui::TextViewModel captionField;
    ui::TextFieldModel sizeField;
    ui::TokenFieldModel keywordField;
    ui::PopUpModel albumPicker;
    ui::ImageViewModel imageView;
    ui::CheckboxModel replaceButton;
    ui::PopUpModel updateButton;
    // The thumbnails' size (the grid's zoom), remembered in the preferences when the user
    // settles on one.
    ui::SliderModel zoomSlider{kReviewZoomMin, kReviewZoomMax};
    // A pull-down: its title, then one item per order (tag: ReviewOrder).
    ui::PopUpModel sortMenu;

    // -- called by the coordinator's side --
    void setupBrowsing();
    void setImageDetails(const Records& records);
    void setSession(std::shared_ptr<ZTSmugmugSession> session);
    // Off while no account is logged in: the caption and the keywords stay read-only whatever
    // is selected, until it is turned on again.
    void setEnabled(bool enabled);
    bool enabled() const { return enabled_; }
    // Called after an action changed where or how the selected photos go (their gallery, the
    // replace choice, the update method) or took photos out: the coordinator's plan follows.
    std::function<void()> recordsChanged;
    // The gallery menu of the coordinator, copied with this view's action; item 0 carries the
    // menu's title (one is put first when the source has none, as the list style has not).
    void setAlbumMenu(const ui::MenuModel& source);

    // -- actions --
    void albumChanged(const ui::MenuItem& item);
    void albumDidChange();
    void keywordsDidChange();
    void captionDidChange();
    void replaceExistingDidChange();
    void updateDidChange();
    void zoomSliderDidChange(double value);
    void zoomSliderDidSettle(double value);
    // The grid takes the order; the photos selected stay selected, and the upload follows it
    // as it follows a drag.
    void sortBy(ReviewOrder order);
    // The side in pixels of the square the grid draws each thumbnail in, at its zoom, given the
    // room of a column when the grid shows two (trovel::thumbnailSide).
    int thumbnailSide(int twoColumnRoom = 0) const {
        return trovel::thumbnailSide(imageBrowser.zoom(), twoColumnRoom);
    }
    void captionFormatChanged();

    // -- the grid's data source and delegate --
    size_t numberOfItemsInImageBrowser() const;
    std::shared_ptr<ZTSmugMugImageObject> itemAtIndex(size_t index) const;
    void removeItemsAtIndexes(const std::vector<size_t>& indexes);
    bool moveItemsAtIndexes(const std::vector<size_t>& indexes, size_t destination);
    void imageBrowserSelectionDidChange();

    // -- text and token delegates --
    void textDidChange();
    void textDidEndEditing();
    std::vector<std::string> completionsForSubstring(const std::string& substring) const;

    // -- accessors --
    const Records& imageDetails() const { return imageDetails_; }
    std::shared_ptr<ZTSmugMugImageObject> currentItem() const { return currentItem_; }
    std::shared_ptr<ZTSmugMugAlbum> currentAlbum() const { return currentAlbum_; }
    std::shared_ptr<ZTSmugMugAlbum> album() const { return currentAlbum_; }
    void setCurrentAlbum(std::shared_ptr<ZTSmugMugAlbum> album);
    std::shared_ptr<ZTSmugmugSession> session() const { return session_; }
    void updateAlbumTitle();

    // The size text of a record: its pixel size and, when its file can be read, the file's
    // size in megabytes ("6000 x 4000, 3.42 Mb").
    static std::string sizeText(const ZTSmugMugImageObject& record);

private:
    void loadView();
    Records selectedRecords() const;

    Records imageDetails_;
    std::shared_ptr<ZTSmugMugImageObject> currentItem_;
    std::shared_ptr<ZTSmugMugAlbum> currentAlbum_;
    std::shared_ptr<ZTSmugmugSession> session_;
    ObserverToken captionObserver_{};
    bool observing_ = false;
    bool enabled_ = true;
    void notifyRecordsChanged();
};

}  // namespace trovel
