// Cell grid layout: automatic and fixed placement, spans and holes, the
// QLayout operations, layout passes driven by resizing a real window, size
// queries, the repeat limit, resizing rows and columns from a cell, and what
// happens when widgets or layouts go away.
#include "olv/core/exception.h"
#include "olv/widgets/qt_layout.h"
#include "support/grid_window.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSpacerItem>
#include <QWidget>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
// GCC defines __SANITIZE_ADDRESS__ when it builds with AddressSanitizer, which brings along the
// leak checker whose header is included below.
#define CELL_GRID_TEST_LEAK_CHECK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// Clang answers through __has_feature instead. The question sits in a nested #if because a
// preprocessor without __has_feature could not parse the call, even behind a defined() test in the
// same condition.
#define CELL_GRID_TEST_LEAK_CHECK 1
#endif
#endif
#ifdef CELL_GRID_TEST_LEAK_CHECK
#include <sanitizer/lsan_interface.h>
#endif

namespace {

using olv::qt::cell;
using olv::qt::cell_position;
using olv::qt::layout;
using olv_test::grid_window;
using position = std::pair<int, int>; // column, row

// Reads a widget's place from the static map that the layouts share, so no grid has to be passed
// in. at() throws std::out_of_range for a widget without an entry, which fails the calling test
// instead of comparing a made-up position.
position position_of(QWidget* widget)
{
    const cell* stored = layout::widgets_in_cells.at(widget);
    return {stored->column, stored->row};
}

// Lets a failed comparison print as "(1,0)", column first, in the same order as the pair.
std::string text_of(const position& p)
{
    return "(" + std::to_string(p.first) + "," + std::to_string(p.second) + ")";
}

// ---------------------------------------------------------------- placement

TEST(CellGridPlacement, ReadingOrderWrapSpansAndNewlines)
{
    // One cell to add. The newline flag ends the line after the cell that carries it: in "wrap 0
    // until a newline" the third cell has the flag and still lands on (2,0), and the fourth one
    // starts at (0,1).
    struct entry
    {
        bool newline = false;
        int column_span = 1;
        int row_span = 1;
    };
    struct placement_case
    {
        const char* name;
        // Number of positions in a line before the next line starts; with 0 only a newline ends
        // the line. When vertical is set the lines are columns, so wrap 2 gives (0,0), (0,1),
        // (1,0).
        int wrap;
        bool vertical;
        std::vector<entry> entries;
        std::vector<position> expected;
        // A span of two by two covers four positions, one with its own cell and three with
        // fillers. Together with three plain cells that makes 4 + 3 = 7.
        int count; // real cells and span fillers afterwards
    };
    const entry plain;
    const entry newline{true, 1, 1};
    const placement_case cases[] = {
        {"wrap 2", 2, false, {plain, plain, plain, plain, plain}, {{0, 0}, {1, 0}, {0, 1}, {1, 1}, {0, 2}}, 5},
        {"wrap 2 vertical", 2, true, {plain, plain, plain, plain, plain}, {{0, 0}, {0, 1}, {1, 0}, {1, 1}, {2, 0}}, 5},
        {"single column", 1, false, {plain, plain, plain}, {{0, 0}, {0, 1}, {0, 2}}, 3},
        {"single row", 1, true, {plain, plain, plain}, {{0, 0}, {1, 0}, {2, 0}}, 3},
        {"wrap 0 until a newline", 0, false, {plain, plain, newline, plain, plain},
         {{0, 0}, {1, 0}, {2, 0}, {0, 1}, {1, 1}}, 5},
        {"wrap 0 vertical until a newline", 0, true, {plain, newline, plain, plain},
         {{0, 0}, {0, 1}, {1, 0}, {1, 1}}, 4},
        {"newline before the wrap", 3, false, {newline, plain, plain, plain, plain},
         {{0, 0}, {0, 1}, {1, 1}, {2, 1}, {0, 2}}, 5},
        {"column span 2 in two columns", 2, false, {{false, 2, 1}, plain, plain},
         {{0, 0}, {0, 1}, {1, 1}}, 4},
        {"row span 2 in two columns", 2, false, {{false, 1, 2}, plain, plain, plain},
         {{0, 0}, {1, 0}, {1, 1}, {0, 2}}, 5},
        {"two by two span", 3, false, {{false, 2, 2}, plain, plain, plain},
         {{0, 0}, {2, 0}, {2, 1}, {0, 2}}, 7},
    };
    for (const placement_case& c : cases) {
        SCOPED_TRACE(c.name);
        grid_window g(c.wrap, c.vertical);
        std::vector<QWidget*> widgets;
        for (const entry& e : c.entries) {
            cell new_cell(new QLabel());
            new_cell.newline = e.newline;
            new_cell.column_span = e.column_span;
            new_cell.row_span = e.row_span;
            g.grid->add_(new_cell);
            // The content pointer is the key of the layout's map, so the position can still be
            // looked up after new_cell has gone out of scope.
            widgets.push_back(new_cell.content);
        }
        for (size_t i = 0; i < widgets.size(); ++i) {
            SCOPED_TRACE("widget " + std::to_string(i));
            EXPECT_EQ(text_of(position_of(widgets[i])), text_of(c.expected[i]));
            // The window is not shown in this test, so the label gets its parent from being placed
            // and not from a later layout pass.
            EXPECT_EQ(widgets[i]->parentWidget(), g.window.get());
        }
        EXPECT_EQ(g.grid->count(), c.count);
        const cell_position last{c.expected.back().first, c.expected.back().second};
        EXPECT_EQ(g.grid->last_column, last.column);
        EXPECT_EQ(g.grid->last_row, last.row);
        // Holes that the last placement opened are filled by the next
        // recalculation; afterwards every position of the grid holds a cell, a
        // filler or an empty cell.
        g.grid->recalc_spannings();
        // Empty cells are not counted, so filling holes leaves the number alone. With wrap 2, five
        // cells use five of the six positions in three rows; (1,2) gets an empty cell and the
        // count stays 5.
        EXPECT_EQ(g.grid->count(), c.count);
        // The two vectors have one entry per column and per row, so their sizes give the extent of
        // the grid.
        for (int column = 0; column < static_cast<int>(g.grid->column_widths.size()); ++column) {
            for (int row = 0; row < static_cast<int>(g.grid->row_heights.size()); ++row) {
                EXPECT_EQ(g.grid->cells.count(cell_position{column, row}), 1u) << column << "," << row;
            }
        }
    }
}

// The wide cell takes (0,0) and its filler (1,0). That completes a line of two, so the running
// position moves on to (0,1), where the next label goes.
TEST(CellGridPlacement, ColumnSpanFillsTheSecondColumnAndCoversIt)
{
    grid_window g(2, false);
    cell wide(new QLabel());
    wide.column_span = 2;
    g.grid->add_(wide);
    EXPECT_EQ(g.grid->count(), 2);
    const cell& filler = g.grid->cells.at(cell_position{1, 0});
    EXPECT_TRUE(filler.span_filler);
    EXPECT_TRUE(filler.content.isNull());
    EXPECT_FALSE(filler.isEmpty());
    EXPECT_EQ(g.grid->next_column, 0);
    EXPECT_EQ(g.grid->next_row, 1);

    auto* below = new QLabel();
    g.grid->add_(cell(below));
    EXPECT_EQ(position_of(below), position(0, 1));

    g.show(200, 100);
    // Two automatic columns share 200 and two automatic rows share 100, so a position measures 100
    // by 50. The wide label gets both columns, the one below only the first.
    EXPECT_EQ(wide.content->geometry(), QRect(0, 0, 200, 50));
    EXPECT_EQ(below->geometry(), QRect(0, 50, 100, 50));
}

// The four labels fill (0,0), (1,0), (0,1) and (1,1). The tall cell then takes the position of
// labels[1], and its filler that of labels[3], so the count is still 4: two labels, the tall cell
// and one filler.
TEST(CellGridPlacement, SpanOverAnOccupiedPositionReplacesItsCell)
{
    grid_window g(2, false);
    std::vector<QLabel*> labels;
    for (int i = 0; i < 4; ++i) {
        labels.push_back(new QLabel());
        g.grid->add_(cell(labels.back()));
    }
    cell tall(new QLabel());
    tall.row_span = 2;
    g.grid->add_(tall, 1, 0, false);

    const cell& covered = g.grid->cells.at(cell_position{1, 1});
    EXPECT_TRUE(covered.span_filler);
    EXPECT_FALSE(covered.holds_widget());
    EXPECT_EQ(g.grid->cells.at(cell_position{1, 0}).content, tall.content);
    EXPECT_EQ(g.grid->count(), 4);
    // Fixed placement leaves the running position alone.
    EXPECT_EQ(g.grid->next_column, 0);
    EXPECT_EQ(g.grid->next_row, 2);
    // The last position is the corner where the tall cell was put, not (1,1), which only its
    // filler covers.
    EXPECT_EQ(g.grid->last_column, 1);
    EXPECT_EQ(g.grid->last_row, 0);

    g.show(200, 100);
    EXPECT_EQ(tall.content->geometry(), QRect(100, 0, 100, 100));
    EXPECT_EQ(labels[2]->geometry(), QRect(0, 50, 100, 50));
}

// With the corner at (1,1) the grid is two by two with three free positions. The next label takes
// (0,0) and the other two become empty cells, so the map then holds four entries while count()
// reports just the two with widgets.
TEST(CellGridPlacement, HolesGetEmptyCellsThatNewCellsReplace)
{
    grid_window g(2, false);
    auto* corner = new QLabel();
    g.grid->add_(cell(corner), 1, 1, false);
    // Holes are filled over the grid as it was before this placement grew it,
    // so they appear with the next placement.
    EXPECT_EQ(g.grid->cells.size(), 1u);
    EXPECT_EQ(g.grid->count(), 1);
    EXPECT_EQ(g.grid->column_widths.size(), 2u);
    EXPECT_EQ(g.grid->row_heights.size(), 2u);

    // The running position is still (0,0).
    auto* first = new QLabel();
    g.grid->add_(cell(first));
    EXPECT_EQ(position_of(first), position(0, 0));
    ASSERT_EQ(g.grid->cells.size(), 4u);
    for (const cell_position hole : {cell_position{1, 0}, cell_position{0, 1}}) {
        const cell& stored = g.grid->cells.at(hole);
        EXPECT_TRUE(stored.isEmpty());
        EXPECT_FALSE(stored.span_filler);
        // An empty cell has a background widget too, although it has no content.
        EXPECT_NE(stored.background(), nullptr);
    }
    EXPECT_EQ(g.grid->count(), 2);
    // Empty cells do not stop placement: new cells replace them.
    auto* second = new QLabel();
    g.grid->add_(cell(second));
    EXPECT_EQ(position_of(second), position(1, 0));
    auto* third = new QLabel();
    g.grid->add_(cell(third));
    EXPECT_EQ(position_of(third), position(0, 1));
    // (1,1) is taken, so the next free position opens a new row.
    EXPECT_EQ(g.grid->next_column, 0);
    EXPECT_EQ(g.grid->next_row, 2);
    EXPECT_EQ(g.grid->count(), 4);
}

// Cells placed at the running position can set the size of their column or row, and an entry of 0
// stays automatic. The last cell goes to (0,1) by fixed placement, so its 77 does not replace the
// 120 of column 0.
TEST(CellGridPlacement, ColumnWidthAndRowHeightRequests)
{
    grid_window g(2, false);
    cell first(new QLabel());
    first.column_width = 120;
    first.row_height = 30;
    g.grid->add_(first);
    cell ignored(new QLabel());
    ignored.column_width = 0;  // only values above 0 count
    ignored.row_height = -5;
    g.grid->add_(ignored);
    cell fixed(new QLabel());
    fixed.column_width = 77; // fixed placement applies no request
    g.grid->add_(fixed, 0, 1, false);
    EXPECT_EQ(g.grid->column_widths, (std::vector<int32_t>{120, 0}));
    EXPECT_EQ(g.grid->row_heights, (std::vector<int32_t>{30, 0}));
}

// ---------------------------------------------------------------- QLayout operations

TEST(CellGridQLayout, ItemAtTakeAtAndAddItem)
{
    grid_window g(2, false);
    cell wide(new QLabel());
    wide.column_span = 2;
    g.grid->add_(wide);
    auto* next = new QLabel();
    g.grid->add_(cell(next));
    g.grid->add_(cell(new QLabel()), 1, 2, false); // (1,1) becomes an empty cell

    ASSERT_EQ(g.grid->count(), 4);
    EXPECT_EQ(g.grid->itemAt(0)->widget(), wide.content);
    EXPECT_EQ(g.grid->itemAt(1)->widget(), nullptr); // the span filler
    EXPECT_EQ(g.grid->itemAt(2)->widget(), next);
    EXPECT_NE(g.grid->itemAt(3)->widget(), nullptr);
    EXPECT_EQ(g.grid->itemAt(4), nullptr);
    EXPECT_EQ(g.grid->itemAt(-1), nullptr);
    EXPECT_EQ(g.grid->indexOf(next), 2);

    // takeAt hands out nothing and removes nothing. The usual Qt loop that takes items until it
    // gets null would end at once and leave the cells in place.
    EXPECT_EQ(g.grid->takeAt(0), nullptr);
    EXPECT_EQ(g.grid->takeAt(2), nullptr);
    EXPECT_EQ(g.grid->count(), 4);
    EXPECT_EQ(g.grid->itemAt(0)->widget(), wide.content);

    // The item stays with the test because addItem throws instead of keeping it, so it is deleted
    // after the catch. ADD_FAILURE reports the case where addItem comes back without throwing.
    auto* item = new QSpacerItem(10, 10);
    try {
        g.grid->addItem(item);
        ADD_FAILURE() << "addItem returned";
    } catch (const olv::exception& e) {
        EXPECT_STREQ(e.what(), "This layout works different. Use add() instead.");
    }
    delete item;
    EXPECT_EQ(g.grid->count(), 4);

    EXPECT_EQ(g.grid->expandingDirections(), Qt::Horizontal | Qt::Vertical);
    const cell& stored = g.grid->cells.at(cell_position{0, 0});
    EXPECT_EQ(stored.sizeHint(), QSize(100, 100));
    EXPECT_EQ(stored.geometry(), QRect(0, 0, 100, 100));
}

TEST(CellGridQLayout, AddWidgetThrows)
{
    grid_window g(1, false);
    // The window is the parent from the start, so the label is released with it although it never
    // enters the grid.
    auto* label = new QLabel(g.window.get());
    {
        // Qt's QWidgetItem made inside addWidget is lost when addItem throws;
        // the leak checker leaves out what is allocated here alone.
#ifdef CELL_GRID_TEST_LEAK_CHECK
        const __lsan::ScopedDisabler lost_in_qt;
#endif
        EXPECT_THROW(g.grid->addWidget(label), olv::exception);
    }
    EXPECT_EQ(g.grid->count(), 0);
}

// ---------------------------------------------------------------- layout passes

TEST(CellGridPass, GeometryTable)
{
    // The rectangles are in window coordinates and match the cells by index. The tests below walk
    // the lists of expected values, so a list may be shorter than the list of cells.
    struct geometry_case
    {
        const char* name;
        int wrap;
        QSize window;
        // One configuration per cell, added in order.
        std::vector<std::function<void(cell&)>> cells;
        std::vector<QRect> widgets;
        std::vector<QRect> backgrounds; // empty: not checked
    };
    const auto plain = [](cell&) {};
    // A margin holds -1 until it is set, so -1 stands for no margin on that side. In a window 150
    // wide the widget sits at (150 - 50) / 2 = 50 without margins, and at 150 - 50 - 10 = 90 with
    // a right margin of 10.
    const auto fixed_width_50 = [](float left, float right) {
        return [left, right](cell& c) {
            c.width = 50;
            c.margin_left = left;
            c.margin_right = right;
        };
    };
    // Automatic columns divide what is left: (400 - 100) / 2 = 150. A cell column width changes
    // only where the next cell starts: both columns are 300 / 2 = 150 wide, the first box shrinks
    // to 60, and the second cell starts at 60 but keeps its 150. Fractions are cut off last: 100 /
    // 3 is 33.3, so the third cell starts at 66.7, which becomes 66, and is 33 wide.
    const geometry_case cases[] = {
        {"automatic columns share what the fixed one leaves", 3, {400, 100},
         {[](cell& c) { c.column_width = 100; }, plain, plain},
         {{0, 0, 100, 100}, {100, 0, 150, 100}, {250, 0, 150, 100}},
         {}},
        {"fixed width centred", 1, {150, 40}, {fixed_width_50(-1, -1)}, {{50, 0, 50, 40}}, {{50, 0, 50, 40}}},
        {"fixed width, right margin only", 1, {150, 40}, {fixed_width_50(-1, 10)}, {{90, 0, 50, 40}}, {}},
        {"fixed width, left margin only", 1, {150, 40}, {fixed_width_50(10, -1)}, {{10, 0, 50, 40}}, {}},
        {"fixed width, both margins", 1, {150, 40}, {fixed_width_50(10, 10)}, {{0, 0, 50, 40}}, {}},
        {"fixed width ignores paddings, the background wraps them", 1, {150, 40},
         {[](cell& c) {
             // The width is kept and the background grows around it: x is 50 - 4 = 46 and the
             // width 50 + 2 * 4 = 58. The height is not fixed, so there the paddings are taken
             // from the widget: 40 - 8 = 32.
             c.width = 50;
             c.padding(4);
         }},
         {{50, 4, 50, 32}}, {{46, 0, 58, 40}}},
        {"paddings inside the box", 1, {100, 60}, {[](cell& c) { c.padding(5); }}, {{5, 5, 90, 50}},
         {{0, 0, 100, 60}}},
        {"margins outside the background", 1, {100, 60},
         {[](cell& c) {
             // Margins come off first, which puts the background at (10,10) with 80 by 40. The
             // paddings then come off inside it, which puts the widget at (15,15) with 70 by 30.
             c.margin(10);
             c.padding(5);
         }},
         {{15, 15, 70, 30}}, {{10, 10, 80, 40}}},
        {"offsets move the widget only", 1, {100, 60},
         {[](cell& c) {
             c.offset_x = 7;
             c.offset_y = -3;
         }},
         {{7, -3, 100, 60}}, {{0, 0, 100, 60}}},
        {"fixed height at the bottom", 1, {100, 60},
         {[](cell& c) {
             // The bottom margin alone pulls the widget down: y is 60 - 5 - 20 = 35.
             c.height = 20;
             c.margin_bottom = 5;
         }},
         {{0, 35, 100, 20}}, {}},
        {"cell column width narrows the box and moves the next cell", 2, {300, 50},
         {[](cell& c) { c.cell_column_width = 60; }, plain},
         {{0, 0, 60, 50}, {60, 0, 150, 50}}, {}},
        {"fixed rows and automatic rows", 1, {100, 100},
         {[](cell& c) { c.row_height = 30; }, plain, plain},
         {{0, 0, 100, 30}, {0, 30, 100, 35}, {0, 65, 100, 35}}, {}},
        {"fractions truncate", 3, {100, 10}, {plain, plain, plain},
         {{0, 0, 33, 10}, {33, 0, 33, 10}, {66, 0, 33, 10}}, {}},
        {"column span of 0 has an empty box", 2, {200, 50},
         {[](cell& c) { c.column_span = 0; }, plain},
         {{0, 0, 0, 50}, {0, 0, 100, 50}}, {}},
    };
    for (const geometry_case& c : cases) {
        SCOPED_TRACE(c.name);
        grid_window g(c.wrap, false);
        std::vector<cell> added;
        for (const auto& configure : c.cells) {
            cell new_cell(new QLabel());
            configure(new_cell);
            g.grid->add_(new_cell);
            // The copy points to the same label and background as the cell in the grid, so the
            // results of the pass can be read through it.
            added.push_back(new_cell);
        }
        g.show(c.window.width(), c.window.height());
        for (size_t i = 0; i < c.widgets.size(); ++i) {
            SCOPED_TRACE("cell " + std::to_string(i));
            EXPECT_EQ(added[i].content->geometry(), c.widgets[i]);
            EXPECT_EQ(added[i].content->minimumSize(), c.widgets[i].size()); // a fixed size
            EXPECT_EQ(added[i].content->maximumSize(), c.widgets[i].size());
        }
        for (size_t i = 0; i < c.backgrounds.size(); ++i) {
            SCOPED_TRACE("background " + std::to_string(i));
            EXPECT_EQ(added[i].background()->geometry(), c.backgrounds[i]);
            EXPECT_EQ(added[i].background()->parentWidget(), g.window.get());
        }
    }
}

TEST(CellGridPass, WidgetsLieAboveTheirBackgrounds)
{
    grid_window g(1, false);
    cell c(new QLabel());
    g.grid->add_(c);
    g.show(100, 50);
    const QObjectList& children = g.window->children();
    const int widget_index = children.indexOf(c.content.data());
    const int background_index = children.indexOf(c.background());
    ASSERT_GE(widget_index, 0);
    ASSERT_GE(background_index, 0);
    EXPECT_GT(widget_index, background_index); // later children are painted on top
    EXPECT_TRUE(c.content->isVisible());
    EXPECT_TRUE(c.background()->isVisible());

    // Cells added to the shown window appear too, unless hidden on purpose.
    cell later(new QLabel());
    g.grid->add_(later);
    auto* hidden = new QLabel();
    hidden->hide();
    g.grid->add_(cell(hidden));
    // The hidden label's row still gets its share: three automatic rows in a height of 90 are 30
    // each, which puts the second cell at y 30.
    g.resize(100, 90);
    EXPECT_TRUE(later.content->isVisible());
    EXPECT_TRUE(later.background()->isVisible());
    EXPECT_EQ(later.content->geometry(), QRect(0, 30, 100, 30));
    EXPECT_FALSE(hidden->isVisible());
}

// The minimum size adds up the fixed columns and rows only, here 100 by 30. The size hint adds 20
// for each automatic one: 100 + 2 * 20 = 140 wide and 30 + 20 = 50 high.
TEST(CellGridPass, SizeQueries)
{
    grid_window g(3, false);
    cell first(new QLabel());
    first.column_width = 100;
    first.row_height = 30;
    g.grid->add_(first);
    g.grid->add_(cell(new QLabel()));
    g.grid->add_(cell(new QLabel()));
    g.grid->add_(cell(new QLabel())); // second row, automatic height
    EXPECT_EQ(g.grid->minimumSize(), QSize(100, 30));
    EXPECT_EQ(g.grid->sizeHint(), QSize(140, 50));

    layout empty(1, false);
    EXPECT_EQ(empty.minimumSize(), QSize(0, 0));
    EXPECT_EQ(empty.sizeHint(), QSize(0, 0));
}

// The layout stops working after five passes at one window size. The label is pushed out of place
// before each call, so a pass that really runs shows itself by putting the label back.
TEST(CellGridPass, RepeatLimitForAnUnchangedSize)
{
    grid_window g(1, false);
    auto* label = new QLabel();
    g.grid->add_(cell(label));
    g.show(100, 40);

    g.resize(120, 40); // the first pass at this size
    const QRect placed(0, 0, 120, 40);
    ASSERT_EQ(label->geometry(), placed);
    for (int repeat = 1; repeat <= 5; ++repeat) {
        SCOPED_TRACE("pass " + std::to_string(repeat + 1));
        label->move(33, 33);
        g.grid->setGeometry(QRect(0, 0, 1, 1)); // the rectangle is not used
        if (repeat <= 4) {
            EXPECT_EQ(label->geometry(), placed);
        } else {
            EXPECT_EQ(label->pos(), QPoint(33, 33)); // the sixth pass does nothing
        }
    }
    g.resize(130, 40);
    EXPECT_EQ(label->geometry(), QRect(0, 0, 130, 40));
    label->move(33, 33);
    // This is the second pass at the new size and it still acts, so the change of size has started
    // the count again.
    g.grid->setGeometry(QRect());
    EXPECT_EQ(label->geometry(), QRect(0, 0, 130, 40));
}

// ---------------------------------------------------------------- resizing from a cell

TEST(CellGridResize, RowAndColumnFromAStoredCell)
{
    grid_window g(2, false);
    auto* a = new QLabel();
    auto* b = new QLabel();
    auto* c = new QLabel();
    g.grid->add_(cell(a));
    g.grid->add_(cell(b));
    g.grid->add_(cell(c));
    g.show(200, 100);
    ASSERT_EQ(a->geometry(), QRect(0, 0, 100, 50));

    // The call goes through the stored cell, which knows its layout and row. Row 0 becomes 30 high
    // and the automatic row 1 takes the remaining 70.
    layout::widgets_in_cells.at(a)->resize_row(30);
    EXPECT_EQ(g.grid->row_heights, (std::vector<int32_t>{30, 0}));
    EXPECT_EQ(a->geometry(), QRect(0, 0, 100, 30));
    EXPECT_EQ(c->geometry(), QRect(0, 30, 100, 70));
    EXPECT_EQ(g.window->size(), QSize(200, 100)); // resized and back

    // Column 1 is fixed at 150, so the automatic column 0 is left with 200 - 150 = 50.
    layout::widgets_in_cells.at(b)->resize_column(150);
    EXPECT_EQ(g.grid->column_widths, (std::vector<int32_t>{0, 150}));
    EXPECT_EQ(a->geometry(), QRect(0, 0, 50, 30));
    EXPECT_EQ(b->geometry(), QRect(50, 0, 150, 30));

    // The column width comes first, then the row height. The columns now add up to 230 in a window
    // 200 wide and keep their widths: c is 80 wide as requested.
    layout::widgets_in_cells.at(c)->resize_row_column(80, 60);
    EXPECT_EQ(g.grid->column_widths, (std::vector<int32_t>{80, 150}));
    EXPECT_EQ(g.grid->row_heights, (std::vector<int32_t>{30, 60}));
    EXPECT_EQ(c->geometry(), QRect(0, 30, 80, 60));

    // Unchanged values start no pass.
    a->move(7, 7);
    layout::widgets_in_cells.at(a)->resize_row(30);
    layout::widgets_in_cells.at(a)->resize_column(80);
    layout::widgets_in_cells.at(c)->resize_row_column(80, 60);
    EXPECT_EQ(a->pos(), QPoint(7, 7));
}

TEST(CellGridResize, NegativeColumnMeansTheLastColumnAndVectorsGrow)
{
    grid_window g(0, false);
    g.grid->add_(cell(new QLabel()));
    g.grid->add_(cell(new QLabel()));
    cell loose; // a copy that names no column of its own
    // A cell reaches the grid through this pointer, so setting it is enough to resize a column,
    // although the layout does not hold this cell. Column -1 selects column 1, the last of two;
    // column 4 lies past the end, so the vector grows to five entries with 0 in between.
    loose.parent_layout = g.grid;
    loose.column = -1;
    loose.resize_column(40);
    EXPECT_EQ(g.grid->column_widths, (std::vector<int32_t>{0, 40}));
    loose.column = 4;
    loose.resize_column(25);
    EXPECT_EQ(g.grid->column_widths, (std::vector<int32_t>{0, 40, 0, 0, 25}));
    // The background was created for a cell that was not added to the grid, so the test has to
    // release it.
    delete loose.background();

    cell unplaced;
    unplaced.resize_row(10); // not in a layout: nothing happens
    delete unplaced.background();
}

// ---------------------------------------------------------------- widgets and layouts going away

TEST(CellGridLifetime, DeletedWidgetIsSkippedAndKeepsItsPlace)
{
    grid_window g(0, false);
    QPointer<QLabel> first = new QLabel();
    auto* second = new QLabel();
    g.grid->add_(cell(first));
    g.grid->add_(cell(second));
    g.show(200, 50);
    ASSERT_EQ(second->geometry(), QRect(100, 0, 100, 50));

    // The cell outlives its widget. Its column still takes half the width, so the second label
    // starts at 300 / 2 = 150, and index 0 yields an item without a widget.
    delete first.data();
    g.resize(300, 60);
    EXPECT_EQ(second->geometry(), QRect(150, 0, 150, 60));
    EXPECT_EQ(g.grid->count(), 2);
    EXPECT_EQ(g.grid->itemAt(0)->widget(), nullptr);

    // A destroyed background is skipped as well.
    delete g.grid->cells.at(cell_position{1, 0}).background();
    g.resize(320, 60);
    EXPECT_EQ(second->geometry(), QRect(160, 0, 160, 60));
}

TEST(CellGridLifetime, DestroyedLayoutLeavesNoEntries)
{
    // A second grid lives through the whole test, to show that destroying one layout removes its
    // own entries from the shared map and no others.
    grid_window living(1, false);
    auto* kept = new QLabel();
    living.grid->add_(cell(kept));

    auto doomed = std::make_unique<grid_window>(1, false);
    auto* gone = new QLabel();
    doomed->grid->add_(cell(gone));
    ASSERT_EQ(layout::widgets_in_cells.count(gone), 1u);
    // Points into the doomed grid. If its destructor left this pointer alone, it would refer to a
    // cell that no longer exists.
    layout::current_cell = layout::widgets_in_cells.at(gone);

    doomed.reset();
    // The label may be gone by now. The pointer serves only as a key for the lookup and is not
    // dereferenced.
    EXPECT_EQ(layout::widgets_in_cells.count(gone), 0u);
    EXPECT_EQ(layout::current_cell, nullptr);
    EXPECT_EQ(layout::widgets_in_cells.count(kept), 1u);

    // current_cell pointing into a living layout stays.
    layout::current_cell = layout::widgets_in_cells.at(kept);
    {
        // Locals are destroyed in reverse order, so the host goes first and the layout after it.
        // current_cell points into the other grid and has to survive both.
        layout other(1, false);
        QWidget host;
        other.add_(cell(new QLabel(&host)));
    }
    EXPECT_EQ(layout::current_cell, layout::widgets_in_cells.at(kept));
    // The pointer is static and outlives the test, so it is cleared for the tests that follow.
    layout::current_cell = nullptr;
}

TEST(CellGridLifetime, LayoutWithoutParentLeavesWidgetsUntilInstalled)
{
    QWidget host;
    auto* grid = new layout(2, false);
    auto* label = new QLabel();
    grid->add_(cell(label));
    EXPECT_EQ(label->parentWidget(), nullptr);
    // From here on the host owns the grid, which is why the test does not delete it.
    host.setLayout(grid);
    host.resize(100, 30);
    host.show();
    // The pass is driven by queued events, which have to be handled before parent and geometry are
    // read.
    QApplication::processEvents();
    EXPECT_EQ(label->parentWidget(), &host);
    EXPECT_EQ(label->geometry(), QRect(0, 0, 100, 30));
}

} // namespace
