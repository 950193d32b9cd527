#pragma once

// Cell grid layout: widgets in a grid of cells addressed by column and row,
// filled position by position in reading order with wrapping. Every cell has
// margins, paddings, an optional fixed size, a pixel offset, spans and a
// background widget of its own. Column widths and row heights are fixed in
// pixels or share what the fixed ones leave. The layout moves every widget
// and gives it a fixed size; the widgets' own size hints and policies are not
// consulted. GUI thread only.

#include "olv/core/property.h"

#include <QAbstractButton>
#include <QLayout>
#include <QLayoutItem>
#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <map>
#include <type_traits>
#include <utility>
#include <vector>

namespace olv::qt {

class layout;

// A grid position. Positions order by row first and by column within a row
// (reading order), so every walk over a layout's cells goes row by row, left
// to right.
struct cell_position
{
    int32_t column = 0;
    int32_t row = 0;
};

bool operator<(const cell_position& a, const cell_position& b);
bool operator==(const cell_position& a, const cell_position& b);

// One grid cell. A real cell holds a widget; a span filler marks a position
// covered by a spanning cell; an empty cell has neither and only fills a hole.
// Copies share the two widgets. The cell never deletes either widget.
class cell : public QLayoutItem
{
public:
    // Every constructor makes a new plain background widget without parent.
    cell();
    explicit cell(QWidget* widget);
    ~cell() override;

    QSize sizeHint() const override;    // 100 x 100
    QSize minimumSize() const override; // 100 x 100
    QSize maximumSize() const override; // 100 x 100
    Qt::Orientations expandingDirections() const override;
    void setGeometry(const QRect& rect) override; // no effect: the layout places the widgets
    QRect geometry() const override;              // 100 x 100 at (0, 0)
    bool isEmpty() const override;                // no widget and not a span filler
    QWidget* widget() override;                   // the content, null once destroyed

    QWidget* background() const;

    // Sets all four margins or all four paddings.
    void margin(float value);
    void padding(float value);

    // True when the cell was given a widget, even if that widget has been
    // destroyed since: the cell keeps its place in the grid.
    bool holds_widget() const;

    // Set the width of the cell's column (a negative column stands for the
    // layout's last column) or the height of its row, extending the layout's
    // vectors as needed. When the value changes, the top-most window above the
    // layout's parent widget is resized one pixel taller and back, so every
    // layout of the window runs again; resize_row also repaints the window.
    // The duration is accepted for callers that animate; the change is
    // immediate. Nothing happens for a cell that is not stored in a layout.
    void resize_column(int32_t width, float duration = 0.0f);
    void resize_row(int32_t height, float duration = 0.0f);
    // Both at once; nothing happens when both already have these values.
    void resize_row_column(int32_t width, int32_t height, float duration = 0.0f);

    bool span_filler = false;
    // Guarded: a widget deleted while its layout lives is skipped by the
    // layout passes instead of being moved after deletion.
    QPointer<QWidget> background_widget;
    QPointer<QWidget> content;
    // With automatic size: space between the cell's box and its background.
    // With a fixed size: which side the widget is aligned to. Negative: unset.
    float margin_left = -1.0f;
    float margin_right = -1.0f;
    float margin_top = -1.0f;
    float margin_bottom = -1.0f;
    // Space between the background's edge and the widget.
    float padding_left = 0.0f;
    float padding_right = 0.0f;
    float padding_top = 0.0f;
    float padding_bottom = 0.0f;
    // Fixed widget size; 0 or less fills the cell's box.
    float width = -1.0f;
    float height = -1.0f;
    int32_t row_span = 1;
    int32_t column_span = 1;
    // Width of the cell's column and height of its row, written into the
    // layout when the cell is placed automatically; only values above 0 count.
    int32_t column_width = -1;
    int32_t row_height = -1;
    // Above 0: replaces the width of the cell's first column for this cell's
    // box only.
    int32_t cell_column_width = 0;
    // Added to the widget's position (not to the background's).
    int32_t offset_x = 0;
    int32_t offset_y = 0;
    // After this cell, automatic placement continues on the next row (the
    // next column when filling vertically).
    bool newline = false;
    // Set when the cell is placed.
    int32_t row = 0;
    int32_t column = 0;
    olv::qt::layout* parent_layout = nullptr;

private:
    bool holds_widget_ = false;
};

// Applies a property list to a cell (see qt_property.h).
void apply_property_list(cell& target, const std::vector<olv::property*>& list);

// True for what make_property_vector accepts: a list or a single token.
template <class T>
constexpr bool is_property_list_v = std::is_convertible_v<std::decay_t<T>, std::vector<olv::property*>> ||
                                    std::is_base_of_v<olv::property, std::decay_t<T>>;

// The grid layout. Cells are only ever added; the layout keeps copies of them.
// Installing the layout on a widget and resizing that widget lays the grid out
// over the widget's whole area, without contents margins or spacing.
class layout : public QLayout
{
public:
    // Installs the layout on parent.
    layout(QWidget* parent, int32_t wrap, bool vertical);
    // A layout to be installed later. wrap: positions per row (per column
    // when vertical) before wrapping, 0 never wraps; vertical: fill down the
    // column instead of along the row.
    layout(int32_t wrap, bool vertical);
    // Removes this layout's entries from widgets_in_cells, clears
    // current_cell when it points here and deletes the backgrounds that never
    // reached a parent widget. Widgets are left alone.
    ~layout() override;

