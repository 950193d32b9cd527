// Cell property lists: applying tokens to cells, the layout's add() family
// (widgets, buttons with click handlers, nested layouts) and the style-sheet
// merge.
#include "olv/widgets/qt_layout.h"
#include "olv/widgets/qt_property.h"
#include "olv/widgets/qt_stylesheet.h"
#include "support/grid_window.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

#include <array>
#include <ostream>
#include <string>
#include <vector>

// GoogleTest finds this overload by argument-dependent lookup, so it has to be in the global
// namespace, where QString is declared, and not in the unnamed one below. Failed comparisons then
// show the text itself.
inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace {

using olv::make_property_vector;
using olv::qt::apply_property_vector;
using olv::qt::cell;
using olv::qt::layout;
using olv_test::grid_window;
namespace property = olv::qt::property;

using four = std::array<float, 4>; // top, right, bottom, left

// Collects the margins in the order in which the margin token takes its values, so one comparison
// covers all four sides.
four margins_of(const cell& c)
{
    return {c.margin_top, c.margin_right, c.margin_bottom, c.margin_left};
}

four paddings_of(const cell& c)
{
    return {c.padding_top, c.padding_right, c.padding_bottom, c.padding_left};
}

// A cell without widget whose background the test releases.
struct bare_cell
{
    cell c;
    ~bare_cell() { delete c.background(); }
};

// A cell around a widget; both are released by the test.
struct widget_cell
{
    // Declared before the cell because the cell's initializer takes its address.
    QLabel label;
    cell c{&label};
    ~widget_cell() { delete c.background(); }
};

// ---------------------------------------------------------------- applying lists

TEST(CellPropertyList, LaterEntriesWinAndShortListsRepeatTheLastValue)
{
    struct margin_case
    {
        const char* name;
        std::vector<olv::property*> list;
        four margins;
    };
    // Each row's list is formed right before it is applied: the tokens are
    // shared and their values are read when the list is applied.
    const auto run = [](const margin_case& row) {
        SCOPED_TRACE(row.name);
        bare_cell b;
        apply_property_vector(b.c, row.list);
        EXPECT_EQ(margins_of(b.c), row.margins);
    };
    // The list is applied from front to back. margin sets 1, 2, 3, 4 and margin_left then replaces
    // the 4 with 9; in the next row the order is reversed and the 4 wins.
    run({"margin then margin_left", make_property_vector(property::margin(1, 2, 3, 4), property::margin_left(9)),
         {1, 2, 3, 9}});
    run({"margin_left then margin", make_property_vector(property::margin_left(9), property::margin(1, 2, 3, 4)),
         {1, 2, 3, 4}});
    run({"one value for all four", make_property_vector(property::margin(5)), {5, 5, 5, 5}});
    // The last value fills the remaining sides. This differs from CSS, where two values would give
    // 1, 2, 1, 2.
    run({"two values", make_property_vector(property::margin(1, 2)), {1, 2, 2, 2}});
    run({"three values", make_property_vector(property::margin(1, 2, 3)), {1, 2, 3, 3}});
    // The left margin has no token here and keeps its initial -1.
    run({"single margins", make_property_vector(property::margin_top(6), property::margin_right(7),
                                                property::margin_bottom(8)),
         {6, 7, 8, -1}});

    bare_cell b;
    // Several lists in one call act like one long list. The first gives 3 sides the value 2 and
    // the top 1, then the second replaces the left with 4 and the top with 3.
    apply_property_vector(b.c, make_property_vector(property::padding(1, 2)),
                          make_property_vector(property::padding_left(4), property::padding_top(3)));
    EXPECT_EQ(paddings_of(b.c), (four{3, 2, 2, 4}));
    // Tokens can be passed without a list. Zero and negative values are stored as they are, and
    // the sides that are not named keep their earlier values.
    apply_property_vector(b.c, property::padding_right(0), property::padding_bottom(-2));
    EXPECT_EQ(paddings_of(b.c), (four{3, 0, -2, 4}));
}

TEST(CellPropertyList, CellFieldsFromTokens)
{
    bare_cell b;
    // The offset token sets x to 4 and y to -5, and the offset_y after it turns the -5 into 6. The
    // fields start from a cell without a widget, so only the cell itself can change.
    apply_property_vector(
        b.c, make_property_vector(property::width(40), property::height(30), property::row_span(2),
                                  property::column_span(3), property::column_width(120), property::row_height(25),
                                  property::cell_column_width(60), property::offset(4, -5), property::offset_y(6),
                                  property::newline));
    EXPECT_EQ(b.c.width, 40.0f);
    EXPECT_EQ(b.c.height, 30.0f);
    EXPECT_EQ(b.c.row_span, 2);
    EXPECT_EQ(b.c.column_span, 3);
    EXPECT_EQ(b.c.column_width, 120);
    EXPECT_EQ(b.c.row_height, 25);
    EXPECT_EQ(b.c.cell_column_width, 60);
    EXPECT_EQ(b.c.offset_x, 4);
    EXPECT_EQ(b.c.offset_y, 6);
    EXPECT_TRUE(b.c.newline);
    // size writes width and height together, over the 40 and 30 from the first call.
    apply_property_vector(b.c, property::offset_x(-1), property::size(8, 9));
    EXPECT_EQ(b.c.offset_x, -1);
    EXPECT_EQ(b.c.width, 8.0f);
    EXPECT_EQ(b.c.height, 9.0f);
}

// A list holds pointers to the tokens and not copies of their values. A value assigned between
// forming and applying the list therefore counts: the width becomes 20, not 10.
TEST(CellPropertyList, ListsReferToTheSharedTokens)
{
    const std::vector<olv::property*> list = make_property_vector(property::width(10), property::hide);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0], &property::width);
    EXPECT_TRUE(list[1] == property::hide);

    property::width(20); // assigned after the list was formed
    bare_cell b;
    apply_property_vector(b.c, list);
    EXPECT_EQ(b.c.width, 20.0f);
    // The token keeps its value after use, also for later tests, so a test has to assign a value
    // before it relies on one.
    EXPECT_EQ(property::width.value[0], 20); // applying changes no token
}

