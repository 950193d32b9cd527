/*
 * Places widgets in a grid of cells and sizes them by hand when Qt calls setGeometry. An add
 * copies a configured cell into the cells map, puts fillers under spans and empty cells into
 * holes, and moves the running position on. A layout pass turns the stored column widths and row
 * heights into pixels, then walks the grid row by row and moves the widgets and backgrounds. The
 * static widget map, current_cell and the click handlers hold raw pointers to stored cells, so an
 * entry has to keep its address while its layout lives.
 */
#include "olv/widgets/qt_layout.h"

#include "olv/core/exception.h"

#include <algorithm>
#include <optional>
#include <set>

namespace olv::qt {

std::map<QWidget*, cell*> layout::widgets_in_cells;
cell* layout::current_cell = nullptr;

bool operator<(const cell_position& a, const cell_position& b)
{
    return a.row != b.row ? a.row < b.row : a.column < b.column;
}

bool operator==(const cell_position& a, const cell_position& b)
{
    return a.row == b.row && a.column == b.column;
}

// ---------------------------------------------------------------- cell

cell::cell()
    : background_widget(new QWidget())
{
}

// Whether a widget was given is recorded here once, because the guarded pointer alone could not
// tell a destroyed widget from a cell that had none.
cell::cell(QWidget* widget)
    : background_widget(new QWidget())
    , content(widget)
    , holds_widget_(widget != nullptr)
{
}

cell::~cell() = default;

QSize cell::sizeHint() const
{
    return QSize(100, 100);
}

QSize cell::minimumSize() const
{
    return QSize(100, 100);
}

QSize cell::maximumSize() const
{
    return QSize(100, 100);
}

Qt::Orientations cell::expandingDirections() const
{
    return Qt::Horizontal | Qt::Vertical;
}

void cell::setGeometry(const QRect&)
{
}

QRect cell::geometry() const
{
    return QRect(0, 0, 100, 100);
}

bool cell::isEmpty() const
{
    // Fillers count as items, so count() and itemAt() include them, while the empty cells put into
    // holes stay invisible to Qt.
    return !holds_widget_ && !span_filler;
}

QWidget* cell::widget()
{
    return content.data();
}

QWidget* cell::background() const
{
    return background_widget.data();
}

void cell::margin(float value)
{
    margin_left = margin_right = margin_top = margin_bottom = value;
}

void cell::padding(float value)
{
    padding_left = padding_right = padding_top = padding_bottom = value;
}

bool cell::holds_widget() const
{
    return holds_widget_;
}

namespace {

// Writes value at index, extending the vector with zeros; false when the
// stored value already equals it.
bool store_track_size(std::vector<int32_t>& sizes, int32_t index, int32_t value)
{
    if (index < 0) {
        return false;
    }
    if (sizes.size() <= static_cast<size_t>(index)) {
        sizes.resize(static_cast<size_t>(index) + 1, 0);
    }
    // An entry just created by the resize holds 0, so storing 0 in it reports no change.
    if (sizes[static_cast<size_t>(index)] == value) {
        return false;
    }
    sizes[static_cast<size_t>(index)] = value;
    return true;
}

// The top-most window above the layout's parent widget, or null.
QWidget* top_window(const layout* owner)
{
    QWidget* widget = owner->parentWidget();
    while (widget != nullptr && widget->parentWidget() != nullptr) {
        widget = widget->parentWidget();
    }
    return widget;
}

// One pixel taller and back: every layout of the window runs again.
void nudge_window(QWidget* window)
{
    if (window == nullptr) {
        return;
    }
    const QSize size = window->size();
    // Qt ignores a resize to the current size, hence the detour. It also gives setGeometry a
    // parent size that differs from the last one wherever the parent follows the window, which
    // resets its repeat limit.
    window->resize(size.width(), size.height() + 1);
    window->resize(size);
}

} // namespace

void cell::resize_column(int32_t new_width, float)
{
    // Set by store() on the copy inside the layout, so the call has to go to that stored cell and
    // not to the cell passed to add_().
    if (parent_layout == nullptr) {
        return;
    }
    const int32_t target = column < 0 ? parent_layout->last_column : column;
    if (store_track_size(parent_layout->column_widths, target, new_width)) {
        nudge_window(top_window(parent_layout));
    }
}

void cell::resize_row(int32_t new_height, float)
{
    if (parent_layout == nullptr) {
        return;
    }
    const int32_t target = row < 0 ? parent_layout->last_row : row;
    if (store_track_size(parent_layout->row_heights, target, new_height)) {
        QWidget* window = top_window(parent_layout);
        nudge_window(window);
        if (window != nullptr) {
            window->repaint();
        }
    }
}

void cell::resize_row_column(int32_t new_width, int32_t new_height, float)
{
    if (parent_layout == nullptr) {
        return;
    }
    const int32_t target_column = column < 0 ? parent_layout->last_column : column;
    const int32_t target_row = row < 0 ? parent_layout->last_row : row;
    // Both results are taken before the test, because a direct || would skip storing the height
    // once the width had changed. The window is then nudged once for both.
    const bool column_changed = store_track_size(parent_layout->column_widths, target_column, new_width);
    const bool row_changed = store_track_size(parent_layout->row_heights, target_row, new_height);
    if (column_changed || row_changed) {
        nudge_window(top_window(parent_layout));
    }
}

// ---------------------------------------------------------------- layout

layout::layout(QWidget* parent, int32_t wrap_, bool vertical_)
    : QLayout(parent)
    , vertical(vertical_)
    , wrap(wrap_)
{
}

layout::layout(int32_t wrap_, bool vertical_)
    : QLayout()
    , vertical(vertical_)
    , wrap(wrap_)
{
}

layout::~layout()
{
    // The static map is shared by all layouts, so entries are matched by the address of the cell.
    // A widget that has since been placed in another layout maps to that layout's cell and keeps
    // its entry.
    std::set<const cell*> own;
    for (const auto& entry : cells) {
        own.insert(&entry.second);
    }
    for (auto it = widgets_in_cells.begin(); it != widgets_in_cells.end();) {
        it = own.count(it->second) != 0 ? widgets_in_cells.erase(it) : std::next(it);
    }
    if (own.count(current_cell) != 0) {
        current_cell = nullptr;
    }
    // A background that reached a parent widget belongs to that widget.
    for (auto& entry : backgrounds_) {
        if (entry.second != nullptr && entry.second->parent() == nullptr) {
            delete entry.second.data();
        }
    }
}

void layout::addItem(QLayoutItem*)
{
    // QLayout::addWidget ends here too. Its QWidgetItem, made by Qt before
    // this call, is lost when the exception unwinds through Qt's frames: a
    // leak we accept, as calling addWidget on this layout is a programming
    // error.
    throw olv::exception("This layout works different. Use add() instead.");
}

Qt::Orientations layout::expandingDirections() const
{
    return Qt::Horizontal | Qt::Vertical;
}

namespace {

// Adds up both axes, counting a stored 0 as automatic. Widths {0, 120, 0} give 120 for minimumSize
// (automatic 0) and 160 for sizeHint (automatic 20).
QSize summed_size(const std::vector<int32_t>& widths, const std::vector<int32_t>& heights, int automatic)
{
    const auto sum = [automatic](const std::vector<int32_t>& sizes) {
        int total = 0;
        for (int32_t size : sizes) {
            total += size == 0 ? automatic : size;
        }
        return total;
    };
    return QSize(sum(widths), sum(heights));
}

// Width of every column (height of every row): the stored size, or an equal
// share of what the stored ones leave of total.
std::vector<float> track_sizes(const std::vector<int32_t>& stored, int total)
{
    // With total 400 and stored sizes {100, 0, 0}, 300 pixels are left for two automatic entries,
    // which gives {100, 150, 150}. The count is tested before the division because all sizes may
    // be fixed.
    float free_space = static_cast<float>(total);
    int automatic_count = 0;
    for (int32_t size : stored) {
        free_space -= static_cast<float>(size);
        automatic_count += size == 0 ? 1 : 0;
    }
    const float automatic = automatic_count > 0 ? free_space / static_cast<float>(automatic_count) : 0.0f;
    std::vector<float> sizes;
    sizes.reserve(stored.size());
    for (int32_t size : stored) {
        sizes.push_back(size != 0 ? static_cast<float>(size) : automatic);
    }
    return sizes;
}

// Sum of count sizes from first on; indexes past the end count 0.
float span_extent(const std::vector<float>& sizes, int32_t first, int32_t count)
{
    float extent = 0.0f;
    for (int32_t i = 0; i < count; ++i) {
        // Widened to 64 bits so that a large first plus i cannot overflow before the range test.
        const int64_t index = static_cast<int64_t>(first) + i;
        if (index >= 0 && static_cast<size_t>(index) < sizes.size()) {
            extent += sizes[static_cast<size_t>(index)];
        }
    }
    return extent;
}

struct axis_placement
{
    float start;
    float size;
};

// Places the widget along one axis of a box starting at origin.
axis_placement place_on_axis(float fixed, float margin_low, float margin_high, float padding_low,
                             float padding_high, float box, float origin)
{
    // Automatic size: unset margins count as 0 and the paddings shrink the widget. With box 200,
    // origin 10, margins -1 and paddings 5 the widget starts at 15 and is 190 long.
    if (fixed <= 0.0f) {
        const float low = std::max(margin_low, 0.0f);
        const float high = std::max(margin_high, 0.0f);
        return {origin + low + padding_low, box - low - high - padding_low - padding_high};
    }
    // Fixed size: the unset margins choose the alignment. With box 200, origin 10 and fixed 50,
    // two unset margins centre the widget at 10 + 100 - 25 = 85. An unset low margin with a high
    // one of 8 puts it at 152, and the reverse case with a low one of 8 at 18.
    if (margin_low < 0.0f && margin_high < 0.0f) {
        return {origin + box / 2.0f - fixed / 2.0f, fixed};
    }
    if (margin_low < 0.0f) {
        return {origin + box - fixed - margin_high, fixed};
    }
    if (margin_high < 0.0f) {
        return {origin + margin_low, fixed};
    }
    return {origin, fixed};
}

int to_pixels(float value)
{
    // Truncates toward zero, and callers convert start and size separately. Three automatic
    // columns in 100 pixels start at 0, 33 and 66 with width 33, so the last ends at 99.
    return static_cast<int>(value);
}

} // namespace

QSize layout::minimumSize() const
{
    return summed_size(column_widths, row_heights, 0);
}

QSize layout::sizeHint() const
{
    return summed_size(column_widths, row_heights, 20);
}

void layout::setGeometry(const QRect& rect)
{
    QLayout::setGeometry(rect);
    QWidget* parent = parentWidget();
    if (parent == nullptr) {
        return;
    }
    // The size comes from the parent because the cells cover its whole area, and the same values
    // serve as the key for detecting repeated passes.
    const int parent_width = parent->width();
    const int parent_height = parent->height();
    if (parent_width == last_width && parent_height == last_height) {
        // Fixed-size changes of the children ask for new passes at the same
        // size; the limit ends those cycles.
        if (repeat_count > 3) {
            return;
        }
        // A new size sets the count to 0 and is laid out; four repeats follow with counts 0 to 3,
        // and the next one finds 4 and returns. Until the parent's size changes, further calls do
        // nothing.
        ++repeat_count;
    } else {
        repeat_count = 0;
    }
    last_width = parent_width;
    last_height = parent_height;
    if (row_heights.empty()) {
        return;
    }
    const std::vector<float> widths = track_sizes(column_widths, parent_width);
    const std::vector<float> heights = track_sizes(row_heights, parent_height);
    float y = 0.0f;
    for (int32_t r = 0; static_cast<size_t>(r) < heights.size(); ++r) {
        float x = 0.0f;
        for (int32_t c = 0; static_cast<size_t>(c) < widths.size(); ++c) {
            // The walk covers indexes from 0 up to the ends of the track vectors, so a cell is
            // laid out only after extend_to() has made room for its position.
            const auto found = cells.find(cell_position{c, r});
            if (found != cells.end()) {
                lay_out_cell(found->second, x, y, widths, heights);
            }
        }
        y += heights[static_cast<size_t>(r)];
    }
}

void layout::lay_out_cell(cell& c, float& x, float y, const std::vector<float>& widths,
                          const std::vector<float>& heights)
{
    float box_width = 0.0f;
    if (c.column_span > 0) {
        // cell_column_width stands in for the first column alone; the other spanned columns keep
        // their track widths. With columns of 100, a span of 2 and cell_column_width 60 the box is
        // 60 + 100 = 160 wide.
        box_width = c.cell_column_width > 0 ? static_cast<float>(c.cell_column_width) : span_extent(widths, c.column, 1);
        box_width += span_extent(widths, c.column + 1, c.column_span - 1);
    }
    const float box_height = c.row_span > 0 ? span_extent(heights, c.row, c.row_span) : 0.0f;

    const axis_placement horizontal =
        place_on_axis(c.width, c.margin_left, c.margin_right, c.padding_left, c.padding_right, box_width, x);
    const axis_placement vertical_ =
        place_on_axis(c.height, c.margin_top, c.margin_bottom, c.padding_top, c.padding_bottom, box_height, y);

    QWidget* widget = c.content.data();
    if (widget != nullptr) {
        widget->move(to_pixels(horizontal.start + static_cast<float>(c.offset_x)),
                     to_pixels(vertical_.start + static_cast<float>(c.offset_y)));
        // The clamp covers paddings larger than the box: a box of 20 with paddings of 15 on both
        // sides would give -10.
        widget->setFixedSize(to_pixels(std::max(horizontal.size, 0.0f)), to_pixels(std::max(vertical_.size, 0.0f)));
    }
    if (QWidget* background = c.background_widget.data()) {
        // The paddings are added back around the widget's place. A widget at 15 with length 190
        // and paddings 5 gets a background at 10 with length 200. The cell's pixel offsets are
        // left out, so they shift the widget against its background.
        background->move(to_pixels(horizontal.start - c.padding_left), to_pixels(vertical_.start - c.padding_top));
        background->setFixedSize(
            to_pixels(std::max(horizontal.size + c.padding_left + c.padding_right, 0.0f)),
            to_pixels(std::max(vertical_.size + c.padding_top + c.padding_bottom, 0.0f)));
        adopt(background);
    }
    if (widget != nullptr) {
        adopt(widget);
        // Repeated in each pass, since a background adopted later enters on top of its siblings
        // and would cover the widget.
        widget->raise();
    }
    // The box of a spanning cell already includes the columns it covers, so its fillers must not
    // advance x again. With columns of 100, a span of 2 moves x by 200 and the filler by 0.
    if (c.holds_widget()) {
        x += box_width;
    }
}

QLayoutItem* layout::itemAt(int index) const
{
    if (index < 0) {
        return nullptr;
    }
    int seen = 0;
    // Uses the same isEmpty() test as count(), so the indexes from 0 to count() - 1 yield an item.
    // The search is linear in the number of cells.
    for (const auto& entry : cells) {
        if (!entry.second.isEmpty()) {
            if (seen == index) {
                return const_cast<cell*>(&entry.second);
            }
            ++seen;
        }
    }
    return nullptr;
}

QLayoutItem* layout::takeAt(int)
{
    // A caller of takeAt() becomes the owner of the item and may delete it, but the cells live by
    // value inside the map.
    return nullptr;
}

int layout::count() const
{
    return static_cast<int>(
        std::count_if(cells.begin(), cells.end(), [](const auto& entry) { return !entry.second.isEmpty(); }));
}

// ---------------------------------------------------------------- placement

void layout::adopt(QWidget* widget)
{
    QWidget* parent = parentWidget();
    // Without a parent the layout is not installed yet; lay_out_cell() calls again during a pass
    // and adopts the widget then.
    if (widget == nullptr || parent == nullptr || widget->parentWidget() == parent) {
        return;
    }
    // Re-parenting hides a widget; one that was not hidden on purpose is
    // shown again when it lands on a visible parent, as Qt's layouts do.
    const bool show = parent->isVisible() && !(widget->isHidden() && widget->testAttribute(Qt::WA_WState_ExplicitShowHide));
    // The decision to show is made before this call because setParent() itself hides the widget
    // and would change the answer.
    widget->setParent(parent);
    if (show) {
        widget->show();
    }
}

cell& layout::store(const cell& c, cell_position position)
{
    auto found = cells.find(position);
    if (found == cells.end()) {
        found = cells.emplace(position, c).first;
    } else {
        // Assigning in place keeps the node, so pointers to this cell held by the widget map and
        // click handlers stay valid.
        found->second = c;
    }
    cell& stored = found->second;
    // Written after the copy, which would otherwise bring in the position and layout of the cell
    // it was made from.
    stored.parent_layout = this;
    stored.column = position.column;
    stored.row = position.row;
    if (QWidget* background = stored.background()) {
        // Keyed by the widget, so a background shared by several fillers is listed once and
        // deleted once. The background of a replaced cell stays listed until the layout ends.
        backgrounds_[background] = background;
    }
    if (QWidget* widget = stored.content.data()) {
        widgets_in_cells[widget] = &stored;
    }
    return stored;
}

bool layout::occupied(cell_position position) const
{
    const auto found = cells.find(position);
    // Empty cells do not count, so automatic placement can put a widget into a hole. A cell whose
    // widget was destroyed still counts.
    return found != cells.end() && (found->second.holds_widget() || found->second.span_filler);
}

void layout::step(bool newline_step)
{
    // The references let one piece of code serve both directions. Filling along rows with wrap 3,
    // the position goes (0,0), (1,0), (2,0) and then (0,1) as column and row; vertically the two
    // swap roles.
    int32_t& along = vertical ? next_row : next_column;
    int32_t& across = vertical ? next_column : next_row;
    if (newline_step) {
        ++across;
        along = 0;
        return;
    }
    ++along;
    if (wrap > 0 && along >= wrap) {
        ++across;
        along = 0;
    }
}

void layout::skip_occupied()
{
    // Steps with wrapping, so the search may move on to the next row. After a cell at column 0
    // with a column span of 2, column 1 holds a filler and the position ends at column 2.
    while (occupied(cell_position{next_column, next_row})) {
        step(false);
    }
}

void layout::extend_to(cell_position position)
{
    if (position.column >= 0 && column_widths.size() <= static_cast<size_t>(position.column)) {
        // New entries are 0, which means automatic; existing sizes are kept.
        column_widths.resize(static_cast<size_t>(position.column) + 1, 0);
    }
    if (position.row >= 0 && row_heights.size() <= static_cast<size_t>(position.row)) {
        row_heights.resize(static_cast<size_t>(position.row) + 1, 0);
    }
}

void layout::add_(const cell& c)
{
    adopt(c.content.data());
    // Checked again here, as an add at a fixed position may have taken the running position since
    // the last call.
    skip_occupied();
    const cell& stored = store(c, cell_position{next_column, next_row});
    // Copied out first, because recalc_spannings() may overwrite the stored cell with a filler if
    // another cell's span covers it.
    const int32_t requested_width = stored.column_width;
    const int32_t requested_height = stored.row_height;
    const bool newline_step = stored.newline;
    const cell_position position{stored.column, stored.row};
    recalc_spannings();
    // Set after recalc_spannings(), whose own add_() calls change both values. connect_click()
    // looks up the new cell by them.
    last_column = position.column;
    last_row = position.row;
    // Has to precede the two writes below, which index the vectors without a range check.
    extend_to(position);
    if (requested_width > 0) {
        column_widths[static_cast<size_t>(last_column)] = requested_width;
    }
    if (requested_height > 0) {
        row_heights[static_cast<size_t>(last_row)] = requested_height;
    }
    step(newline_step);
    skip_occupied();
}

void layout::add_(const cell& c, int32_t column, int32_t row, bool no_recalculation)
{
    adopt(c.content.data());
    store(c, cell_position{column, row});
    // recalc_spannings() passes true for its fillers, which keeps it from calling itself in the
    // middle of its walk over the cells.
    if (!no_recalculation) {
        recalc_spannings();
    }
    extend_to(cell_position{column, row});
    last_column = column;
    last_row = row;
}

void layout::recalc_spannings()
{
    // One filler template per call; its background is shared by every filler
    // of the call and only made when a span needs one.
    std::optional<cell> filler;
    // Fillers are inserted during this walk, which std::map allows without invalidating the
    // iterator. Those ahead are visited too, but with spans of 1 x 1 they add nothing.
    for (auto& entry : cells) {
        const cell& spanning = entry.second;
        if (spanning.row_span <= 0 || spanning.column_span <= 0) {
            continue;
        }
        // Origin and spans are copied so that the loops below do not depend on the entry while
        // add_() writes to the map.
        const cell_position origin = entry.first;
        const int32_t column_span = spanning.column_span;
        const int32_t row_span = spanning.row_span;
        for (int32_t i = 0; i < column_span; ++i) {
            for (int32_t j = 0; j < row_span; ++j) {
                if (i == 0 && j == 0) {
                    continue;
                }
                if (!filler) {
                    filler.emplace();
                    filler->span_filler = true;
                }
                // Replaces whatever the position held. A cell at column 1, row 0 with spans of 2 x
                // 2 puts fillers at (2,0), (1,1) and (2,1).
                add_(*filler, origin.column + i, origin.row + j, true);
            }
        }
    }
    for (int32_t c = 0; static_cast<size_t>(c) < column_widths.size(); ++c) {
        for (int32_t r = 0; static_cast<size_t>(r) < row_heights.size(); ++r) {
            if (cells.find(cell_position{c, r}) == cells.end()) {
                // Calls this method again, and the nested call fills the remaining holes. It ends
                // because the empty cell is stored before the recursion, which leaves one hole
                // less at each level.
                add_(cell(), c, r, false);
            }
        }
    }
}

// ---------------------------------------------------------------- property front end

void layout::add_configured(cell c, const std::vector<olv::property*>& list)
{
    // Has to come before add_(), which reads the spans, the newline flag and the track sizes from
    // the cell.
    apply_property_list(c, list);
    add_(c);
}

void layout::connect_click(QAbstractButton* button, std::function<void()> handler)
{
    if (!handler) {
        return;
    }
    // Relies on running directly after add_configured(), which leaves last_column and last_row on
    // the button's cell, so the lookup finds it.
    cell* stored = &cells.find(cell_position{last_column, last_row})->second;
    // With the layout as context object Qt drops the connection when the layout is destroyed, so
    // the captured cell pointer is not used after that. current_cell is set first so that the
    // handler can read it.
    QObject::connect(button, &QAbstractButton::clicked, this, [stored, handler = std::move(handler)]() {
        current_cell = stored;
        handler();
    });
}

QWidget* layout::container_for(QLayout* nested)
{
    auto* container = new QWidget();
    // setLayout() makes the container the owner of the nested layout; the container itself gets
    // its parent later through adopt().
    container->setLayout(nested);
    return container;
}

void layout::add(QLayout* nested, int32_t column, int32_t row)
{
    add_(cell(container_for(nested)), column, row, false);
}

} // namespace olv::qt