    // Always throws olv::exception: widgets go in through add().
    void addItem(QLayoutItem* item) override;
    Qt::Orientations expandingDirections() const override;
    // Sums of the column widths and row heights, automatic ones counting 0.
    QSize minimumSize() const override;
    // Lays the grid out over the parent widget's current size; the rectangle
    // is not used. An unchanged size is laid out at most five times in a row.
    void setGeometry(const QRect& rect) override;
    // Real cells and span fillers in reading order; null outside the range.
    QLayoutItem* itemAt(int index) const override;
    // Always null; the cells stay.
    QLayoutItem* takeAt(int index) override;
    int count() const override;
    // As minimumSize, automatic entries counting 20.
    QSize sizeHint() const override;

    // Places a copy of the cell at the next free position.
    void add_(const cell& c);
    // Places a copy at (column, row), replacing whatever is there, and fills
    // spans and holes unless told not to. The running position stays.
    void add_(const cell& c, int32_t column, int32_t row, bool no_recalculation);
    // Puts span fillers on the positions that spanning cells cover and empty
    // cells into the holes of the grid.
    void recalc_spannings();

    // A widget wrapped in a new cell configured by the property lists.
    template <class T, class... Lists,
              class = std::enable_if_t<std::is_base_of_v<QWidget, T> && (is_property_list_v<Lists> && ...)>>
    T* add(T* widget, Lists&&... lists)
    {
        add_configured(cell(widget), olv::make_property_vector(std::forward<Lists>(lists)...));
        return widget;
    }

    // A button whose clicks set current_cell to its stored cell and then call
    // the handler; an empty handler is not connected.
    template <class T, class... Lists,
              class = std::enable_if_t<std::is_base_of_v<QAbstractButton, T> && (is_property_list_v<Lists> && ...)>>
    T* add(T* button, std::function<void()> handler, Lists&&... lists)
    {
        add_configured(cell(button), olv::make_property_vector(std::forward<Lists>(lists)...));
        connect_click(button, std::move(handler));
        return button;
    }

    // A nested layout inside a new plain widget that becomes the cell's widget.
    template <class... Lists, class = std::enable_if_t<(is_property_list_v<Lists> && ...)>>
    void add(QLayout* nested, Lists&&... lists)
    {
        add_configured(cell(container_for(nested)), olv::make_property_vector(std::forward<Lists>(lists)...));
    }

    // The same at a fixed position, without property lists.
    void add(QLayout* nested, int32_t column, int32_t row);

    // Every placed widget, in any layout, mapped to the stored cell holding it.
    static std::map<QWidget*, cell*> widgets_in_cells;
    // The stored cell of the button clicked last through a click handler.
    static cell* current_cell;

    // Every occupied position: real cells, span fillers and empty cells.
    std::map<cell_position, cell> cells;
    // Pixels per row and column; 0 is automatic. They only grow.
    std::vector<int32_t> row_heights;
    std::vector<int32_t> column_widths;
    int32_t last_column = 0;
    int32_t last_row = 0;
    int32_t next_column = 0;
    int32_t next_row = 0;
    int32_t last_width = -1;
    int32_t last_height = -1;
    int32_t repeat_count = 0;
    bool vertical;
    int32_t wrap;

private:
    void add_configured(cell c, const std::vector<olv::property*>& list);
    void connect_click(QAbstractButton* button, std::function<void()> handler);
    static QWidget* container_for(QLayout* nested);

    // Stores a copy at position; an existing entry keeps its address.
    cell& store(const cell& c, cell_position position);
    void adopt(QWidget* widget);
    bool occupied(cell_position position) const;
    void step(bool newline_step);
    void skip_occupied();
    void extend_to(cell_position position);
    void lay_out_cell(cell& c, float& x, float y, const std::vector<float>& widths, const std::vector<float>& heights);

    // Backgrounds of stored cells, so that the ones that never reached a
    // parent widget can be released with the layout.
    std::map<QWidget*, QPointer<QWidget>> backgrounds_;

    friend class cell;
};

} // namespace olv::qt
