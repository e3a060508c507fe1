#pragma once
#include "tests/common/TestSupport.h"

#include <QHeaderView>
#include <QPalette>
#include <QTreeView>
#include <gtest/gtest.h>

// The list sorted by its first column paints that column in the button colour, and a click on
// the second column's header moves the colour there.
inline void ExpectSortColourFollowsHeaderClicks(QTreeView *view)
{
    using pelagor::test::PaintedColumnColour;
    const QColor button = view->palette().color(QPalette::Active, QPalette::Button);
    EXPECT_EQ(PaintedColumnColour(view, 0), button);
    EXPECT_NE(PaintedColumnColour(view, 1), button);
    emit view->header()->sectionClicked(1);
    EXPECT_EQ(PaintedColumnColour(view, 1), button);
    EXPECT_NE(PaintedColumnColour(view, 0), button);
}
