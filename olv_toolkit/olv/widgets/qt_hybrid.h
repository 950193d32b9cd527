#pragma once

#include <QPointer>
#include <QRect>
#include <QSize>
#include <QWidget>

#include <functional>
#include <map>
#include <type_traits>
#include <utility>
#include <vector>

class QMouseEvent;
class QPaintEvent;
class QPainter;

namespace zarev {

// One handler of a qt_hybrid event: up to three callables, of which the first
// present one in this order runs: with the event and the stop flag (false on
// entry; set it to skip the handlers after this one), with the event only,
// without arguments. Made implicitly from any one callable of these forms:
//
//     hybrid.add_paint_handler(0, [](QPainter& p) { p.fillRect(...); });
//     hybrid.add_mouse_press_handler(5, [](QMouseEvent& e, bool& stop) { stop = e.button() == Qt::RightButton; });
//     hybrid.add_mouse_release_handler(0, [] { ... });
template <typename Event>
struct hybrid_handler
{
    std::function<void(Event&, bool&)> with_stop;
    std::function<void(Event&)> with_event;
    std::function<void()> without_arguments;

    hybrid_handler() = default;

    template <typename F, typename = std::enable_if_t<!std::is_same_v<std::decay_t<F>, hybrid_handler>>>
    hybrid_handler(F&& f) // implicit, so that a callable can be passed as it is
    {
        if constexpr (std::is_invocable_v<F&, Event&, bool&>) {
            with_stop = std::forward<F>(f);
        } else if constexpr (std::is_invocable_v<F&, Event&>) {
            with_event = std::forward<F>(f);
        } else {
            static_assert(std::is_invocable_v<F&>, "a handler takes (event, bool& stop), (event) or nothing");
            without_arguments = std::forward<F>(f);
        }
    }

    // Runs the first present callable; does nothing when none is.
    void run(Event& event, bool& stop) const
    {
        if (with_stop) {
            with_stop(event, stop);
        } else if (with_event) {
            with_event(event);
        } else if (without_arguments) {
            without_arguments();
        }
    }
};

// Where a qt_hybrid places a child, recomputed at every paint from the
// hybrid's width W and height H. Offsets are pixels, fractions multiples of W
// (x, width) or H (y, height).
struct hybrid_point
{
    int x = 0;
    int y = 0;
    float x_fraction = 0.f;
    float y_fraction = 0.f;
};

struct hybrid_extent
{
    int width = 0;
    int height = 0;
    float width_fraction = 0.f;
    float height_fraction = 0.f;
};

struct hybrid_placement
{
    hybrid_point position;
    hybrid_extent size;
    // Multiples of the child's own width and height added to the position
    // (-0.5 centres the child on it).
    float x_anchor = 0.f;
    float y_anchor = 0.f;
    hybrid_extent minimum;
    // No upper limit on an axis while both its maximum offset and fraction are 0.
    hybrid_extent maximum;
};

// A QWidget whose painting and mouse handling come from outside as handlers,
// kept per event in tables ordered by an integer key (equal keys in the order
// added). A mouse event first gets QWidget's own handling, then the handlers
// of its table in order until one sets the stop flag. A paint places the
// children, runs QWidget's painting, then the paint handlers on one painter
// with antialiasing. GUI thread only.
class qt_hybrid : public QWidget
{
    Q_OBJECT

public:
    using paint_handler = hybrid_handler<QPainter>;
    using mouse_handler = hybrid_handler<QMouseEvent>;
    template <typename Handler>
    using handler_table = std::multimap<int, Handler>;

    explicit qt_hybrid(QWidget* parent = nullptr);
    ~qt_hybrid() override;

    void add_paint_handler(int order, paint_handler handler);
    void add_mouse_press_handler(int order, mouse_handler handler);
    void add_mouse_release_handler(int order, mouse_handler handler);
    void add_double_click_handler(int order, mouse_handler handler);
    void add_mouse_move_handler(int order, mouse_handler handler);

    // Makes `child` a child of this widget, placed by `rule` at every paint.
    void add_child(QWidget* child, const hybrid_placement& rule);

    // The geometry `rule` gives a child inside a widget of `size`.
    static QRect placed(const hybrid_placement& rule, const QSize& size);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void place_children();

    handler_table<paint_handler> paint_handlers_;
    handler_table<mouse_handler> mouse_press_handlers_;
    handler_table<mouse_handler> mouse_release_handlers_;
    handler_table<mouse_handler> double_click_handlers_;
    handler_table<mouse_handler> mouse_move_handlers_;
    // Children deleted by their owners are skipped.
    std::vector<std::pair<QPointer<QWidget>, hybrid_placement>> children_;
};

} // namespace zarev
