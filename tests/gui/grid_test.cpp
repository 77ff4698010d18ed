// The review grid in the window: the zoom slider sizes the thumbnails (remembered for the next
// window, two columns kept), the sort menu orders the grid and a drag still works after it, a
// drag shows where the photos will land, and the controls that are off say why in their
// tooltips.
#include <QDragEnterEvent>
#include <QHelpEvent>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QScrollBar>
#include <QSlider>
#include <QToolTip>
#include <QUrl>

#include "gui_fixture.h"
#include "photo_grid.h"
#include "settings/preferences.h"

namespace trovel {
namespace {

using gui::qs;
using Grid = testing::GuiTest;

std::vector<std::string> shownNames(gui::ExportWindow& w) {
    std::vector<std::string> out;
    auto* model = w.grid()->model();
    for (int row = 0; row < model->rowCount(); ++row)
        out.push_back(model->index(row, 0).data().toString().toStdString());
    return out;
}

int columns(gui::ExportWindow& w) {
    auto* model = w.grid()->model();
    int top = w.grid()->visualRect(model->index(0, 0)).top(), n = 0;
    for (int row = 0; row < model->rowCount(); ++row)
        if (w.grid()->visualRect(model->index(row, 0)).top() == top) ++n;
    return n;
}

TEST_F(Grid, TheSliderSizesTheThumbnailsAndTheNextWindowOpensAtThatSize) {
    QStringList files;
    for (int i = 0; i < 5; ++i) files << qs(photo("Z" + std::to_string(i), 40u + unsigned(i)));
    auto& w = open(files);
    auto* grid = w.grid();
    auto cell = [&] { return grid->visualRect(grid->model()->index(0, 0)).size(); };
    QSize first = cell();
    EXPECT_EQ(grid->iconSize(), QSize(160, 120));
    EXPECT_EQ(w.zoomSlider()->value(), 50);

    w.zoomSlider()->setValue(100);  // as the End key or a click at its end does
    QApplication::processEvents();
    EXPECT_EQ(grid->iconSize(), QSize(320, 240));
    EXPECT_GT(cell().width(), first.width() + 100);
    EXPECT_DOUBLE_EQ(ZTTrovelPreferences::sharedDefaults()->gridZoom(), 1.0);
    // The thumbnails are made again for the larger squares.
    EXPECT_EQ(w.thumbnails()->pixmapSide(), gui::ThumbnailLoader::kLargeGridSide);

    // At the smallest window the largest thumbnails shrink so that two columns stay.
    w.resize(1024, 700);
    QApplication::processEvents();
    QApplication::processEvents();
    EXPECT_GE(columns(w), 2);
    EXPECT_LT(grid->iconSize().width(), 320);
    EXPECT_FALSE(grid->horizontalScrollBar()->isVisible());

    w.zoomSlider()->setValue(0);
    QApplication::processEvents();
    EXPECT_EQ(grid->iconSize(), QSize(80, 60));
    EXPECT_EQ(w.thumbnails()->pixmapSide(), gui::ThumbnailLoader::kGridSide);
    w.zoomSlider()->setValue(75);
    QApplication::processEvents();
    EXPECT_EQ(grid->iconSize().width(), 226);

    // The next window, with photos added after it opened, keeps the size.
    auto& next = open(files);
    EXPECT_EQ(next.zoomSlider()->value(), 75);
    EXPECT_EQ(next.grid()->iconSize().width(), 226);
}

TEST_F(Grid, TheSortMenuOrdersTheGridAndADragStillWorksAfterIt) {
    auto& w = open({qs(photo("IMG_10", 1)), qs(photo("img_2", 2)), qs(photo("IMG_9", 3))});
    EXPECT_EQ(w.sortButton()->text().toStdString(), "Sort");
    EXPECT_EQ(menuTitles(w.sortButton()),
              (QStringList{"By File Name", "By Date Taken", "In the Order Added"}));
    choose(w.sortButton(), {"By File Name"});
    EXPECT_EQ(shownNames(w), (std::vector<std::string>{"img_2", "IMG_9", "IMG_10"}));

    // IMG_10 dragged to the front, as the mouse drops it there.
    auto* grid = w.grid();
    auto* model = grid->model();
    std::unique_ptr<QMimeData> dragged(model->mimeData({model->index(2, 0)}));
    QRect head = grid->visualRect(model->index(0, 0));
    QPoint before(head.left() + 4, head.center().y());
    QDragEnterEvent enter(before, Qt::MoveAction, dragged.get(), Qt::LeftButton, {});
    QApplication::sendEvent(grid->viewport(), &enter);
    QDropEvent drop(QPointF(before), Qt::MoveAction, dragged.get(), Qt::LeftButton, {});
    QApplication::sendEvent(grid->viewport(), &drop);
    QApplication::processEvents();
    EXPECT_EQ(shownNames(w), (std::vector<std::string>{"IMG_10", "img_2", "IMG_9"}));

    choose(w.sortButton(), {"In the Order Added"});
    EXPECT_EQ(shownNames(w), (std::vector<std::string>{"IMG_10", "img_2", "IMG_9"}));
    choose(w.sortButton(), {"By File Name"});
    // The upload takes the grid's order.
    w.selection().prepareExport();
    std::vector<std::string> sent;
    for (const auto& r : w.controller().imageDetails()) sent.push_back(r->versionName());
    EXPECT_EQ(sent, (std::vector<std::string>{"img_2", "IMG_9", "IMG_10"}));
}

// Held over the gap between two photos, a dragged photo shows a line there, and lands there:
// the gap was nobody's, and a drop in it went to the end.
TEST_F(Grid, ADragShowsWhereThePhotosWillLandAndTheGapsBelongToTheirNeighbours) {
    auto& w = open({qs(photo("Alpha", 1)), qs(photo("Bravo", 2)), qs(photo("Charlie", 3)),
                    qs(photo("Delta", 4))});
    auto* grid = w.grid();
    auto* model = grid->model();
    std::unique_ptr<QMimeData> dragged(model->mimeData({model->index(3, 0)}));
    QRect a = grid->visualRect(model->index(0, 0)), b = grid->visualRect(model->index(1, 0));
    ASSERT_EQ(a.top(), b.top()) << "one line";
    ASSERT_GT(b.left(), a.right() + 1) << "a gap between them";
    QPoint gap((a.right() + b.left()) / 2, a.center().y());
    ASSERT_FALSE(grid->indexAt(gap).isValid());
    EXPECT_TRUE(grid->dropMarker().isNull());

    QDragEnterEvent enter(gap, Qt::MoveAction, dragged.get(), Qt::LeftButton, {});
    QApplication::sendEvent(grid->viewport(), &enter);
    QDragMoveEvent move(gap, Qt::MoveAction, dragged.get(), Qt::LeftButton, {});
    QApplication::sendEvent(grid->viewport(), &move);
    QRect marker = grid->dropMarker();
    ASSERT_FALSE(marker.isNull());
    EXPECT_GT(marker.center().x(), a.right());
    EXPECT_LT(marker.center().x(), b.left());
    EXPECT_EQ(marker.top(), a.top());

    // Past the middle of the last photo of the line: after it.
    QRect d = grid->visualRect(model->index(3, 0));
    QPoint pastLast(d.right() - 3, d.center().y());
    QDragMoveEvent further(pastLast, Qt::MoveAction, dragged.get(), Qt::LeftButton, {});
    QApplication::sendEvent(grid->viewport(), &further);
    EXPECT_GT(grid->dropMarker().center().x(), d.right());

    // Gone when the drag leaves; files from a file manager join at the end, with no line.
    QDragLeaveEvent leave;
    QApplication::sendEvent(grid->viewport(), &leave);
    EXPECT_TRUE(grid->dropMarker().isNull());
    QMimeData files;
    files.setUrls({QUrl::fromLocalFile(qs(photo("Echo", 5)))});
    QDragMoveEvent fileMove(gap, Qt::CopyAction, &files, Qt::LeftButton, {});
    QApplication::sendEvent(grid->viewport(), &fileMove);
    EXPECT_TRUE(grid->dropMarker().isNull());

    // Back over the gap, and let go there.
    QDragEnterEvent again(gap, Qt::MoveAction, dragged.get(), Qt::LeftButton, {});
    QApplication::sendEvent(grid->viewport(), &again);
    QDragMoveEvent moveAgain(gap, Qt::MoveAction, dragged.get(), Qt::LeftButton, {});
    QApplication::sendEvent(grid->viewport(), &moveAgain);
    EXPECT_FALSE(grid->dropMarker().isNull());
    QDropEvent drop(QPointF(gap), Qt::MoveAction, dragged.get(), Qt::LeftButton, {});
    QApplication::sendEvent(grid->viewport(), &drop);
    QApplication::processEvents();
    EXPECT_TRUE(grid->dropMarker().isNull());
    EXPECT_EQ(shownNames(w), (std::vector<std::string>{"Alpha", "Delta", "Bravo", "Charlie"}));
}

TEST_F(Grid, TheControlsThatAreOffSayWhyInTheirTooltips) {
    auto& w = open({qs(photo("Alpha", 1)), qs(photo("Bravo", 2))});
    ASSERT_TRUE(waitFor([&] { return w.loginSheet() && w.loginSheet()->isVisible(); }));
    QTest::mouseClick(w.loginSheet()->cancelButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return !w.loginSheet()->isVisible(); }));
    QPushButton *newGallery = nullptr, *remove = nullptr;
    for (auto* b : w.findChildren<QPushButton*>()) {
        if (b->accessibleName() == "Create a gallery") newGallery = b;
        if (b->accessibleName() == "Remove the selected photos") remove = b;
    }
    ASSERT_TRUE(newGallery && remove);
    EXPECT_FALSE(newGallery->isEnabled());
    EXPECT_EQ(newGallery->toolTip().toStdString(), "Log in first");
    EXPECT_FALSE(w.galleryButton()->isEnabled());
    EXPECT_EQ(w.galleryButton()->toolTip().toStdString(), "Log in first");
    EXPECT_FALSE(remove->isEnabled());
    EXPECT_EQ(remove->toolTip().toStdString(),
              "Take the selected photos out of the export (Delete)\n"
              "Select the photos to remove first");
    // Export stays on (pressed, it says what is missing) and says it before.
    EXPECT_TRUE(w.exportButton()->isEnabled());
    EXPECT_EQ(w.exportButton()->toolTip().toStdString(),
              "Upload the photos to SmugMug\nLog in first");
    // Hovered, a button that is off shows its tooltip all the same.
    QHelpEvent hover(QEvent::ToolTip, QPoint(4, 4), newGallery->mapToGlobal(QPoint(4, 4)));
    QApplication::sendEvent(newGallery, &hover);
    EXPECT_TRUE(waitFor([] { return QToolTip::isVisible(); }, std::chrono::seconds(5)));
    EXPECT_EQ(QToolTip::text().toStdString(), "Log in first");
    QToolTip::hideText();

    QTest::mouseClick(w.loginButton(), Qt::LeftButton);
    logIn();
    EXPECT_TRUE(waitFor([&] { return w.galleryButton()->isEnabled(); }));
    EXPECT_EQ(newGallery->toolTip().toStdString(), "");
    EXPECT_TRUE(waitFor([&] { return w.exportButton()->toolTip().endsWith("Choose a gallery"); }))
        << w.exportButton()->toolTip().toStdString();
    choose(w.galleryButton(), {"Travel", "Road trip"});
    EXPECT_EQ(w.exportButton()->toolTip().toStdString(), "Upload the photos to SmugMug");
    clickPhoto(0);
    EXPECT_EQ(remove->toolTip().toStdString(),
              "Take the selected photos out of the export (Delete)");
}

}  // namespace
}  // namespace trovel
