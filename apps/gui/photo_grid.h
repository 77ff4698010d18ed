// The review grid as model/view: a list model over the review view's records, thumbnails made
// on worker threads (a placeholder until each is ready), and an icon-mode list view with
// reordering by drag, Delete to remove and files dropped from a file manager.
#pragma once

#include <QAbstractListModel>
#include <QCache>
#include <QHash>
#include <QImage>
#include <QListView>
#include <QPixmap>
#include <QSet>
#include <QThreadPool>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/image_view_controller.h"

namespace trovel::gui {

// Thumbnails by key (the record's index in the host's selection), made through the host's
// thumbnail cache on a pool of workers. Workers hand back QImage already scaled to the grid;
// the pixmap is made here, on the GUI thread. Only the pixmaps painted lately stay in memory
// (kPixmapBudget bytes of them: what is on screen and several screens around it); one dropped
// is read again from the thumbnail's file when it is painted again, so memory stays flat
// however many photos the grid holds.
class ThumbnailLoader : public QObject {
    Q_OBJECT
public:
    // The grid's pixmaps fit one of these squares, the smallest that holds the grid's
    // thumbnails at its zoom (drawn smaller when the zoom is lower); the images kept for the
    // preview are the cache's.
    static constexpr int kGridSide = 160;
    static constexpr int kLargeGridSide = 320;
    // About 480 thumbnails at the grid's first size, 110 at its largest: several screens of
    // either.
    static constexpr qint64 kPixmapBudget = 32ll << 20;

    explicit ThumbnailLoader(std::filesystem::path cacheFolder, int side, QObject* parent = nullptr,
                             qint64 pixmapBudget = kPixmapBudget);
    ~ThumbnailLoader() override;

    // The pixmap when made; otherwise null, and it is made (once) on a worker.
    const QPixmap* pixmap(qint64 key, const QString& path, bool movie);
    // The sharper thumbnail, read from the cache for the preview; null until it is made.
    QImage previewImage(qint64 key) const;
    // Forgets every thumbnail (the selection changed its keys).
    void clear();
    // The grid draws its thumbnails in squares of this side now: the pixmaps made from here on
    // fit it, and those of another size are dropped (read again from their files when painted).
    void setShownSide(int side);
    int pixmapSide() const { return pixmapSide_; }
    int pending() const { return static_cast<int>(pending_.size()); }
    // Whether the sharp thumbnail (not only the embedded one) is in.
    bool isFinal(qint64 key) const { return files_.contains(key); }
    bool hasPixmap(qint64 key) const { return pixmaps_.contains(key); }
    // The bytes of the pixmaps held now.
    qint64 pixmapBytes() const { return pixmaps_.totalCost(); }
    quint64 delivered() const { return delivered_; }

signals:
    void ready(qint64 key);

private:
    void deliver(quint64 generation, int side, qint64 key, const QImage& image, const QString& file,
                 bool final);

    std::filesystem::path folder_;
    int side_;
    QThreadPool pool_;
    QCache<qint64, QPixmap> pixmaps_;
    // The sharp thumbnail's file of each photo that has one, to read a dropped pixmap again.
    QHash<qint64, QString> files_;
    // Photos that gave no thumbnail: they keep their placeholder and are not asked for again.
    QSet<qint64> failed_;
    QSet<qint64> pending_;
    quint64 generation_ = 0;
    quint64 delivered_ = 0;
    int pixmapSide_ = kGridSide;
};

// What the plan says of a photo, as its badge shows it: the words and how much they ask of
// the user's attention.
struct Badge {
    enum Kind { Plain, Change, Kept, Warning, Problem };
    QString text;
    Kind kind = Plain;
};

class PhotoListModel : public QAbstractListModel {
    Q_OBJECT
public:
    static constexpr const char* kRowsMime = "application/x-trovel-grid-rows";
    // The badge's text (QString) and kind (int, Badge::Kind) of a row; nothing when unplanned.
    static constexpr int kBadgeTextRole = Qt::UserRole + 1;
    static constexpr int kBadgeKindRole = Qt::UserRole + 2;
    using BadgeSource = std::function<std::optional<Badge>(qint64 originalIndex)>;

    PhotoListModel(std::shared_ptr<ZTTrovelImageViewController> view, ThumbnailLoader* loader,
                   QObject* parent = nullptr);
    ~PhotoListModel() override;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    Qt::DropActions supportedDropActions() const override {
        return Qt::MoveAction | Qt::CopyAction;
    }
    Qt::DropActions supportedDragActions() const override { return Qt::MoveAction; }

    // The rows a drag out of this model carries; nothing for another model's drag.
    std::optional<std::vector<size_t>> rowsFrom(const QMimeData* data) const;
    // Re-reads the records: a reset when the list changed, otherwise a repaint of the rows.
    void sync();
    QPixmap placeholder() const { return placeholder_; }
    ThumbnailLoader* loader() const { return loader_; }
    // Called with the key of each photo whose thumbnail the view asks for (the ones it paints),
    // so that those files are read first.
    void setOnShown(std::function<void(qint64)> onShown) { onShown_ = std::move(onShown); }
    // Where the rows' badges come from; badgesChanged() repaints them all.
    void setBadgeSource(BadgeSource source);
    void badgesChanged();

private:
    QString ownerTag() const;

    std::shared_ptr<ZTTrovelImageViewController> view_;
    ThumbnailLoader* loader_;
    BadgeSource badges_;
    std::vector<ZTSmugMugImageObject*> shown_;
    QPixmap placeholder_;
    uint64_t lastGeneration_ = 0;
    int token_;
    std::function<void(qint64)> onShown_;
};

class PhotoGridView : public QListView {
    Q_OBJECT
public:
    PhotoGridView(std::shared_ptr<ZTTrovelImageViewController> view, QWidget* parent = nullptr);
    ~PhotoGridView() override;

    void attach(PhotoListModel* model);
    // The selection of the model, set on the view without echoing back.
    void syncSelection();
    // The gap a drop at pos goes into: before the photo under or beside the pointer, or after
    // it when the pointer is past its middle; after the last when below every photo.
    int dropRow(const QPoint& pos) const;
    // The line drawn while photos are dragged over the grid, where they would land; null when
    // nothing is dragged over it.
    QRect dropMarker() const { return dropMarker_; }
    // The side of the squares the thumbnails are drawn in, at the grid's zoom.
    int shownSide() const { return shownSide_; }

signals:
    void filesDropped(const QStringList& paths);
    // Return, Enter, line feed or form feed: the pane's key for Export.
    void exportKeyPressed(char32_t key);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void startDrag(Qt::DropActions actions) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    std::vector<size_t> selectedRows() const;
    // Follows the model's zoom: the squares, the layout and the loader's pixmaps.
    void applyZoom();
    void setDropMarker(QRect marker);
    QRect markerFor(int row, const QPoint& pos) const;

    std::shared_ptr<ZTTrovelImageViewController> view_;
    bool updating_ = false;
    int token_;
    int shownSide_ = 0;
    QRect dropMarker_;
};

}  // namespace trovel::gui
