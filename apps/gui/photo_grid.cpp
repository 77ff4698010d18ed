// The review grid's model, thumbnails and view.
#include "photo_grid.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDrag>
#include <QDragEnterEvent>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QUrl>
#include <algorithm>

#include "binders.h"
#include "host/metadata.h"
#include "host/thumbnail_cache.h"
#include "platform/image.h"
#include "platform/localize.h"

namespace trovel::gui {

ThumbnailLoader::ThumbnailLoader(std::filesystem::path cacheFolder, int side, QObject* parent,
                                 qint64 pixmapBudget)
    : QObject(parent), folder_(std::move(cacheFolder)), side_(side) {
    pixmaps_.setMaxCost(pixmapBudget);
    pool_.setMaxThreadCount(std::max(2, QThread::idealThreadCount()));
    // Thumbnails use what the window leaves: painting and scrolling never wait for a core.
    pool_.setThreadPriority(QThread::IdlePriority);
}

ThumbnailLoader::~ThumbnailLoader() {
    pool_.clear();
    pool_.waitForDone();
}

namespace {

// The picture at the grid's size, made on the worker: only that much waits in the queue to
// the GUI thread, not the cache's larger thumbnail. Never larger than it came: the grid does
// not blow a small embedded thumbnail up.
QImage forGrid(const QImage& image, int side) {
    if (image.isNull()) return image;
    QSize box(side, side * 3 / 4);
    if (image.width() <= box.width() && image.height() <= box.height()) return image;
    return image.scaled(box, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

}  // namespace

const QPixmap* ThumbnailLoader::pixmap(qint64 key, const QString& path, bool movie) {
    if (const QPixmap* held = pixmaps_.object(key)) return held;
    if (pending_.contains(key) || failed_.contains(key)) return nullptr;
    pending_.insert(key);
    QPointer<ThumbnailLoader> self(this);
    quint64 generation = generation_;
    int gridSide = pixmapSide_;
    auto send = [self, generation, gridSide, key](const QImage& image, const QString& made,
                                                  bool final) {
        if (!self) return;
        QMetaObject::invokeMethod(
            self.data(),
            [self, generation, gridSide, key, image, made, final] {
                if (self) self->deliver(generation, gridSide, key, image, made, final);
            },
            Qt::QueuedConnection);
    };
    // Painted before and dropped since: its sharp thumbnail is on disk, a small file to read.
    if (auto made = files_.constFind(key); made != files_.constEnd()) {
        const QString& file = made.value();
        pool_.start([file, gridSide, send] { send(forGrid(QImage(file), gridSide), file, true); },
                    1);
        return nullptr;
    }
    std::filesystem::path source = path.toStdString();
    // First what the camera embedded: a few kilobytes read from the file's header, so the
    // first screen fills at once. Ahead of every sharper thumbnail in the pool's queue.
    if (!movie)
        pool_.start(
            [source, gridSide, send] {
                if (auto bytes = host::embeddedThumbnail(source)) {
                    QImage image;
                    if (image.loadFromData(reinterpret_cast<const uchar*>(bytes->data()),
                                           static_cast<int>(bytes->size()), "JPEG"))
                        send(forGrid(image, gridSide), QString(), false);
                }
            },
            1);
    auto folder = folder_;
    int side = side_;
    // Then the cache's own (made with shrink-on-load when it has none for this file).
    pool_.start(
        [source, movie, folder, side, gridSide, send] {
            host::ThumbnailCache cache(folder, side);
            auto made = movie ? cache.moviePlaceholder() : cache.thumbnailFor(source);
            QImage image;
            QString madePath = made ? QString::fromStdString(made->string()) : QString();
            if (made) image.load(madePath);
            Image::finishThread();
            send(forGrid(image, gridSide), madePath, true);
        },
        0);
    return nullptr;
}

void ThumbnailLoader::deliver(quint64 generation, int side, qint64 key, const QImage& image,
                              const QString& file, bool final) {
    if (generation != generation_) return;
    if (final) pending_.remove(key);
    // Made for squares of another size: its file is kept and the grid asks again.
    if (side != pixmapSide_) {
        if (final && !file.isEmpty()) files_.insert(key, file);
        if (final) emit ready(key);
        return;
    }
    // The sharper picture may have come first (a warm cache): it is not replaced.
    if (!final && files_.contains(key)) return;
    if (image.isNull()) {
        if (final && !pixmaps_.contains(key)) failed_.insert(key);
        return;
    }
    auto* made = new QPixmap(QPixmap::fromImage(image));
    qint64 bytes = static_cast<qint64>(made->width()) * made->height() * made->depth() / 8;
    pixmaps_.insert(key, made, std::max<qint64>(1, bytes));
    // The sharp thumbnail's file is kept for the preview and to read the pixmap again.
    if (final) files_.insert(key, file);
    ++delivered_;
    emit ready(key);
}

QImage ThumbnailLoader::previewImage(qint64 key) const {
    auto it = files_.constFind(key);
    return it == files_.constEnd() ? QImage() : QImage(it.value());
}

void ThumbnailLoader::setShownSide(int side) {
    int wanted = side <= kGridSide ? kGridSide : kLargeGridSide;
    if (wanted == pixmapSide_) return;
    pixmapSide_ = wanted;
    // Embedded thumbnails are small whatever the grid asks: only the sharp ones are made again.
    pixmaps_.clear();
    pool_.clear();
    pending_.clear();
}

void ThumbnailLoader::clear() {
    ++generation_;
    pool_.clear();
    pixmaps_.clear();
    files_.clear();
    failed_.clear();
    pending_.clear();
}

namespace {

QPixmap makePlaceholder(int side) {
    QPixmap pixmap(side, side * 2 / 3);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath frame;
    frame.addRoundedRect(QRectF(pixmap.rect()).adjusted(1, 1, -1, -1), 6, 6);
    p.fillPath(frame, QColor(0xd8, 0xd8, 0xd8));
    p.setPen(QPen(QColor(0xa0, 0xa0, 0xa0), 2));
    QRectF mountain(side * 0.3, side * 0.22, side * 0.4, side * 0.24);
    p.drawRect(mountain);
    p.drawLine(mountain.bottomLeft(), QPointF(mountain.center().x(), mountain.top() + 8));
    p.drawLine(QPointF(mountain.center().x(), mountain.top() + 8), mountain.bottomRight());
    return pixmap;
}

// A badge's colour: light text on a dark, nearly opaque fill reads on any thumbnail, pale or
// dark; the hue says whether the photo needs a look.
QColor badgeFill(Badge::Kind kind) {
    switch (kind) {
        case Badge::Plain:
            return QColor(0x1f, 0x5f, 0xa8, 230);
        case Badge::Change:
            return QColor(0x8a, 0x4b, 0x08, 235);
        case Badge::Kept:
            return QColor(0x3a, 0x3a, 0x3a, 220);
        case Badge::Warning:
            return QColor(0x9a, 0x5b, 0x00, 240);
        case Badge::Problem:
            return QColor(0xb0, 0x1c, 0x1c, 240);
    }
    return QColor(0x3a, 0x3a, 0x3a, 220);
}

// Every cell the same size: the thumbnail's square and one line of title, so a thumbnail that
// arrives later changes nothing in the layout.
class PhotoDelegate : public QStyledItemDelegate {
public:
    PhotoDelegate(QSize icon, QObject* parent) : QStyledItemDelegate(parent), icon_(icon) {}
    void setIconSize(QSize icon) { icon_ = icon; }
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        QStyledItemDelegate::paint(painter, option, index);
        QString text = index.data(PhotoListModel::kBadgeTextRole).toString();
        if (text.isEmpty()) return;
        auto kind = static_cast<Badge::Kind>(index.data(PhotoListModel::kBadgeKindRole).toInt());
        // On the picture's lower right corner, wherever the style put the picture in its square.
        QStyleOptionViewItem opt = option;
        initStyleOption(&opt, index);
        const QWidget* widget = option.widget;
        QStyle* style = widget ? widget->style() : QApplication::style();
        QRect square = style->subElementRect(QStyle::SE_ItemViewItemDecoration, &opt, widget);
        QSize picture = opt.icon.actualSize(icon_);
        QVariant decoration = index.data(Qt::DecorationRole);
        if (decoration.canConvert<QPixmap>()) picture = decoration.value<QPixmap>().size();
        // A pixmap larger than the square is drawn shrunk to it, its shape kept.
        if (picture.width() > square.width() || picture.height() > square.height())
            picture.scale(square.size(), Qt::KeepAspectRatio);
        QRect shown(QPoint(0, 0), picture);
        shown.moveCenter(square.center());
        QFont font = option.font;
        font.setPointSizeF(std::max(7.0, font.pointSizeF() * 0.85));
        font.setBold(true);
        QFontMetrics metrics(font);
        int pad = 5, margin = 4;
        int room = std::max(0, shown.width() - 2 * margin - 2 * pad);
        QString elided = metrics.elidedText(text, Qt::ElideRight, room);
        QRect pill(0, 0, metrics.horizontalAdvance(elided) + 2 * pad, metrics.height() + 2);
        pill.moveBottomRight(shown.bottomRight() - QPoint(margin, margin));
        painter->save();
        // A hairline round the picture, so a pale photo keeps its edge on the pale grid.
        painter->setPen(QPen(QColor(0, 0, 0, 50), 1));
        painter->setBrush(Qt::NoBrush);
        painter->drawRect(QRectF(shown).adjusted(0.5, 0.5, -0.5, -0.5));
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(QPen(QColor(255, 255, 255, 140), 1));
        painter->setBrush(badgeFill(kind));
        painter->drawRoundedRect(QRectF(pill).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
        painter->setFont(font);
        painter->setPen(Qt::white);
        painter->drawText(pill, Qt::AlignCenter, elided);
        painter->restore();
    }
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override {
        return {icon_.width() + 16, icon_.height() + option.fontMetrics.height() + 14};
    }
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        // The pixmap is drawn at its own size inside the square, wide or tall alike.
        option->decorationSize = icon_;
        option->textElideMode = Qt::ElideRight;
        option->features &= ~QStyleOptionViewItem::WrapText;
    }

private:
    QSize icon_;
};

}  // namespace

PhotoListModel::PhotoListModel(std::shared_ptr<ZTTrovelImageViewController> view,
                               ThumbnailLoader* loader, QObject* parent)
    : QAbstractListModel(parent), view_(std::move(view)), loader_(loader) {
    // At the largest size, drawn smaller at the others.
    placeholder_ = makePlaceholder(ThumbnailLoader::kLargeGridSide);
    for (const auto& r : view_->imageDetails()) shown_.push_back(r.get());
    lastGeneration_ = view_->imageBrowser.generation();
    token_ = view_->imageBrowser.addObserver([this] {
        if (view_->imageBrowser.generation() == lastGeneration_) return;
        lastGeneration_ = view_->imageBrowser.generation();
        sync();
    });
    connect(loader_, &ThumbnailLoader::ready, this, [this](qint64 key) {
        for (size_t i = 0; i < shown_.size(); ++i)
            if (shown_[i]->originalIndex() == key) {
                QModelIndex at = index(static_cast<int>(i));
                emit dataChanged(at, at, {Qt::DecorationRole});
            }
    });
}

PhotoListModel::~PhotoListModel() {
    view_->imageBrowser.removeObserver(token_);
}

void PhotoListModel::sync() {
    std::vector<ZTSmugMugImageObject*> now;
    for (const auto& r : view_->imageDetails()) now.push_back(r.get());
    if (now == shown_) {
        if (!shown_.empty()) emit dataChanged(index(0), index(static_cast<int>(shown_.size()) - 1));
        return;
    }
    beginResetModel();
    shown_ = std::move(now);
    endResetModel();
}

void PhotoListModel::setBadgeSource(BadgeSource source) {
    badges_ = std::move(source);
    badgesChanged();
}

void PhotoListModel::badgesChanged() {
    if (shown_.empty()) return;
    emit dataChanged(index(0), index(static_cast<int>(shown_.size()) - 1),
                     {kBadgeTextRole, kBadgeKindRole, Qt::AccessibleTextRole});
}

int PhotoListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(shown_.size());
}

QVariant PhotoListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || static_cast<size_t>(index.row()) >= shown_.size()) return {};
    const ZTSmugMugImageObject& r = *shown_[static_cast<size_t>(index.row())];
    switch (role) {
        case Qt::DisplayRole: {
            QString title = qs(r.imageTitle());
            return title.isEmpty() ? qs(r.versionName()) : title;
        }
        case Qt::ToolTipRole:
            return qs(r.imageUID());
        case Qt::AccessibleTextRole: {
            auto badge = badges_ ? badges_(r.originalIndex()) : std::nullopt;
            return badge ? qs(localized("Photo %1, %2")).arg(qs(r.versionName()), badge->text)
                         : qs(localized("Photo %1")).arg(qs(r.versionName()));
        }
        case kBadgeTextRole:
        case kBadgeKindRole: {
            auto badge = badges_ ? badges_(r.originalIndex()) : std::nullopt;
            if (!badge) return {};
            return role == kBadgeTextRole ? QVariant(badge->text)
                                          : QVariant(static_cast<int>(badge->kind));
        }
        case Qt::DecorationRole: {
            if (onShown_) onShown_(r.originalIndex());
            const QPixmap* p = loader_->pixmap(r.originalIndex(), qs(r.imageUID()), r.isMovie());
            return p && !p->isNull() ? *p : placeholder_;
        }
        default:
            return {};
    }
}

