#pragma once

// The levels editor: a fixed-size graphics view that draws a 256-bin
// histogram over a dark track and lets the user set a black point, a white
// point and optionally a middle point by dragging ball-shaped knots along a
// scale from 0 to 1.
//
// Geometry (view 381 pixels wide, scene rectangle = the view's rectangle):
//   knot track x from 10 to 368 (view width - knot_margin); a value v sits at
//     x = 10 + 358 v, a knot at x has the value max(0, x - 10) / 358; knots
//     stand at y = 0;
//   midrange track: the midrange knot for the fraction m stands at
//     x = 9 + 359 (value_black + m (value_white - value_black)), held between
//     the two knots, at y = 107.
// Black and white are roles: the knot further left is the black one (the
// first knot when both stand at the same x). A drag may carry one knot past
// the other; the roles and the values follow.
//
// value_white and value_black are recomputed at every paint and by
// set_value_white / set_value_black; when both come out equal they are moved
// apart to value + 0.0001 and value - 0.0001. value_white_manual and
// value_black_manual come from their setters and, at every paint, from the
// knots' manual markers, which follow a knot only while its change notifier
// is set.
//
// Notifiers: the knots' change notifiers and the midrange notifier run from
// the event loop 1 ms after the position change that posted them (each
// single-shot timer has this view as its context object, so pending calls
// are dropped with the view); the change-finished notifier (after a knot's
// release) and the right-click reset of the midrange knot call theirs at once.
// The editor's own moves run with the notifiers suspended. Suspension does
// not nest: disable_notifier keeps copies and clears the knots' notifiers
// (nothing when the first knot holds no change notifier); enable_notifier
// hands the kept copies back (nothing when none were ever kept; the copies
// stay, so a notifier set while suspended is replaced at the resume).
//
// GUI thread only.

#include "olv/widgets/color_histogram.h"

#include <QGraphicsItem>
#include <QGraphicsView>
#include <QImage>
#include <QPointF>
#include <QRectF>

#include <functional>

class QGraphicsSceneMouseEvent;
class QPaintEvent;
class QPainter;
class QStyleOptionGraphicsItem;

namespace olv {

class black_white_point_optimizer;

// A black or white knot.
class black_white_point_optimizer_knot : public QGraphicsItem
{
public:
    explicit black_white_point_optimizer_knot(black_white_point_optimizer* owner);
    ~black_white_point_optimizer_knot() override;

    QRectF boundingRect() const override;
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

    // ":/gui/ball.png".
    QImage image;
    // (-image width / 2, 0, image width, 103).
    QRectF bounding_rect;
    // The knot's manual marker: (x, 0).
    QPointF manual_position;
    std::function<void()> change_notifier;
    std::function<void()> change_finished_notifier;
    black_white_point_optimizer* editor;

protected:
    void mousePressEvent(QGraphicsSceneMouseEvent* event) override;
    void mouseMoveEvent(QGraphicsSceneMouseEvent* event) override;
    void mouseReleaseEvent(QGraphicsSceneMouseEvent* event) override;
    QVariant itemChange(GraphicsItemChange change, const QVariant& value) override;
};

// The middle-point knot, hanging under the gradient bar.
class black_white_point_optimizer_midrange : public QGraphicsItem
{
public:
    black_white_point_optimizer_midrange(black_white_point_optimizer* owner, black_white_point_optimizer_knot* first,
        black_white_point_optimizer_knot* second);
    ~black_white_point_optimizer_midrange() override;

    QRectF boundingRect() const override;
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

    // Moves the knot to (x, 107). Counts as a position change even when the
    // knot stands there already (the midrange notifier is posted then too).
    void place(qreal x);

    QImage image;
    QRectF bounding_rect;
    std::function<void()> change_notifier;
    black_white_point_optimizer* editor;
    black_white_point_optimizer_knot* first_knot;
    black_white_point_optimizer_knot* second_knot;

protected:
    void mousePressEvent(QGraphicsSceneMouseEvent* event) override;
    QVariant itemChange(GraphicsItemChange change, const QVariant& value) override;
};

class black_white_point_optimizer : public QGraphicsView
{
    Q_OBJECT

public:
    // Fixed size 381 x 122 with the middle point, 381 x 105 without.
    explicit black_white_point_optimizer(bool with_midrange);
    ~black_white_point_optimizer() override;

    // Moves the white (black) knot to x = 10 + 358 v, held inside the track,
    // then recomputes value_white and value_black. An ordinary position
    // change: with the notifiers active the knot's marker moves and a change
    // notification is posted.
    void set_value_white(float v);
    void set_value_black(float v);
    // The manual value and the white (black) knot's manual marker.
    void set_value_white_manual(float v);
    void set_value_black_manual(float v);
    // value_midrange = m, nothing else.
    void set_value_midrange(float m);
    // Places the midrange knot from value_midrange (clamped to [0, 1]) with
    // the notifiers suspended.
    void update_value_midrange_by_value();
    // Takes value_midrange from the midrange knot's position and places the
    // knot for it, notifiers active.
    void update_value_midrange_by_pos();
    // Knots to the ends of the track, midrange knot re-placed; notifiers
    // suspended meanwhile.
    void reset_knots();

    void set_change_notifier(const std::function<void()>& notifier);
    void set_change_finished_notifier(const std::function<void()>& notifier);
    // Nothing without a midrange knot.
    void set_change_notifier_midrange(const std::function<void()>& notifier);

    void disable_notifier();
    void enable_notifier();

    // The knots by role (the first knot is black when both stand at one x).
    black_white_point_optimizer_knot* black_knot() const;
    black_white_point_optimizer_knot* white_knot() const;

    float value_white = 1.0f;
    float value_black = 0.0f;
    float value_white_manual = 1.0f;
    float value_black_manual = 0.0f;
    float value_midrange = 0.5f;

    // The notifiers kept while suspended.
    std::function<void()> kept_change_notifier;
    std::function<void()> kept_change_finished_notifier;
    std::function<void()> kept_change_notifier_midrange;

    // Owned by the scene; midrange_knot is null without a middle point.
    black_white_point_optimizer_knot* first_knot = nullptr;
    black_white_point_optimizer_knot* second_knot = nullptr;
    black_white_point_optimizer_midrange* midrange_knot = nullptr;

    // Filled by its owner, drawn by the editor.
    color_histogram histogram;

    int knot_margin = 13;
    // ":/gui/background_histogram_b_w.png".
    QImage background;

    // The midrange re-placement that follows a knot's drag: value_midrange
    // clamped, the knot placed for it between the current value_black and
    // value_white with the notifiers suspended, then repainted. Nothing
    // without a midrange knot.
    void replace_midrange();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // value_white and value_black from the knots' positions.
    void recompute_values();
    // value_white_manual and value_black_manual from the knots' markers.
    void recompute_manual_values();
    // The midrange knot's x for value_midrange between value_black and
    // value_white.
    qreal midrange_x() const;
    void place_midrange_suspended();
};

} // namespace olv