TEST(CellPropertyList, UnknownTokensDoNothing)
{
    // These tokens are created here and are not those of the property namespace. Two of them even
    // carry a value, and the list at the end of the call holds a null pointer, which has to be
    // skipped.
    olv::qt::int_property<1> stranger;
    olv::qt::flag_property other;
    olv::property_type<int32_t, 4> bare;
    stranger(50);
    bare.value[0] = 9;
    widget_cell w;
    w.label.resize(30, 10);
    w.label.show();
    // A copy of the cell for comparing its fields afterwards. It shares the background, which
    // widget_cell releases once, through its own cell.
    const cell before = w.c;
    apply_property_vector(w.c, stranger, other, bare, std::vector<olv::property*>{nullptr});
    EXPECT_EQ(margins_of(w.c), margins_of(before));
    EXPECT_EQ(paddings_of(w.c), paddings_of(before));
    EXPECT_EQ(w.c.width, before.width);
    EXPECT_EQ(w.c.height, before.height);
    EXPECT_EQ(w.c.row_span, 1);
    EXPECT_EQ(w.c.column_span, 1);
    EXPECT_EQ(w.c.cell_column_width, 0);
    EXPECT_FALSE(w.c.newline);
    EXPECT_TRUE(w.label.isEnabled());
    EXPECT_FALSE(w.label.isHidden());
}

TEST(CellPropertyList, WidgetTokensActAtOnce)
{
    widget_cell w;
    w.label.setStyleSheet("font-size:12px;color:blue;");
    // Size, style, visibility and enabled state change on the label itself, without a layout or a
    // pass. In the style text the new color replaces blue while the font size stays.
    apply_property_vector(w.c, make_property_vector(property::size(80, 20), property::style_sheet("color:red;"),
                                                    property::hide, property::disable));
    EXPECT_EQ(w.label.minimumSize(), QSize(80, 20));
    EXPECT_EQ(w.label.maximumSize(), QSize(80, 20));
    EXPECT_EQ(w.c.width, 80.0f);
    EXPECT_EQ(w.c.height, 20.0f);
    EXPECT_EQ(w.label.styleSheet(), QString("color:red;font-size:12px;"));
    EXPECT_TRUE(w.label.isHidden());
    EXPECT_FALSE(w.label.isEnabled());
}

