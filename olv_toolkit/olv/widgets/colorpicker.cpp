/*
 * Runs a colour pick driven by events: starting one installs an event filter on the picking
 * widget, grabs mouse and keyboard there and takes a first sample at the cursor. The filter then
 * turns each mouse move into a sample, which renders a square of the window under the cursor,
 * stores its average colour and emits hovering. A button release, Return, Enter or Escape emits
 * the closing signal and gives the grabs back. Slots may delete the picker during a signal, so a
 * QPointer to the state object is checked before its members are used again.
 */
#include "olv/widgets/colorpicker.h"

#include <QApplication>
#include <QCursor>
#include <QEvent>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPen>
#include <QtGlobal>

#include <cstdint>

namespace olv {

namespace {

const char* const sig_start_pick = "void olv::colorpicker_details::start_pick(const int)";

} // namespace

// ---------------------------------------------------------------- colorpicker

colorpicker::colorpicker(QWidget* widget) : QObject(widget), details_(new colorpicker_details(this, widget)) {}

colorpicker::~colorpicker()
{
    // The state object is created without a QObject parent, so nothing else deletes it.
    delete details_;
}

void colorpicker::pick(int size)
{
    details_->start_pick(size < 2 ? 1 : size);
}

void colorpicker::pick()
{
    pick(1);
}

void colorpicker::show_overlay(bool show)
{
    details_->show_overlay = show;
}

void colorpicker::abort_picking()
{
    details_->end_pick();
}

bool colorpicker::is_picking() const
{
    return details_->picking;
}

// --------------------------------------------------- colorpicking_event_filter

colorpicking_event_filter::colorpicking_event_filter(colorpicker_details* details) : details_(details) {}

bool colorpicking_event_filter::eventFilter(QObject*, QEvent* event)
{
    // The watched object can be ignored because start_pick installs this filter on the picking
    // widget alone.
    return details_->filter_event(event);
}

// -------------------------------------------------------- colorpicking_overlay

colorpicking_overlay::colorpicking_overlay() : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint)
{
    // Without the translucent background the window corners outside the rounded plate would be
    // filled in.
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // A magnifier still on screen must not count as an open window when Qt decides whether the
    // application quits.
    setAttribute(Qt::WA_QuitOnClose, false);
    setObjectName(QStringLiteral("colorpicking_overlay"));
    setFixedSize(size_, size_);
}

void colorpicking_overlay::set_position(const QPoint& point)
{
    move(point);
}

void colorpicking_overlay::set_data(const QPixmap& pixmap, const QColor& colour)
{
    pixmap_ = pixmap;
    colour_ = colour;
    pixels_ = pixmap.width();
    // Five sampled pixels give 5 * 11 + 2 * 10 = 75, the side the window starts with; seven give
    // 97.
    const int side = pixels_ * zoom_ + 2 * border_;
    if (side != size_) {
        size_ = side;
        setFixedSize(size_, size_);
    }
    update();
}

void colorpicking_overlay::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);

    // The black plate.
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::black);
    painter.drawRoundedRect(QRect(0, 0, size_ - 1, size_ - 1), border_, border_);

    // The ring of the averaged colour.
    painter.setPen(QPen(colour_, 5));
    painter.setBrush(Qt::NoBrush);
    // The ring runs along the middle of the border: with border 10 its line lies 5 pixels in, and
    // the 5 pixel pen stays clear of the blocks that start at 10.
    painter.drawRoundedRect(QRect(border_ / 2, border_ / 2, size_ - border_ - 1, size_ - border_ - 1), border_ / 2,
                            border_ / 2);

    // The sampled pixels, each a zoom x zoom block.
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter.drawPixmap(QRect(border_, border_, zoom_ * pixels_, zoom_ * pixels_), pixmap_);

    // The grid between the blocks, closed on the right and at the bottom.
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(QPen(Qt::black, 1));
    const int end = border_ + zoom_ * pixels_ - 1;
    for (int i = 0; i < pixels_; ++i) {
        // Each line covers the last pixel column or row of its block. With five pixels c runs 20,
        // 31, 42, 53, 64, and 64 equals end, so the final pair closes the grid.
        const int c = border_ + zoom_ * (i + 1) - 1;
        painter.drawLine(c, border_, c, end);
        painter.drawLine(border_, c, end, c);
    }
}

// --------------------------------------------------------- colorpicker_details

colorpicker_details::colorpicker_details(colorpicker* owner_, QWidget* widget_) : owner(owner_), widget(widget_) {}

colorpicker_details::~colorpicker_details()
{
    // The grabs are released only if this widget still holds them, since another widget may have
    // taken over the mouse or keyboard in the meantime.
    if (widget) {
        if (event_filter != nullptr) {
            widget->removeEventFilter(event_filter);
        }
        // A picker destroyed during a pick must not leave the application
        // without mouse and keyboard. (When the widget itself is being
        // destroyed, it has given them back already.)
        if (picking && QWidget::mouseGrabber() == widget) {
            widget->releaseMouse();
        }
        if (picking && QWidget::keyboardGrabber() == widget) {
            widget->releaseKeyboard();
        }
    }
    picking = false;
    delete event_filter;
    if (overlay) {
        overlay->hide();
        // The magnifier has no parent widget, so it has to be scheduled for deletion here.
        overlay->deleteLater();
    }
}