Qt::ItemFlags PhotoListModel::flags(const QModelIndex& index) const {
    Qt::ItemFlags f = QAbstractListModel::flags(index);
    if (index.isValid()) return f | Qt::ItemIsDragEnabled;
    return f | Qt::ItemIsDropEnabled;
}

QStringList PhotoListModel::mimeTypes() const {
    return {kRowsMime, QStringLiteral("text/uri-list")};
}

QMimeData* PhotoListModel::mimeData(const QModelIndexList& indexes) const {
    // "model:row,row,…": rows mean something only to the model that wrote them.
    QStringList rows;
    for (const auto& i : indexes) rows << QString::number(i.row());
    auto* data = new QMimeData;
    data->setData(kRowsMime, (ownerTag() + ':' + rows.join(',')).toUtf8());
    return data;
}

QString PhotoListModel::ownerTag() const {
    return QString::number(QCoreApplication::applicationPid()) + '.' +
           QString::number(reinterpret_cast<quintptr>(this), 16);
}

std::optional<std::vector<size_t>> PhotoListModel::rowsFrom(const QMimeData* data) const {
    if (!data->hasFormat(kRowsMime)) return std::nullopt;
    QString text = QString::fromUtf8(data->data(kRowsMime));
    qsizetype colon = text.indexOf(':');
    if (colon < 0 || text.left(colon) != ownerTag()) return std::nullopt;
    std::vector<size_t> rows;
    for (const auto& part : text.mid(colon + 1).split(',', Qt::SkipEmptyParts)) {
        bool ok = false;
        int row = part.toInt(&ok);
        if (ok && row >= 0) rows.push_back(static_cast<size_t>(row));
    }
    return rows;
}