// The size is read when the token is applied. After the second resize the same cell therefore gets
// 90 by 15 instead of 70 by 25, and the second token also stores the 90 as the width of the cell's
// box.
TEST(CellPropertyList, WidgetSizeTokensReadTheWidgetNow)
{
    widget_cell w;
    w.label.resize(70, 25);
    apply_property_vector(w.c, property::widget_size);
    EXPECT_EQ(w.c.width, 70.0f);
    EXPECT_EQ(w.c.height, 25.0f);
    EXPECT_EQ(w.c.cell_column_width, 0);

    w.label.resize(90, 15);
    apply_property_vector(w.c, property::widget_size_as_cell_column_width);
    EXPECT_EQ(w.c.width, 90.0f);
    EXPECT_EQ(w.c.height, 15.0f);
    EXPECT_EQ(w.c.cell_column_width, 90);

    // In a layout the box of the first cell is the widget's width, so the
    // next cell starts right after it.
    grid_window g(2, false);
    auto* narrow = new QLabel();
    narrow->resize(55, 20);
    auto* next = new QLabel();
    g.grid->add(narrow, make_property_vector(property::widget_size_as_cell_column_width));
    g.grid->add(next, make_property_vector());
    g.show(300, 40);
    // The height of 20 is centred in the row: (40 - 20) / 2 = 10. The next cell starts at 55, the
    // end of the narrowed box, but keeps its column's full 300 / 2 = 150.
    EXPECT_EQ(narrow->geometry(), QRect(0, 10, 55, 20));
    EXPECT_EQ(next->geometry(), QRect(55, 0, 150, 40));
}

TEST(CellPropertyList, CellWithoutWidget)
{
    bare_cell b;
    // A widget that has not been shown counts as hidden, so without this call the check of
    // isHidden() below could not tell whether the hide token had touched the background.
    b.c.background()->show();
    // Calling the token stores the text in it, so the list can then name the token without an
    // argument.
    property::style_sheet("color:red;");
    apply_property_vector(b.c, make_property_vector(property::style_sheet, property::hide, property::disable,
                                                    property::widget_size, property::size(10, 12)));
    EXPECT_EQ(b.c.width, 10.0f); // the cell fields still change
    EXPECT_EQ(b.c.height, 12.0f);
    EXPECT_EQ(b.c.background()->styleSheet(), QString());
    EXPECT_FALSE(b.c.background()->isHidden());

    // Every cell has a background, so the background tokens always act.
    apply_property_vector(b.c, property::background_style_sheet("background-color:#333;"),
                          property::background_disable);
    // background-color appears twice, so the declarations for disabling are appended to the text
    // and not merged into it by name.
    EXPECT_EQ(b.c.background()->styleSheet(),
              QString("background-color:#333;background-color:none;background-image:none;"));
}

// ---------------------------------------------------------------- style-sheet merge

TEST(StyleSheetMerge, Table)
{
    struct merge_case
    {
        const char* name;
        QString current;
        QString merged;
        QString expected;
    };
    // The current text and the new one are joined, cut at semicolons, and each piece is cut at its
    // first colon. Thus "w:v:u" has the name w and the value v:u, and a missing final semicolon
    // turns blue and the next declaration into one value, "bluecolor:red". In the brace case the
    // piece "}" has no colon and disappears.
    const merge_case cases[] = {
        {"later value wins, names sorted", "font-size:12px;color:blue;", "color:red;", "color:red;font-size:12px;"},
        {"no final semicolon runs the texts together", "font-size:12px;color:blue", "color:red;",
         "color:bluecolor:red;font-size:12px;"},
        {"several declarations without selector", "", "margin:2px;border:none;color:white;background:black",
         "background:black;border:none;color:white;margin:2px;"},
        {"duplicates in one text, the last wins", "", "a:1;b:2;a:3;", "a:3;b:2;"},
        {"pieces without a name, a value or a colon are dropped", "", ";x;:y;z:;;w:v:u;", "w:v:u;"},
        {"nothing is trimmed", "", " color : red ;", " color : red ;"},
        {"braces stay inside names and values", "", "QLabel{color:red;}", "QLabel{color:red;"},
        {"UTF-8 passes through", "", "font-family:Ünïcode;", "font-family:Ünïcode;"},
        {"empty on both sides", "", "", ""},
    };
    for (const merge_case& c : cases) {
        SCOPED_TRACE(c.name);
        widget_cell w;
        w.label.setStyleSheet(c.current);
        apply_property_vector(w.c, property::style_sheet(c.merged));
        EXPECT_EQ(w.label.styleSheet(), c.expected);
    }
}

