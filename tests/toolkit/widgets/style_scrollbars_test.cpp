// Thin dark scroll bars on a scroll area.

#include "olv/widgets/style_scrollbars.h"

#include <gtest/gtest.h>

#include <QScrollArea>
#include <QScrollBar>

TEST(style_scrollbars, both_bars_get_the_fusion_style_owned_by_the_area_and_their_sheets)
{
    QScrollArea area;
    olv::style_scrollbars(&area);
    QScrollBar* vertical = area.verticalScrollBar();
    QScrollBar* horizontal = area.horizontalScrollBar();
    for (QScrollBar* bar : {vertical, horizontal}) {
        // A sheet wraps the bar's style; the style underneath is the fusion one.
        const QList<QStyle*> owned = area.findChildren<QStyle*>(QString(), Qt::FindDirectChildrenOnly);
        ASSERT_EQ(owned.size(), 1);
        EXPECT_EQ(owned.front()->objectName().toLower(), "fusion");
        EXPECT_FALSE(bar->styleSheet().isEmpty());
    }
    EXPECT_NE(vertical->styleSheet(), horizontal->styleSheet());
    area.resize(200, 200);
    area.ensurePolished();
    vertical->ensurePolished();
    horizontal->ensurePolished();
    EXPECT_EQ(vertical->sizeHint().width(), 11);
    EXPECT_EQ(horizontal->sizeHint().height(), 11);
}