void colorpicker_details::start_pick(const int size)
{
    if (event_filter == nullptr) {
        event_filter = new colorpicking_event_filter(this);
    }
    pick_size = size;
    if (size % 2 == 0) {
        pick_size = size + 1;
        qWarning("%s: Pick size %d is even. Increasing to %d to make it odd.", sig_start_pick, size, pick_size);
    }
    if (widget) {
        // Installing the same filter again only moves it to the front in Qt, so a repeated start
        // does not make events arrive twice.
        widget->installEventFilter(event_filter);
        widget->grabMouse(Qt::CrossCursor);
        widget->grabKeyboard();
        // Without tracking, Qt reports mouse moves only while a button is held down.
        widget->setMouseTracking(true);
    }
    const QPointer<colorpicker_details> alive(this);
    // This first sample reports a colour before the mouse has moved. The picking flag is set after
    // it, so is_picking() does not yet turn true in that first hovering slot.
    sample(QCursor::pos());
    if (alive) {
        picking = true;
    }
}

// With size 5 and a window 100 wide, x = 1 gives -1, moved to 0, and x = 99 gives 97, moved back
// to 95. The far edge is tested last, so a window narrower than the square yields a negative
// start: width 3 gives -2.
QRect colorpicker_details::sample_square(const QSize& window, const QPoint& point, int size)
{
    const auto place = [size](int centre, int extent) {
        int first = centre - size / 2;
        if (first < 0) {
            first = 0;
        }
        if (first + size > extent) {
            first = extent - size;
        }
        return first;
    };
    return QRect(place(point.x(), window.width()), place(point.y(), window.height()), size, size);
}

QColor colorpicker_details::average_colour(const QImage& image)
{
    const std::int64_t count = static_cast<std::int64_t>(image.width()) * image.height();
    if (count <= 0) {
        return QColor();
    }
    std::int64_t red = 0;
    std::int64_t green = 0;
    std::int64_t blue = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            red += qRed(p);
            green += qGreen(p);
            blue += qBlue(p);
        }
    }
    // The division drops the fraction: two pixels with red 255 and 0 average to 127.
    return QColor(static_cast<int>(red / count), static_cast<int>(green / count), static_cast<int>(blue / count), 255);
}

// With a window 800 wide and a magnifier 75 wide, x = 715 still fits exactly (715 + 75 + 10 = 800)
// and gives 725, while x = 720 flips to 645. A flipped magnifier ends right beside the point
// without the 10 pixel gap, and each axis flips on its own.
QPoint colorpicker_details::overlay_position(const QSize& window, const QPoint& point, const QSize& overlay)
{
    QPoint at = point + QPoint(10, 10);
    if (point.x() + overlay.width() + 10 > window.width()) {
        at.setX(point.x() - overlay.width());
    }
    if (point.y() + overlay.height() + 10 > window.height()) {
        at.setY(point.y() - overlay.height());
    }
    return at;
}

void colorpicker_details::sample(const QPoint& global)
{
    QWidget* window = QApplication::topLevelAt(global);
    if (window == nullptr) {
        return;
    }
    // The magnifier can itself be the window found under the cursor. Sampling it would pick from
    // the enlarged copy, so another top-level window containing the point is looked up instead.
    if (window == overlay) {
        window = nullptr;
        for (QWidget* candidate : QApplication::topLevelWidgets()) {
            if (candidate != overlay && candidate->rect().contains(candidate->mapFromGlobal(global))) {
                window = candidate;
                break;
            }
        }
        if (window == nullptr) {
            return;
        }
    }

    const QPoint point = window->mapFromGlobal(global);
    // The window renders itself into the pixmap, so the separate magnifier window does not appear
    // in the sample.
    const QPixmap pixmap = window->grab(sample_square(window->size(), point, pick_size));
    const QColor average = average_colour(pixmap.toImage());
    if (!average.isValid()) {
        return;
    }
    colour = average;

    if (show_overlay && pick_size > 1) {
        if (!overlay) {
            overlay = new colorpicking_overlay;
        }
        const QPoint at = overlay_position(window->size(), point, overlay->size());
        overlay->set_position(window->mapToGlobal(at));
        overlay->show();
        overlay->set_data(pixmap, colour);
    } else if (overlay) {
        overlay->hide();
    }

    // Emitting comes last because a slot may delete this object; no member is touched afterwards.
    emit owner->hovering(colour);
}

void colorpicker_details::end_pick()
{
    if (widget) {
        widget->removeEventFilter(event_filter);
        widget->releaseMouse();
        widget->releaseKeyboard();
        widget->setMouseTracking(false);
    }
    picking = false;
    // The magnifier is only hidden, so the next pick can reuse it.
    if (overlay) {
        overlay->hide();
    }
}

bool colorpicker_details::filter_event(QEvent* event)
{
    // A slot connected to the signals may delete the picker.
    const QPointer<colorpicker_details> alive(this);
    switch (event->type()) {
    case QEvent::MouseMove:
        sample(static_cast<QMouseEvent*>(event)->screenPos().toPoint());
        return true;
    case QEvent::MouseButtonRelease:
        sample(static_cast<QMouseEvent*>(event)->screenPos().toPoint());
        if (alive) {
            // The pick is still running while picked is emitted, so the grabs are in place during
            // the slot. If the sample found no window, the colour sent is the one from the last
            // successful sample.
            emit owner->picked(colour);
        }
        if (alive) {
            end_pick();
        }
        return true;
    case QEvent::KeyPress: {
        const int key = static_cast<QKeyEvent*>(event)->key();
        // Every key press is consumed during a pick, including keys that have no meaning here.
        event->accept();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            sample(QCursor::pos());
            if (alive) {
                emit owner->picked(colour);
            }
            if (alive) {
                end_pick();
            }
        } else if (key == Qt::Key_Escape) {
            emit owner->cancelled();
            if (alive) {
                end_pick();
            }
        }
        return true;
    }
    case QEvent::ShortcutOverride:
        // Accepting the override makes Qt deliver the key as an ordinary KeyPress instead of
        // triggering a shortcut, so Escape and Return reach the case above.
        event->accept();
        return false;
    default:
        return false;
    }
}

} // namespace olv