// Declarations without a selector come first, then one block per selector in sorted order, each
// with its own declarations sorted by name and a line break at the end.
TEST(StyleSheetMerge, SelectorsAreWrittenInOrder)
{
    olv::qt::stylesheet sheet("color:red;");
    sheet.selectors["QPushButton"]["border"] = "none";
    sheet.selectors["QPushButton"]["background"] = "black";
    sheet.selectors["QAbstractButton"]; // without declarations: left out
    sheet.selectors["QLabel"]["color"] = "white";
    QWidget target;
    sheet.apply(&target);
    EXPECT_EQ(target.styleSheet(),
              QString("color:red;QLabel{color:white;}\nQPushButton{background:black;border:none;}\n"));

    // The selector blocks survive set(). apply writes the whole text again, so the blocks do not
    // pile up on the target.
    sheet.set("color:green;width:3px");
    sheet.apply(&target);
    EXPECT_EQ(target.styleSheet(),
              QString("color:green;width:3px;QLabel{color:white;}\nQPushButton{background:black;border:none;}\n"));
    // A null target has to be accepted without being dereferenced.
    sheet.apply(nullptr);
}

// ---------------------------------------------------------------- add()

// A button that tells how many receivers its clicked signal has.
class probe_button : public QPushButton
{
public:
    // receivers() is protected in QObject, so only a subclass can ask. SIGNAL() turns the
    // signature into text, which has to match the declared signal.
    int click_receivers() const { return receivers(SIGNAL(clicked(bool))); }
};

TEST(CellPropertyAdd, WidgetsAreConfiguredThenPlaced)
{
    grid_window g(2, false);
    // The second list overrides one side of the first: the margins become 10, 10, 10, 0. The
    // newline ends the row after this cell, so only one column exists although the wrap is 2.
    QLabel* label = g.grid->add(new QLabel(), make_property_vector(property::margin(10), property::column_width(120)),
                                make_property_vector(property::margin_left(0), property::newline));
    const cell* stored = layout::widgets_in_cells.at(label);
    EXPECT_EQ(stored->column, 0);
    EXPECT_EQ(stored->row, 0);
    EXPECT_EQ(margins_of(*stored), (four{10, 10, 10, 0}));
    EXPECT_EQ(g.grid->column_widths, (std::vector<int32_t>{120}));
    EXPECT_EQ(g.grid->next_row, 1); // the newline token

    QLabel* below = g.grid->add(new QLabel());
    EXPECT_EQ(layout::widgets_in_cells.at(below)->row, 1);

    g.show(200, 100);
    // Column 0 is 120 wide and each of the two rows 100 / 2 = 50 high. The margins leave 120 - 10
    // = 110 by 50 - 20 = 30, starting at y 10.
    EXPECT_EQ(label->geometry(), QRect(0, 10, 110, 30));
    EXPECT_EQ(below->geometry(), QRect(0, 50, 120, 50));
    EXPECT_EQ(label->parentWidget(), g.window.get());
}

