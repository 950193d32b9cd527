#pragma once

#include <QColor>
#include <QObject>
#include <QPixmap>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QWidget>

class QEvent;
class QImage;
class QPaintEvent;

namespace olv {

class colorpicker_details;

// Picks a colour with the mouse from anything shown in the application's own
// windows. While a pick runs, the widget given to the constructor grabs the
// mouse (cross cursor) and the keyboard; every mouse movement samples an odd
// square of pixels under the cursor, averages it and reports it (hovering),
// and with show_overlay(true) a magnifier follows the cursor. A mouse-button
// release, Return or Enter ends the pick with the colour (picked), Escape
// without one (cancelled). GUI thread only.
class colorpicker : public QObject
{
    Q_OBJECT

public:
    // The widget becomes the picker's parent and grabs input while picking.
    explicit colorpicker(QWidget* widget);
    ~colorpicker() override;

    colorpicker(const colorpicker&) = delete;
    colorpicker& operator=(const colorpicker&) = delete;

    // Starts a pick sampling a square of `size` pixels (below 2: one pixel;
    // an even size is raised to the next odd one). Calling it while picking
    // sets the pick up again without ending it.
    void pick(int size);
    void pick();

    // Whether later samples show the magnifier; starts or stops nothing.
    void show_overlay(bool show);

    // Ends a running pick without any signal.
    void abort_picking();

    bool is_picking() const;

    colorpicker_details& details() { return *details_; }
    const colorpicker_details& details() const { return *details_; }

signals:
    void hovering(QColor color);
    void picked(QColor color);
    void cancelled();

private:
    colorpicker_details* details_;
};

// Forwards the picking widget's events to the picker during a pick.
class colorpicking_event_filter : public QObject
{
public:
    explicit colorpicking_event_filter(colorpicker_details* details);

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    colorpicker_details* details_;
};

// The magnifier: a frameless, translucent tool window that mouse events pass
// through, showing the sampled pixels enlarged with a grid between them
// inside a ring of the averaged colour.
class colorpicking_overlay : public QWidget
{
    Q_OBJECT

public:
    colorpicking_overlay();

    // Moves the window to the global point.
    void set_position(const QPoint& point);

    // Shows `pixmap` enlarged in a ring of `colour`; the window's side
    // becomes pixmap width x zoom + 2 x border.
    void set_data(const QPixmap& pixmap, const QColor& colour);

    const QPixmap& pixmap() const { return pixmap_; }
    const QColor& colour() const { return colour_; }
    int side() const { return size_; }
    int pixels() const { return pixels_; }
    int border() const { return border_; }
    int zoom() const { return zoom_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPixmap pixmap_;
    QColor colour_;
    int size_ = 75;
    int pixels_ = 5;
    int border_ = 10;
    int zoom_ = 11;
};

// The picker's state and its start, sampling and end.
class colorpicker_details : public QObject
{
    Q_OBJECT

public:
    colorpicker_details(colorpicker* owner, QWidget* widget);
    // Ends a running pick (the widget gives back the mouse and keyboard), then
    // deletes the event filter and schedules the magnifier for deletion.
    ~colorpicker_details() override;

    colorpicker_details(const colorpicker_details&) = delete;
    colorpicker_details& operator=(const colorpicker_details&) = delete;

    // `size` is at least 1 here; an even size is raised by one with a warning.
    void start_pick(const int size);

    // Samples the square under the global point: sets `colour`, moves and
    // fills the magnifier and emits hovering. Does nothing when none of the
    // application's windows lies under the point.
    void sample(const QPoint& global);

    // Ends the pick without any signal; the colour keeps its last value.
    void end_pick();

    // The event filter's work: true when the event is filtered out.
    bool filter_event(QEvent* event);

    // The square of side `size` centred on `point` (top-left at point -
    // size / 2), moved on each axis separately to lie inside a window of
    // `window` size: first so that its left (top) edge is not before the
    // window's, then so that its right (bottom) edge is not past it.
    static QRect sample_square(const QSize& window, const QPoint& point, int size);

    // The mean red, green and blue of the image (each sum divided by the
    // pixel count with integer division), alpha 255; invalid for an empty
    // image.
    static QColor average_colour(const QImage& image);

    // Where the magnifier's top-left corner goes in window coordinates: 10
    // pixels right of and below the point, or left of (above) the point when
    // it would extend past the window's right (bottom) edge.
    static QPoint overlay_position(const QSize& window, const QPoint& point, const QSize& overlay);

    colorpicker* const owner;
    const QPointer<QWidget> widget;
    QColor colour;
    bool picking = false;
    colorpicking_event_filter* event_filter = nullptr;
    int pick_size = 1;
    bool show_overlay = false;
    QPointer<colorpicking_overlay> overlay;
};

} // namespace olv
