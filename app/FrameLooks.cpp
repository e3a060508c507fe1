// Check-box pictures and theme recolouring of the main window's frame.
#include "app/FrameLooks.h"

#include <QApplication>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QStyleFactory>
#include <QStyleOptionButton>
#include <QTreeView>
#include <QPointer>
#include <algorithm>

#include "app/HintWindow.h"
#include "app/MainHooks.h"
#include "app/Umain.h"

// BuildCheckImageList fills this list, and a picture's index is its state, plus 3 for the themed
// look.
QList<QPixmap> ImageList3;

namespace {

// The toolkit's plain classic style, kept for the classic pictures.
QStyle *ClassicStyle()
{
    static QPointer<QStyle> classic;
    // The guarded pointer turns null once the style is destroyed, so the next call creates a new
    // one. Parenting it to the application ties its lifetime to that object.
    if (!classic) {
        classic = QStyleFactory::create(QStringLiteral("Windows"));
        if (classic)
            classic->setParent(qApp);
    }
    // Where the factory offers no such style, the application's own style draws the picture, so
    // DrawCheck is not handed a null pointer.
    return classic ? classic.data() : QApplication::style();
}

void DrawCheck(QPainter &painter, QStyle *style, const QRect &rect, int state)
{
    QStyleOptionButton option;
    option.rect = rect;
    option.state = QStyle::State_Enabled;
    option.state |= state == 0 ? QStyle::State_Off : state == 1 ? QStyle::State_On : QStyle::State_NoChange;
    option.palette = QApplication::palette();
    style->drawPrimitive(QStyle::PE_IndicatorCheckBox, &option, &painter);
}

} // namespace

QPixmap MakeCheckBitmap(int state, bool classic)
{
    QPixmap picture(16, 16);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    QStyle *style = QApplication::style();
    const int w = std::min(14, style->pixelMetric(QStyle::PM_IndicatorWidth));
    const int h = std::min(14, style->pixelMetric(QStyle::PM_IndicatorHeight));
    // The cap of 14 and the offset of 1 keep the box inside the 16 pixel picture, as 1 + 14 = 15.
    // A style that reports no size gets 13.
    const QRect part(1, 1, w > 0 ? w : 13, h > 0 ? h : 13);
    DrawCheck(painter, style, part, state);
    // A 13 x 13 part at 1,1 shrinks to 10 x 10 at 3,3, which leaves the outer pixels of the themed
    // part uncovered. Mixed is drawn as checked here.
    if (classic)
        DrawCheck(painter, ClassicStyle(), part.adjusted(2, 2, -1, -1), state == 0 ? 0 : 1);
    return picture;
}

void BuildCheckImageList()
{
    // Clearing first keeps the list at six pictures when it is built again.
    ImageList3.clear();
    ImageList3 << MakeCheckBitmap(0, true) << MakeCheckBitmap(1, true) << MakeCheckBitmap(1, true);
    ImageList3 << MakeCheckBitmap(0, false) << MakeCheckBitmap(1, false) << MakeCheckBitmap(2, false);
}

void RefreshThemeColorsOfAllWindows()
{
    for (QWidget *window : QApplication::topLevelWidgets()) {
        for (QLabel *label : window->findChildren<QLabel *>()) {
            if (!label->pixmap().isNull())
                label->update();
        }
        for (QTreeView *tree : window->findChildren<QTreeView *>()) {
            // The toolkit hands the new theme's colours to every view that has no palette of its
            // own; a repaint shows them.
            TFmain::SetExplorerTheme(tree);
            tree->viewport()->update();
        }
        for (QProgressBar *bar : window->findChildren<QProgressBar *>()) {
            // Starting from the bar's own palette changes the highlight alone and keeps its other
            // colours.
            QPalette palette = bar->palette();
            palette.setColor(QPalette::Highlight, QColor(0, 128, 0));
            bar->setPalette(palette);
        }
    }
}

void InstallFrameHooks()
{
    MainHooks.BuildCheckImages = BuildCheckImageList;
    MainHooks.RefreshThemeColors = RefreshThemeColorsOfAllWindows;
    InstallHintWindow();
}