PhotoGridView::PhotoGridView(std::shared_ptr<ZTTrovelImageViewController> view, QWidget* parent)
    : QListView(parent), view_(std::move(view)) {
    setViewMode(QListView::IconMode);
    setMovement(QListView::Static);
    setResizeMode(QListView::Adjust);
    setItemDelegate(new PhotoDelegate(QSize(160, 120), this));
    setUniformItemSizes(true);
    setIconSize(QSize(160, 120));
    // Dragging near an edge scrolls, so a photo can be taken to a place off screen.
    setAutoScroll(true);
    setWordWrap(false);
    setTextElideMode(Qt::ElideRight);
    // No grid size: the delegate's fixed size and the spacing around each cell lay it out.
    setSpacing(6);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Static movement turns dragging off; it is ours, to reorder through the controller.
    setDragEnabled(true);
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    setDropIndicatorShown(true);
    setDragDropMode(QAbstractItemView::DragDrop);
    setDefaultDropAction(Qt::MoveAction);
    token_ = view_->imageBrowser.addObserver([this] {
        QMetaObject::invokeMethod(
            this,
            [this] {
                applyZoom();
                syncSelection();
            },
            Qt::AutoConnection);
    });
    applyZoom();
}

void PhotoGridView::applyZoom() {
    // A cell is the square with 8 pixels either side and the spacing round it; the room is
    // measured as if the scroll bar were shown, so its coming and going changes nothing here.
    int inner = width() - 2 * frameWidth() - verticalScrollBar()->sizeHint().width();
    int room = inner / 2 - 2 * spacing() - 16 - 2;
    int side = view_->thumbnailSide(std::max(1, room));
    if (side == shownSide_) return;
    shownSide_ = side;
    QSize icon(side, side * 3 / 4);
    static_cast<PhotoDelegate*>(itemDelegate())->setIconSize(icon);
    if (auto* photos = qobject_cast<PhotoListModel*>(model())) photos->loader()->setShownSide(side);
    // Lays the cells out again at their new size.
    setIconSize(icon);
}

