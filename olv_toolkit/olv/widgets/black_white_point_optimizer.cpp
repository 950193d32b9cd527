/*
 * Implements a fixed-size histogram view with two draggable knots that set a black and a white
 * point, and an optional third knot for the midrange between them. Knot positions are the source
 * of truth: itemChange limits each move, and paintEvent turns positions back into values before
 * drawing the histogram and the gradient bar. The leftmost of the two knots counts as black, so
 * the roles swap when they cross. Callbacks for changes are posted through the event loop, and
 * disable_notifier and enable_notifier bracket placements made by the code itself.
 */
#include "olv/widgets/black_white_point_optimizer.h"

#include <QColor>
#include <QGraphicsScene>
#include <QGraphicsSceneMouseEvent>
#include <QLinearGradient>
#include <QPaintEvent>
#include <QPainter>
#include <QPen>
#include <QPolygonF>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <utility>

namespace olv {

namespace {

constexpr qreal track_left = 10.0;
constexpr qreal track_length = 358.0;
constexpr qreal midrange_left = 9.0;
constexpr qreal midrange_y = 107.0;

const char* const ball_path = ":/gui/ball.png";
const char* const background_path = ":/gui/background_histogram_b_w.png";

// (-image width / 2, 0, image width, 103): the knots' common bounding box.
QRectF knot_bounds(const QImage& image)
{
    // The offset is an integer division, so an odd width is rounded down: an image 21 wide starts
    // at -10. paint_knot uses the same offset, and the two must stay in step.
    return QRectF(-(image.width() / 2), 0, image.width(), 103);
}

// The value of a knot (or manual marker) standing at x.
float value_at(qreal x)
{
    // Maps the track to 0..1: x = 189 gives 179 / 358 = 0.5. Positions left of the track give 0,
    // but there is no upper limit here, so x = 372 gives about 1.011.
    return static_cast<float>(std::max(0.0, static_cast<double>(x) - track_left) / track_length);
}

// value_white and value_black from two positions; equal values are moved
// 0.0001 apart.
void values_from(qreal black_x, qreal white_x, float& black, float& white)
{
    black = value_at(black_x);
    white = value_at(white_x);
    // Two knots at 189 give black 0.4999 and white 0.5001. The gap keeps the division by white
    // minus black in update_value_midrange_by_pos away from zero and gives the gradient in
    // paintEvent a length. At the left end black becomes slightly negative.
    if (black == white) {
        white = white + 0.0001f;
        black = black - 0.0001f;
    }
}

// Calls `notifier` (the one held when it runs) from the event loop in 1 ms,
// unless the editor is gone by then.
template <typename Holder>
void post_notification(black_white_point_optimizer* editor, Holder* holder)
{
    QTimer::singleShot(1, editor, [holder]() {
        // The copy lets the callback replace or clear the holder's notifier while it runs. Because
        // the notifier is read only now, a notification posted earlier stays silent if notifiers
        // are disabled when the timer fires. Calls are not merged; each post runs its own.
        const std::function<void()> notifier = holder->change_notifier;
        if (notifier) {
            notifier();
        }
    });
}

// The histogram and the gradient bar are painted by the view and not by items, so moving a knot
// has to request a repaint of the whole viewport. That repaint also refreshes the stored values.
void update_first_view(QGraphicsScene* scene)
{
    const QList<QGraphicsView*> views = scene->views();
    if (!views.isEmpty()) {
        views.first()->viewport()->update();
    }
}

// Local x = 0 is the position that counts as the knot's value; the image is centred on it and
// drawn over the line.
void paint_knot(QPainter* painter, const QImage& image, qreal line_end)
{
    painter->setPen(QPen(QColor(207, 207, 207), 1));
    painter->drawLine(QPointF(0, 5), QPointF(0, line_end));
    painter->drawImage(QPointF(-(image.width() / 2), 0), image);
}

} // namespace

// ---------------------------------------------------------------------------
// Black and white knots

black_white_point_optimizer_knot::black_white_point_optimizer_knot(black_white_point_optimizer* owner)
    : image(ball_path)
    , bounding_rect(knot_bounds(image))
    , manual_position(0, 0)
    , editor(owner)
{
    // Without ItemSendsGeometryChanges Qt would not pass position changes to itemChange, and the
    // knots could leave the track.
    setFlags(ItemIsMovable | ItemSendsGeometryChanges);
}

black_white_point_optimizer_knot::~black_white_point_optimizer_knot() = default;

QRectF black_white_point_optimizer_knot::boundingRect() const
{
    return bounding_rect;
}

void black_white_point_optimizer_knot::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*)
{
    paint_knot(painter, image, 105);
}

