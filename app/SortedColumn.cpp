/*
 * Highlights the sorted column of a list through an event filter on its viewport. At each paint
 * event the filter asks HighlightedSortColumn for the current column, fills that strip and lets
 * the event go on, so the view draws its rows on top. The filter is a child of the view and goes
 * with it, and its object name marks a list that is already set up.
 */
#include "app/SortedColumn.h"

#include <QAbstractItemView>
#include <QHeaderView>
#include <QPaintEvent>
#include <QPainter>
#include <QTableView>
#include <QTreeView>

#include "app/ControlHelpers.h"

namespace {

QHeaderView *HeaderOf(const QAbstractItemView *view)
{
    if (auto *tree = qobject_cast<const QTreeView *>(view))
        return tree->header();
    if (auto *table = qobject_cast<const QTableView *>(view))
        return table->horizontalHeader();
    return nullptr;
}

// Fills the sorted column of a list before the list paints its rows over it: rows leave the
// background alone unless they are selected or carry a colour of their own.
class SortedColumnPainter : public QObject
{
public:
    explicit SortedColumnPainter(QAbstractItemView *view) : QObject(view), view(view)
    {
        setObjectName(QStringLiteral("SortedColumnPainter"));
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::Paint || watched != view->viewport())
            return false;
        const int column = HighlightedSortColumn(view);
        QHeaderView *header = HeaderOf(view);
        if (column < 0 || !header || column >= header->count() || header->isSectionHidden(column))
            return false;
        // Viewport coordinates: in a list scrolled sideways, a column 100 wide at -30 covers x
        // from -30 to 69.
        const QRect band(header->sectionViewportPosition(column), 0, header->sectionSize(column),
                         view->viewport()->height());
        const QRect area = band & static_cast<QPaintEvent *>(event)->rect();
        if (!area.isEmpty()) {
            QPainter painter(view->viewport());
            painter.fillRect(area, view->palette().color(QPalette::Active, QPalette::Button));
        }
        // False hands the event on to the viewport; true would leave the rows undrawn.
        return false;
    }

private:
    QAbstractItemView *view;
};

} // namespace

void PaintSortedColumn(QAbstractItemView *view, int column)
{
    if (!view || view->findChild<QObject *>(QStringLiteral("SortedColumnPainter"), Qt::FindDirectChildrenOnly))
        return;
    // A sort column set earlier wins over the argument.
    if (!view->property("highlightColumn").isValid())
        view->setProperty("highlightColumn", column);
    view->viewport()->installEventFilter(new SortedColumnPainter(view));
    view->viewport()->update();
}