PhotoGridView::~PhotoGridView() {
    view_->imageBrowser.removeObserver(token_);
}

void PhotoGridView::syncSelection() {
    if (updating_ || !selectionModel() || !model()) return;
    updating_ = true;
    QItemSelection selection;
    for (size_t i : view_->imageBrowser.selection()) {
        QModelIndex at = model()->index(static_cast<int>(i), 0);
        if (at.isValid()) selection.select(at, at);
    }
    if (selection != selectionModel()->selection())
        selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
    if (!view_->imageBrowser.selection().empty()) {
        QModelIndex first = model()->index(static_cast<int>(view_->imageBrowser.selection()[0]), 0);
        selectionModel()->setCurrentIndex(first, QItemSelectionModel::NoUpdate);
    }
    updating_ = false;
}

std::vector<size_t> PhotoGridView::selectedRows() const {
    std::vector<size_t> rows;
    for (const auto& i : selectionModel()->selectedIndexes())
        rows.push_back(static_cast<size_t>(i.row()));
    std::sort(rows.begin(), rows.end());
    return rows;
}

void PhotoGridView::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Delete || event->key() == Qt::Key_Backspace) {
        view_->imageBrowser.userRemove(selectedRows());
        event->accept();
        return;
    }
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        emit exportKeyPressed(event->key() == Qt::Key_Enter ? 0x03 : 0x0D);
        event->accept();
        return;
    }
    QListView::keyPressEvent(event);
}