void black_white_point_optimizer_knot::mousePressEvent(QGraphicsSceneMouseEvent* event)
{
    QGraphicsItem::mousePressEvent(event);
}

void black_white_point_optimizer_knot::mouseMoveEvent(QGraphicsSceneMouseEvent* event)
{
    QGraphicsItem::mouseMoveEvent(event);
    black_white_point_optimizer* const owner = editor;
    // The base call has already moved the knot; the midrange follows from the event loop. The
    // editor is the timer's context, so the call is dropped if the editor is destroyed first.
    QTimer::singleShot(1, owner, [owner]() { owner->replace_midrange(); });
}

void black_white_point_optimizer_knot::mouseReleaseEvent(QGraphicsSceneMouseEvent* event)
{
    QGraphicsItem::mouseReleaseEvent(event);
    black_white_point_optimizer* const owner = editor;
    QTimer::singleShot(1, owner, [owner]() { owner->replace_midrange(); });
    if (change_finished_notifier) {
        // Called directly, so it can run before a change notification that is still waiting on its
        // timer. The copy keeps the function alive if the callback replaces the notifier.
        const std::function<void()> notifier = change_finished_notifier;
        notifier();
    }
}

QVariant black_white_point_optimizer_knot::itemChange(GraphicsItemChange change, const QVariant& value)
{
    if (change == ItemPositionChange && scene() != nullptr) {
        const qreal right = scene()->width() - editor->knot_margin;
        // A NaN ends at the left end.
        const qreal x = std::min(right, std::max(track_left, value.toPointF().x()));
        update_first_view(scene());
        if (change_notifier) {
            // Only a move made while a change notifier is set counts as manual. Placements between
            // disable_notifier and enable_notifier therefore leave the manual position as it was.
            manual_position = QPointF(x, 0);
            post_notification(editor, this);
        }
        // Qt takes the returned point as the new position, which holds the knot on y = 0 whatever
        // the mouse does.
        return QPointF(x, 0);
    }
    return QGraphicsItem::itemChange(change, value);
}

// ---------------------------------------------------------------------------
// Midrange knot

black_white_point_optimizer_midrange::black_white_point_optimizer_midrange(black_white_point_optimizer* owner,
    black_white_point_optimizer_knot* first, black_white_point_optimizer_knot* second)
    : image(ball_path)
    , bounding_rect(knot_bounds(image))
    , editor(owner)
    , first_knot(first)
    , second_knot(second)
{
    setFlags(ItemIsMovable | ItemSendsGeometryChanges);
}

black_white_point_optimizer_midrange::~black_white_point_optimizer_midrange() = default;

QRectF black_white_point_optimizer_midrange::boundingRect() const
{
    return bounding_rect;
}

void black_white_point_optimizer_midrange::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*)
{
    paint_knot(painter, image, -90);
}

// Moves the knot to x, limited by itemChange to the space between the other two knots. The limits
// may have changed since the last placement, so even an unchanged target has to be checked again.
void black_white_point_optimizer_midrange::place(qreal x)
{
    const QPointF target(x, midrange_y);
    if (pos() != target) {
        setPos(target);
        return;
    }
    // Qt skips the change handling when the position stays the same; a
    // placement runs it all the same (hold between the knots, notification).
    const QPointF held = itemChange(ItemPositionChange, target).toPointF();
    if (held != pos()) {
        // The position is already limited. With the flag left on, setPos would enter itemChange a
        // second time and post a second notification.
        setFlag(ItemSendsGeometryChanges, false);
        setPos(held);
        setFlag(ItemSendsGeometryChanges, true);
    }
}