TEST(CellPropertyAdd, ClickHandlerSeesTheButtonsCell)
{
    grid_window g(1, false);
    std::vector<const cell*> seen;
    auto* first = g.grid->add(new probe_button(), [&seen] { seen.push_back(layout::current_cell); },
                              make_property_vector(property::height(20)));
    auto* second = g.grid->add(new probe_button(), [&seen] { seen.push_back(layout::current_cell); });
    // An empty function is not connected at all, which the receiver count of 0 confirms below.
    auto* silent = g.grid->add(new probe_button(), std::function<void()>(), make_property_vector(property::hide));
    auto* plain = g.grid->add(new probe_button(), make_property_vector());

    EXPECT_EQ(first->click_receivers(), 1);
    EXPECT_EQ(second->click_receivers(), 1);
    EXPECT_EQ(silent->click_receivers(), 0);
    EXPECT_EQ(plain->click_receivers(), 0);
    EXPECT_TRUE(silent->isHidden());
    EXPECT_EQ(layout::widgets_in_cells.at(first)->height, 20.0f);

    layout::current_cell = nullptr;
    // The buttons are clicked in another order than they were added, so the recorded cells must
    // come from the click and not from the last placement. The silent click at the end leaves
    // current_cell on the first button's cell.
    second->click();
    first->click();
    silent->click();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], layout::widgets_in_cells.at(second));
    EXPECT_EQ(seen[1], layout::widgets_in_cells.at(first));
    EXPECT_EQ(layout::current_cell, layout::widgets_in_cells.at(first));
    EXPECT_EQ(layout::current_cell->row, 0);

    // The handler typically resizes the clicked cell's row.
    g.show(100, 120);
    auto* grower = g.grid->add(new probe_button(), [] { layout::current_cell->resize_row(50); });
    g.resize(100, 160);
    // 160 / 5 = 32. The hidden button's row counts, and the first button's height of 20 belongs to
    // its cell, so its row stays automatic.
    ASSERT_EQ(grower->height(), 32); // five automatic rows
    grower->click();
    EXPECT_EQ(g.grid->row_heights[3], 0); // the grower is in row 4
    EXPECT_EQ(g.grid->row_heights[4], 50);
    // The other four rows share 160 - 50 = 110, which is 27.5 each, so row 4 starts at 4 * 27.5 =
    // 110.
    EXPECT_EQ(grower->geometry(), QRect(0, 110, 100, 50));
    layout::current_cell = nullptr;
}

TEST(CellPropertyAdd, NestedLayouts)
{
    grid_window g(2, false);
    auto* inner = new layout(1, false);
    auto* top = new QLabel();
    auto* bottom = new QLabel();
    inner->add(top);
    inner->add(bottom);
    // add() puts the inner layout into a container widget, and it is this container that gets a
    // cell, a span and paddings. The last padding value is the left one.
    g.grid->add(inner, make_property_vector(property::column_span(2), property::padding(0, 0, 0, 20)));
    QWidget* container = inner->parentWidget();
    ASSERT_NE(container, nullptr);
    EXPECT_EQ(container->layout(), inner);
    EXPECT_EQ(layout::widgets_in_cells.at(container)->column_span, 2);

    auto* boxed = new QVBoxLayout();
    // The numbers are the column and the row.
    g.grid->add(boxed, 0, 3);
    QWidget* boxed_container = boxed->parentWidget();
    ASSERT_NE(boxed_container, nullptr);
    const cell* stored = layout::widgets_in_cells.at(boxed_container);
    EXPECT_EQ(stored->column, 0);
    EXPECT_EQ(stored->row, 3);
    EXPECT_EQ(g.grid->next_column, 0); // the running position stays
    EXPECT_EQ(g.grid->next_row, 1);

    g.show(200, 400);
    // Rows 1 and 2 hold no widgets but take their share, so each of the four rows is 400 / 4 = 100
    // high. The container spans 200 and loses 20 to the left padding. The inner labels are
    // measured from the container's corner and share its height, 50 each.
    EXPECT_EQ(container->geometry(), QRect(20, 0, 180, 100));
    EXPECT_EQ(top->geometry(), QRect(0, 0, 180, 50));
    EXPECT_EQ(bottom->geometry(), QRect(0, 50, 180, 50));
    EXPECT_EQ(boxed_container->geometry(), QRect(0, 300, 100, 100));
}

} // namespace