void PhotoGridView::attach(PhotoListModel* model) {
    setModel(model);
    // Clicks and keys select through the control model; what it refuses (an empty selection
    // after login) is put back.
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        if (updating_) return;
        view_->imageBrowser.userSelect(selectedRows());
        syncSelection();
    });
    connect(model, &QAbstractItemModel::modelReset, this, [this] { syncSelection(); });
    model->loader()->setShownSide(shownSide_);
    syncSelection();
}

int PhotoGridView::dropRow(const QPoint& pos) const {
    // The gaps between cells belong to the photos either side: a drop there goes between them,
    // not to the end. Past the last photo of a line, the drop follows it.
    int gap = 2 * spacing() + 2;
    const QPoint probes[] = {pos, pos + QPoint(gap, 0), pos - QPoint(gap, 0), pos + QPoint(0, gap),
                             pos - QPoint(0, gap)};
    for (const QPoint& probe : probes) {
        QModelIndex at = indexAt(probe);
        if (!at.isValid()) continue;
        QRect rect = visualRect(at);
        return pos.x() > rect.center().x() ? at.row() + 1 : at.row();
    }
    int step = std::max(8, iconSize().width() / 2);
    for (int x = pos.x() - step; x >= 0; x -= step) {
        QModelIndex at = indexAt(QPoint(x, pos.y()));
        if (at.isValid()) return at.row() + 1;
    }
    return model()->rowCount();
}

QRect PhotoGridView::markerFor(int row, const QPoint& pos) const {
    int count = model() ? model()->rowCount() : 0;
    if (count == 0) return {};
    const int width = 4;
    QRect cell;
    int x = 0;
    QRect before = row > 0 ? visualRect(model()->index(row - 1, 0)) : QRect();
    QRect after = row < count ? visualRect(model()->index(row, 0)) : QRect();
    // A gap at a line's end is drawn on the line the pointer is on: after the last photo of
    // that line rather than before the first of the next.
    bool onBeforesLine = before.isValid() && pos.y() >= before.top() && pos.y() <= before.bottom();
    if (before.isValid() && after.isValid() && before.top() == after.top()) {
        cell = after;
        x = (before.right() + after.left() + 1) / 2;
    } else if (after.isValid() && !onBeforesLine) {
        cell = after;
        x = after.left() - (spacing() + 1) / 2;
    } else {
        cell = before;
        x = before.right() + (spacing() + 1) / 2;
    }
    return {x - width / 2, cell.top(), width, cell.height()};
}

void PhotoGridView::resizeEvent(QResizeEvent* event) {
    QListView::resizeEvent(event);
    applyZoom();
}