void black_white_point_optimizer_midrange::mousePressEvent(QGraphicsSceneMouseEvent* event)
{
    if (event->button() == Qt::RightButton) {
        editor->value_midrange = 0.5f;
        // Places the knot with the notifiers suspended; the midrange notifier is then called once,
        // directly, below.
        editor->update_value_midrange_by_value();
        if (change_notifier) {
            const std::function<void()> notifier = change_notifier;
            notifier();
        }
        return;
    }
    QGraphicsItem::mousePressEvent(event);
}

QVariant black_white_point_optimizer_midrange::itemChange(GraphicsItemChange change, const QVariant& value)
{
    if (change == ItemPositionChange && scene() != nullptr) {
        const qreal x1 = first_knot->pos().x();
        const qreal x2 = second_knot->pos().x();
        // Whole-number limits just inside the knots: positions 10 and 368 allow 12 to 367. When
        // the knots are too close the upper limit wins: both at 100 give 102 and 99, and the
        // result is 99.
        const qreal lo = std::trunc(std::min(x1, x2) + 2);
        const qreal hi = std::trunc(std::max(x1, x2) - 1);
        const qreal x = std::min(hi, std::max(lo, value.toPointF().x()));
        update_first_view(scene());
        if (change_notifier) {
            post_notification(editor, this);
        }
        return QPointF(x, midrange_y);
    }
    return QGraphicsItem::itemChange(change, value);
}

// ---------------------------------------------------------------------------
// The editor

black_white_point_optimizer::black_white_point_optimizer(bool with_midrange)
    : QGraphicsView(static_cast<QWidget*>(nullptr))
    , background(background_path)
{
    setFixedSize(381, with_midrange ? 122 : 105);
    setStyleSheet("background-color:rgb(47,47,47);border-color:rgba(255,255,0,0);border-style:none;");
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

    QGraphicsScene* const own_scene = new QGraphicsScene(this);
    setScene(own_scene);
    // The scene has the size and origin of the view, so knot positions line up with the viewport
    // coordinates used in paintEvent.
    own_scene->setSceneRect(0, 0, width(), height());

    first_knot = new black_white_point_optimizer_knot(this);
    second_knot = new black_white_point_optimizer_knot(this);
    own_scene->addItem(first_knot);
    own_scene->addItem(second_knot);
    if (with_midrange) {
        midrange_knot = new black_white_point_optimizer_midrange(this, first_knot, second_knot);
        own_scene->addItem(midrange_knot);
    }

    value_white_manual = 1.0f;
    // Both knots still stand at 0, and a tie makes the first one black and the second white, the
    // same roles reset_knots gives them. No notifier is set yet, so itemChange would not fill in
    // the manual positions.
    white_knot()->manual_position = QPointF(width() - knot_margin, 0);
    value_black_manual = 0.0f;
    black_knot()->manual_position = QPointF(track_left, 0);
    viewport()->update();
    reset_knots();
}

black_white_point_optimizer::~black_white_point_optimizer()
{
    // The knots go with the scene while the editor they point to is whole.
    delete scene();
}

black_white_point_optimizer_knot* black_white_point_optimizer::black_knot() const
{
    // Must stay the exact complement of white_knot, including the tie, or both could return the
    // same knot.
    return second_knot->pos().x() < first_knot->pos().x() ? second_knot : first_knot;
}

black_white_point_optimizer_knot* black_white_point_optimizer::white_knot() const
{
    return second_knot->pos().x() < first_knot->pos().x() ? first_knot : second_knot;
}

void black_white_point_optimizer::recompute_values()
{
    values_from(black_knot()->pos().x(), white_knot()->pos().x(), value_black, value_white);
}

void black_white_point_optimizer::recompute_manual_values()
{
    // The roles come from where the knots stand now, while the coordinates come from their manual
    // positions.
    values_from(black_knot()->manual_position.x(), white_knot()->manual_position.x(), value_black_manual,
        value_white_manual);
}

