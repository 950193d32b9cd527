/*
 * Turns the paint and mouse events of a widget into calls of handlers registered from outside. The
 * add functions file a handler in the multimap of its event, and the event overrides pass that
 * table to run_handlers with the event or a painter. Children are placed from the paint event, so
 * a changed size reaches them with the next paint.
 */
#include "olv/widgets/qt_hybrid.h"

#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>

#include <algorithm>

namespace zarev {

namespace {

// Runs the handlers in key order until one sets the stop flag.
template <typename Table, typename Event>
void run_handlers(const Table& table, Event& event)
{
    bool stop = false;
    for (const auto& entry : table) {
        entry.second.run(event, stop);
        if (stop) {
            return;
        }
    }
}

// fraction x whole + offset, the product truncated toward zero.
int scaled(float fraction, int whole, int offset)
{
    return static_cast<int>(fraction * static_cast<float>(whole)) + offset;
}

// A length by its rule, lower limit and (when set) upper limit.
int limited_length(float fraction, int offset, float minimum_fraction, int minimum_offset, float maximum_fraction,
                   int maximum_offset, int whole)
{
    // The upper limit comes last and so wins over the lower one. With whole 200, fraction 0.5 and
    // offset -10 give 90, a minimum offset of 120 raises that to 120, and a maximum offset of 100
    // cuts it to 100.
    int length = scaled(fraction, whole, offset);
    length = std::max(length, scaled(minimum_fraction, whole, minimum_offset));
    if (maximum_offset > 0 || maximum_fraction > 0.f) {
        length = std::min(length, scaled(maximum_fraction, whole, maximum_offset));
    }
    return length;
}

} // namespace

qt_hybrid::qt_hybrid(QWidget* parent) : QWidget(parent) {}

qt_hybrid::~qt_hybrid() = default;

void qt_hybrid::add_paint_handler(int order, paint_handler handler)
{
    paint_handlers_.emplace(order, std::move(handler));
}

void qt_hybrid::add_mouse_press_handler(int order, mouse_handler handler)
{
    mouse_press_handlers_.emplace(order, std::move(handler));
}

void qt_hybrid::add_mouse_release_handler(int order, mouse_handler handler)
{
    mouse_release_handlers_.emplace(order, std::move(handler));
}

void qt_hybrid::add_double_click_handler(int order, mouse_handler handler)
{
    double_click_handlers_.emplace(order, std::move(handler));
}

void qt_hybrid::add_mouse_move_handler(int order, mouse_handler handler)
{
    mouse_move_handlers_.emplace(order, std::move(handler));
}

void qt_hybrid::add_child(QWidget* child, const hybrid_placement& rule)
{
    if (child == nullptr) {
        return;
    }
    if (child->parentWidget() != this) {
        child->setParent(this);
    }
    children_.emplace_back(child, rule);
}

QRect qt_hybrid::placed(const hybrid_placement& rule, const QSize& size)
{
    const int w = size.width();
    const int h = size.height();
    const int width = limited_length(rule.size.width_fraction, rule.size.width, rule.minimum.width_fraction,
                                     rule.minimum.width, rule.maximum.width_fraction, rule.maximum.width, w);
    const int height = limited_length(rule.size.height_fraction, rule.size.height, rule.minimum.height_fraction,
                                      rule.minimum.height, rule.maximum.height_fraction, rule.maximum.height, h);
    // The anchor works on the limited width. With w 400, x_fraction 0.5, width 100 and x_anchor
    // -0.5 the left edge is 200 - 50 = 150.
    const int x = scaled(rule.position.x_fraction, w, rule.position.x)
                  + static_cast<int>(static_cast<float>(width) * rule.x_anchor);
    const int y = scaled(rule.position.y_fraction, h, rule.position.y)
                  + static_cast<int>(static_cast<float>(height) * rule.y_anchor);
    return QRect(x, y, width, height);
}

void qt_hybrid::place_children()
{
    for (const auto& [child, rule] : children_) {
        if (!child) {
            continue;
        }
        const QRect geometry = placed(rule, size());
        // Qt clips this to the fixed size of the previous pass; setFixedSize then moves the limits
        // and brings the size to the new value.
        child->setGeometry(geometry);
        child->setFixedSize(geometry.size());
    }
}

void qt_hybrid::mousePressEvent(QMouseEvent* event)
{
    // QWidget's handling ignores the event, so it has to run before the handlers for an accept()
    // of theirs to last.
    QWidget::mousePressEvent(event);
    run_handlers(mouse_press_handlers_, *event);
}

void qt_hybrid::mouseReleaseEvent(QMouseEvent* event)
{
    QWidget::mouseReleaseEvent(event);
    run_handlers(mouse_release_handlers_, *event);
}

void qt_hybrid::mouseDoubleClickEvent(QMouseEvent* event)
{
    // QWidget's default calls the virtual mousePressEvent, so a double click runs the press
    // handlers first; their stop flag does not reach this table.
    QWidget::mouseDoubleClickEvent(event);
    run_handlers(double_click_handlers_, *event);
}

void qt_hybrid::mouseMoveEvent(QMouseEvent* event)
{
    QWidget::mouseMoveEvent(event);
    run_handlers(mouse_move_handlers_, *event);
}

void qt_hybrid::paintEvent(QPaintEvent* event)
{
    place_children();
    QWidget::paintEvent(event);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    // The handlers share one painter, so a pen, brush or transform left by one carries over to the
    // next.
    run_handlers(paint_handlers_, painter);
}

} // namespace zarev