void PhotoGridView::setDropMarker(QRect marker) {
    if (marker == dropMarker_) return;
    QRect old = dropMarker_;
    dropMarker_ = marker;
    viewport()->update(old.adjusted(-4, -4, 4, 4));
    viewport()->update(marker.adjusted(-4, -4, 4, 4));
}

void PhotoGridView::startDrag(Qt::DropActions) {
    QModelIndexList indexes = selectionModel()->selectedIndexes();
    if (indexes.isEmpty()) return;
    auto* drag = new QDrag(this);
    drag->setMimeData(model()->mimeData(indexes));
    QVariant icon = indexes.first().data(Qt::DecorationRole);
    if (icon.canConvert<QPixmap>())
        drag->setPixmap(icon.value<QPixmap>().scaled(64, 64, Qt::KeepAspectRatio));
    // The move itself happened in the drop, through the controller; nothing to remove here.
    drag->exec(Qt::MoveAction);
}

void PhotoGridView::dragEnterEvent(QDragEnterEvent* event) {
    if (event->mimeData()->hasFormat(PhotoListModel::kRowsMime) || event->mimeData()->hasUrls())
        event->acceptProposedAction();
    else
        event->ignore();
}

void PhotoGridView::dragMoveEvent(QDragMoveEvent* event) {
    const QMimeData* carried = event->mimeData();
    QPoint pos = event->position().toPoint();
    if (carried->hasFormat(PhotoListModel::kRowsMime) || carried->hasUrls()) {
        event->acceptProposedAction();
        // Only photos of this grid land where the pointer is; files join at the end.
        auto* photos = qobject_cast<PhotoListModel*>(model());
        bool ours = photos && photos->rowsFrom(carried) && view_->imageBrowser.allowsReordering();
        setDropMarker(ours ? markerFor(dropRow(pos), pos) : QRect());
        QRect inner = viewport()->rect().adjusted(autoScrollMargin(), autoScrollMargin(),
                                                  -autoScrollMargin(), -autoScrollMargin());
        if (hasAutoScroll() && !inner.contains(pos)) startAutoScroll();
    } else {
        event->ignore();
    }
}

void PhotoGridView::dragLeaveEvent(QDragLeaveEvent* event) {
    setDropMarker({});
    stopAutoScroll();
    QListView::dragLeaveEvent(event);
}

void PhotoGridView::dropEvent(QDropEvent* event) {
    setDropMarker({});
    stopAutoScroll();
    const QMimeData* dropped = event->mimeData();
    auto* photos = qobject_cast<PhotoListModel*>(model());
    if (auto rows = photos ? photos->rowsFrom(dropped) : std::nullopt) {
        view_->imageBrowser.userMove(*rows,
                                     static_cast<size_t>(dropRow(event->position().toPoint())));
        event->setDropAction(Qt::CopyAction);
        event->accept();
        return;
    }
    if (dropped->hasUrls()) {
        QStringList paths;
        for (const QUrl& url : dropped->urls())
            if (url.isLocalFile()) paths << url.toLocalFile();
        if (!paths.isEmpty()) emit filesDropped(paths);
        event->setDropAction(Qt::CopyAction);
        event->accept();
        return;
    }
    event->ignore();
}

void PhotoGridView::paintEvent(QPaintEvent* event) {
    QListView::paintEvent(event);
    if (!dropMarker_.isNull()) {
        QPainter p(viewport());
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(palette().color(QPalette::Highlight));
        p.drawRoundedRect(QRectF(dropMarker_), 2, 2);
        // Small bars across both ends, so the line reads as a place between photos.
        QRectF top(dropMarker_.center().x() - 6, dropMarker_.top(), 12, 3);
        p.drawRoundedRect(top, 1.5, 1.5);
        p.drawRoundedRect(top.translated(0, dropMarker_.height() - 3), 1.5, 1.5);
    }
    if (model() && model()->rowCount() > 0) return;
    QPainter p(viewport());
    p.setPen(palette().color(QPalette::PlaceholderText));
    p.drawText(viewport()->rect().adjusted(24, 24, -24, -24), Qt::AlignCenter | Qt::TextWordWrap,
               qs(localized("Drop photos here or choose \u201cAdd Photos\u2026\u201d")));
}

}  // namespace trovel::gui