void black_white_point_optimizer::set_value_white(float v)
{
    white_knot()->setPos(10.0f + 358.0f * v, 0);
    // Both values are recomputed because the move can swap the roles. With the black knot at 189,
    // setting white to 0.25 moves the white knot to 99.5; it is now the left one, so black becomes
    // 0.25 and white 0.5.
    recompute_values();
}

void black_white_point_optimizer::set_value_black(float v)
{
    black_knot()->setPos(10.0f + 358.0f * v, 0);
    recompute_values();
}

void black_white_point_optimizer::set_value_white_manual(float v)
{
    value_white_manual = v;
    // The knot itself does not move. The next paint derives the value from this position again, so
    // -0.1 is stored as x = -25.8 and comes back as 0.
    white_knot()->manual_position = QPointF(10.0f + 358.0f * v, 0);
}

void black_white_point_optimizer::set_value_black_manual(float v)
{
    value_black_manual = v;
    black_knot()->manual_position = QPointF(10.0f + 358.0f * v, 0);
}

void black_white_point_optimizer::set_value_midrange(float m)
{
    // Only stores the number. Limiting it to 0..1 and moving the knot happen in
    // update_value_midrange_by_value, replace_midrange or reset_knots.
    value_midrange = m;
}

qreal black_white_point_optimizer::midrange_x() const
{
    // The midrange is a share of the distance between black and white: black 0.5, white 1 and
    // midrange 0.5 give 0.75 of the span. It uses the stored values, not the knots' current
    // positions, so those must be up to date.
    const qreal span = width() - knot_margin - 9;
    return midrange_left + span * (static_cast<qreal>(value_black) +
                                      static_cast<qreal>(value_midrange) * (value_white - value_black));
}

void black_white_point_optimizer::place_midrange_suspended()
{
    value_midrange = std::clamp(value_midrange, 0.0f, 1.0f);
    disable_notifier();
    midrange_knot->place(midrange_x());
    enable_notifier();
}

void black_white_point_optimizer::update_value_midrange_by_value()
{
    if (midrange_knot == nullptr) {
        return;
    }
    place_midrange_suspended();
}

void black_white_point_optimizer::update_value_midrange_by_pos()
{
    if (midrange_knot == nullptr) {
        return;
    }
    const qreal span = width() - knot_margin - 9;
    // The inverse of midrange_x: 0.75 of the span with black 0.5 and white 1 gives back 0.5.
    const qreal fraction = ((midrange_knot->pos().x() - midrange_left) / span - value_black) /
                           static_cast<qreal>(value_white - value_black);
    value_midrange = static_cast<float>(std::clamp(fraction, 0.0, 1.0));
    // Runs with the notifiers in place, so a midrange notifier that is set is called afterwards.
    midrange_knot->place(midrange_x());
}

// Keeps value_midrange and moves its knot, so the midrange holds its share of the distance while
// black or white is dragged.
void black_white_point_optimizer::replace_midrange()
{
    if (midrange_knot == nullptr) {
        return;
    }
    place_midrange_suspended();
    midrange_knot->update();
}

void black_white_point_optimizer::reset_knots()
{
    disable_notifier();
    first_knot->setPos(9, 0);
    second_knot->setPos(width() - knot_margin, 0);
    if (midrange_knot != nullptr) {
        value_midrange = std::clamp(value_midrange, 0.0f, 1.0f);
        midrange_knot->place(midrange_x());
    }
    enable_notifier();
}

void black_white_point_optimizer::set_change_notifier(const std::function<void()>& notifier)
{
    // Both knots must hold the same callbacks, since disable_notifier keeps only the first knot's
    // and enable_notifier gives them to both. Set them outside such a pair, or the kept ones
    // overwrite them.
    first_knot->change_notifier = notifier;
    second_knot->change_notifier = notifier;
}

void black_white_point_optimizer::set_change_finished_notifier(const std::function<void()>& notifier)
{
    first_knot->change_finished_notifier = notifier;
    second_knot->change_finished_notifier = notifier;
}

void black_white_point_optimizer::set_change_notifier_midrange(const std::function<void()>& notifier)
{
    if (midrange_knot != nullptr) {
        midrange_knot->change_notifier = notifier;
    }
}

void black_white_point_optimizer::disable_notifier()
{
    // An empty notifier can also mean that the notifiers are already disabled. Returning here
    // stops a second call from overwriting the kept callbacks with empty ones. Calls are not
    // counted, so the first enable_notifier restores them.
    if (!first_knot->change_notifier) {
        return;
    }
    kept_change_notifier = first_knot->change_notifier;
    kept_change_finished_notifier = first_knot->change_finished_notifier;
    if (midrange_knot != nullptr) {
        kept_change_notifier_midrange = midrange_knot->change_notifier;
    }
    for (black_white_point_optimizer_knot* knot : {first_knot, second_knot}) {
        knot->change_notifier = nullptr;
        knot->change_finished_notifier = nullptr;
    }
    if (midrange_knot != nullptr) {
        midrange_knot->change_notifier = nullptr;
    }
}

void black_white_point_optimizer::enable_notifier()
{
    if (!kept_change_notifier) {
        return;
    }
    for (black_white_point_optimizer_knot* knot : {first_knot, second_knot}) {
        knot->change_notifier = kept_change_notifier;
        knot->change_finished_notifier = kept_change_finished_notifier;
    }
    if (midrange_knot != nullptr) {
        midrange_knot->change_notifier = kept_change_notifier_midrange;
    }
}

void black_white_point_optimizer::paintEvent(QPaintEvent* event)
{
    {
        // This painter must end before the base call opens its own on the same viewport, hence the
        // inner block. The base then draws the knots over everything painted here.
        QPainter painter(viewport());
        const qreal view_width = width();

        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(47, 47, 47));
        painter.drawRect(QRectF(QPointF(-1, -1), QPointF(view_width - 1, 119)));

        // Painting rewrites the four black and white values, so a number assigned to them without
        // moving the knot or its manual position lasts only until the next paint.
        recompute_values();
        recompute_manual_values();

        painter.drawImage(QPointF(8, 15), background);

        const bool any_bin = std::any_of(histogram.bins.begin(), histogram.bins.end(), [](float b) { return b > 0; });
        if (any_bin) {
            QPolygonF outline;
            outline.reserve(258);
            outline << QPointF(10, 94);
            for (int i = 0; i < 256; ++i) {
                const double b = histogram.bins[static_cast<std::size_t>(i)];
                // Logarithmic height that lifts small bins: 0 lies on the base line at 94, 0.1 at
                // about 73.4 and 1 at 20. The points before and after the loop close the shape
                // along the base line, which makes 258 in all.
                outline << QPointF(10 + 359.0 * i / 256, 20 + 74 * (1 - std::log10(9 * b + 1)));
            }
            outline << QPointF(368, 94);
            painter.setPen(QPen(QColor(255, 255, 255, 0), 1.5));
            painter.setBrush(QColor(202, 206, 202, 128));
            painter.drawPolygon(outline, Qt::OddEvenFill);
        }

        QLinearGradient gradient(8 + 362.0 * value_black, 0, 8 + 362.0 * value_white, 0);
        gradient.setColorAt(0, QColor(0, 0, 0));
        // The middle stop stays off 0 and 1, where setColorAt would replace the black or the white
        // stop. Pad spread fills the bar with plain black left of the black point and plain white
        // right of the white point.
        gradient.setColorAt(std::clamp(static_cast<qreal>(value_midrange), 0.0001, 0.9999), QColor(128, 128, 128));
        gradient.setColorAt(1, QColor(255, 255, 255));
        gradient.setSpread(QGradient::PadSpread);
        painter.setPen(QPen(QColor(23, 23, 23), 1));
        painter.setBrush(gradient);
        const QRectF bar(QPointF(9, 96), QPointF(368, 105));
        painter.drawRect(bar);
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(QRectF(QPointF(8, 96), QPointF(369, 105)));
        painter.drawRect(bar);
    }
    QGraphicsView::paintEvent(event);
}

} // namespace olv
