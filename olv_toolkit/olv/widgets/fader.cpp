/*
 * Stores user values as integer QSlider positions, draws them and reports changes through
 * callbacks. set_value() moves the slider and reports at once, while a mouse drag moves it inside
 * QSlider and is noticed at the next paint, when finish_paint() compares the position with
 * last_value. That shared field keeps one move from being reported by both paths, so a new
 * paintEvent() has to end with finish_paint(), after its painter is gone. The sprite subclasses
 * supply a sheet and its frame layout to paint_frame(); the round fader uses its sheet as a knob
 * image and draws the rest itself.
 */
#include "olv/widgets/fader.h"

#include "olv/core/exception.h"
#include "olv/widgets/qt_layout.h"
#include "olv/widgets/qt_property.h"

#include <QFont>
#include <QFontMetrics>
#include <QHash>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <string>

namespace olv {

namespace {

// A widget's style sheet also styles its tool tip, so the horizontal sprite faders append this to
// their own rules.
const char* const tool_tip_style = "QToolTip{border:1px solid rgb(99,99,99);background-image:none;"
                                   "background-color:rgb(47,47,47);}";

// Each size is both the widget's size and the size of the rectangle cut from the sheet, so a
// change must fit the frames in the image.
const QSize small_size(81, 12);
const QSize medium_size(185, 22);
const QSize normal_size(230, 22);
const QSize vertical_size(22, 230);

// Inserts nothing or "no_", which selects for example fader_normal_center_mark.png or
// fader_normal_no_center_mark.png.
QString centre_mark_path(const char* pattern, bool centre_mark)
{
    return QString::fromLatin1(pattern).arg(centre_mark ? QString() : QStringLiteral("no_"));
}

// A window holds many faders of few kinds: each sprite sheet is decoded once
// per process and shared (QImage shares its pixels until one is written). A
// sheet that cannot be loaded is not kept, so a later fader tries again.
// Faders are widgets, made on the GUI thread only.
QImage load_sheet(const QString& path)
{
    static QHash<QString, QImage> sheets;
    const auto found = sheets.constFind(path);
    if (found != sheets.constEnd()) {
        return *found;
    }
    QImage image(path);
    if (!image.isNull()) {
        sheets.insert(path, image);
    }
    return image;
}

std::string describe_bounds(double minimum, double maximum)
{
    return std::to_string(minimum) + " .. " + std::to_string(maximum);
}

} // namespace

// ---------------------------------------------------------------- fader

fader::fader(double minimum, double maximum, double value, bool log10_scale, const QString& sheet_path)
    : sheet(load_sheet(sheet_path))
    , default_value(value)
    , last_value(static_cast<int32_t>(value))
    , log_scale(log10_scale)
{
    // log10 of 0 or less has no integer position.
    if (log_scale && !(minimum > 0.0 && maximum > 0.0)) {
        throw olv::exception("a logarithmic fader needs bounds above 0, not " + describe_bounds(minimum, maximum));
    }
    // A NaN or infinite bound must not reach to_position(), where the cast to an integer would be
    // undefined.
    if (!std::isfinite(minimum) || !std::isfinite(maximum)) {
        throw olv::exception("a fader needs finite bounds, not " + describe_bounds(minimum, maximum));
    }
    setFocusPolicy(Qt::NoFocus);
    setOrientation(Qt::Horizontal);
    // The range comes before the value because set_value() checks against it. A logarithmic 0.1 ..
    // 10 becomes -100000 .. 100000.
    setRange(to_position(minimum), to_position(maximum));
    set_value(static_cast<float>(value), true);
}

fader::fader(double minimum, double maximum, double value, bool log10_scale, const QString& sheet_path,
             const QString& disabled_sheet_path)
    : fader(minimum, maximum, value, log10_scale, sheet_path)
{
    sheet_disabled = load_sheet(disabled_sheet_path);
}

int32_t fader::to_position(double value) const
{
    // The cast cuts toward zero. Logarithmic 2 becomes 30102, which current_value() turns back
    // into about 1.99995; linear 3.7 becomes 3.
    return static_cast<int32_t>(log_scale ? std::log10(value) * 100000.0 : value);
}

float fader::current_value() const
{
    return log_scale ? static_cast<float>(std::pow(10.0, value() / 100000.0)) : static_cast<float>(value());
}

int fader::frame_index() const
{
    if (maximum() <= minimum()) {
        return 0;
    }
    const float share = static_cast<float>(value() - minimum()) / static_cast<float>(maximum() - minimum());
    // The fraction is dropped: on 0 .. 100, position 50 gives frame 60 and position 99 gives frame
    // 118.
    return static_cast<int>(share * 120.0f);
}

void fader::set_value(float v, bool notify)
{
    if (!std::isfinite(v)) {
        return;
    }
    if (log_scale) {
        if (v < std::pow(10.0, minimum() / 100000.0) || v > std::pow(10.0, maximum() / 100000.0)) {
            return;
        }
        // Compared as positions: comparing rounded values would take every
        // value from 0.5 to 1.5 on a 0.1 .. 10 fader for the current 1.0.
        const auto position = static_cast<int32_t>(static_cast<double>(std::log10(v)) * 100000.0);
        if (position == value()) {
            return;
        }
        setValue(position);
        if (notify && on_change) {
            on_change(v);
        }
        // Marks the move as handled, so the next paint does not report it again and a call without
        // notify stays silent. Read after on_change, since the callback may itself have moved the
        // fader.
        last_value = value();
        return;
    }
    if (static_cast<double>(value()) == std::trunc(static_cast<double>(v))) {
        return;
    }
    const float clamped = v < static_cast<float>(minimum()) ? static_cast<float>(minimum())
                                                             : std::min(v, static_cast<float>(maximum()));
    // The position loses the fraction but the callback keeps it: 5.7 on 0 .. 10 moves to 5, and
    // on_change gets 5.7.
    setValue(static_cast<int>(clamped));
    if (notify && on_change) {
        on_change(clamped);
    }
    last_value = value();
}

void fader::mousePressEvent(QMouseEvent* event)
{
    // The base class goes first, so on_press gets the position after the press has taken effect.
    QSlider::mousePressEvent(event);
    if (on_press) {
        on_press(current_value());
    }
}

void fader::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && on_left_release) {
        on_left_release(current_value());
    }
    if (event->button() == Qt::RightButton) {
        if (on_right_release) {
            on_right_release();
        } else {
            // set_value() reports the default itself and the on_change call below follows for each
            // button, so a restoring click can call on_change twice.
            set_value(static_cast<float>(default_value), true);
        }
    }
    if (on_change) {
        on_change(current_value());
    }
    if (on_after_release) {
        // Fires from the event loop, after the base class has finished the release. The timer is
        // dropped if the fader is destroyed first, and the callback is tested again because it may
        // have been cleared meanwhile.
        QTimer::singleShot(0, this, [this] {
            if (on_after_release) {
                on_after_release(current_value());
            }
        });
    }
    // Emitted after the release of any button, not just at the end of a handle drag.
    emit sliderReleased();
    QSlider::mouseReleaseEvent(event);
}

// An accepted wheel event is not passed on, so a scroll area around the fader does not scroll
// either.
void fader::wheelEvent(QWheelEvent*) {}

void fader::keyPressEvent(QKeyEvent*) {}

void fader::keyReleaseEvent(QKeyEvent*) {}

void fader::begin_paint(QPainter& painter, int& x, int& y)
{
    painter.setRenderHint(QPainter::Antialiasing);
    if (paint_hook) {
        paint_hook(painter, x, y);
    }
}

// The inner block ends the painter before finish_paint() runs. Opacity is set after begin_paint(),
// so what paint_hook draws on a disabled fader is not dimmed.
void fader::paint_frame(const QImage& image, QPoint first, QPoint pitch, QSize size, bool dim)
{
    {
        QPainter painter(this);
        int x = 0;
        int y = 0;
        begin_paint(painter, x, y);
        if (dim) {
            painter.setOpacity(0.5);
        }
        if (!image.isNull()) {
            // With first (8, 9) and pitch (0, 40), frame 60 is cut from (8, 2409).
            painter.drawImage(QRect(QPoint(x, y), size), image, QRect(first + pitch * frame_index(), size));
        }
    }
    finish_paint();
}

void fader::finish_paint()
{
    // The timer keeps on_change out of the paint event, where a callback could disturb the
    // drawing. Moves between two paints are merged into one call that passes the value current
    // when it fires.
    if (on_change && last_value != value()) {
        QTimer::singleShot(0, this, [this] {
            if (on_change) {
                on_change(current_value());
            }
        });
    }
    // Updated without a callback too, so an on_change attached later is not told of moves already
    // painted.
    last_value = value();
}

// ---------------------------------------------------------------- sprite faders

fader_small::fader_small(double minimum, double maximum, double value, bool log10_scale)
    : fader(minimum, maximum, value, log10_scale, QStringLiteral(":/gui/fader/fader_small.png"),
            QStringLiteral(":/gui/fader/fader_small_disabled.png"))
{
    setFixedSize(small_size);
    setStyleSheet(QStringLiteral("QSlider{border: none;} ") + QString::fromLatin1(tool_tip_style));
}

QSize fader_small::sizeHint() const
{
    return small_size;
}

void fader_small::paintEvent(QPaintEvent*)
{
    paint_frame(isEnabled() ? sheet : sheet_disabled, QPoint(2, 10), QPoint(0, 32), small_size, false);
}

fader_medium::fader_medium(double minimum, double maximum, double value, bool log10_scale)
    : fader(minimum, maximum, value, log10_scale, QStringLiteral(":/gui/fader/fader_medium_no_center_mark.png"))
{
    setFixedSize(medium_size);
    // paintEvent() does not draw these parts, but the style still uses their sizes to decide where
    // a press grabs the handle and how far a drag moves it.
    setStyleSheet(QStringLiteral("QSlider::groove:horizontal{height:14px;background:rgba(255,255,255,64);"
                                 "margin: 2px 0;}QSlider::handle:horizontal{background:rgba(127,127,127,127);"
                                 "width:28px;margin:-2px 0;}")
                  + QString::fromLatin1(tool_tip_style));
}

QSize fader_medium::sizeHint() const
{
    return medium_size;
}

void fader_medium::paintEvent(QPaintEvent*)
{
    paint_frame(sheet, QPoint(8, 9), QPoint(0, 40), medium_size, !isEnabled());
}

fader_normal::fader_normal(double minimum, double maximum, double value, bool log10_scale, bool centre_mark)
    : fader(minimum, maximum, value, log10_scale, centre_mark_path(":/gui/fader/fader_normal_%1center_mark.png",
                                                                   centre_mark))
{
    setStyleSheet(QStringLiteral("QSlider::groove:horizontal{height: 14px; background: rgba(255,255,255,64); "
                                 "margin: 2px 0;}QSlider::handle:horizontal{background: rgba(127,127,127,127); "
                                 "width: 35px; margin: -2px 0;}")
                  + QString::fromLatin1(tool_tip_style));
    setFixedSize(normal_size);
}

QSize fader_normal::sizeHint() const
{
    return normal_size;
}

void fader_normal::paintEvent(QPaintEvent*)
{
    paint_frame(sheet, QPoint(10, 9), QPoint(0, 40), normal_size, !isEnabled());
}

fader_normal_vertical::fader_normal_vertical(double minimum, double maximum, double value, bool log10_scale,
                                             bool centre_mark)
    : fader(minimum, maximum, value, log10_scale,
            centre_mark_path(":/gui/fader/fader_normal_%1center_mark_vertical.png", centre_mark))
{
    // Has to follow the base constructor, which sets the horizontal orientation.
    setOrientation(Qt::Vertical);
    setFixedSize(vertical_size);
    setStyleSheet(QStringLiteral("QSlider::groove:vertical{ width:14px;background:rgba(255,255,255, 64);"
                                 "margin:  0px   2px 0px   0px;}QSlider::handle:vertical{height:35px;"
                                 "background:rgba(127,127,127,127);margin:  0px  -2px 0px   0px;}"));
}

void fader_normal_vertical::paintEvent(QPaintEvent*)
{
    // Here the pitch runs along x: frame 60 starts at (2409, 10).
    paint_frame(sheet, QPoint(9, 10), QPoint(40, 0), vertical_size, !isEnabled());
}

// ---------------------------------------------------------------- vertical fader with texts

fader_normal_vertical_texts::fader_normal_vertical_texts(double minimum, double maximum, double value,
                                                         bool log10_scale, bool centre_mark,
                                                         const QString& top_text, const QString& bottom_text)
    : slider(new fader_normal_vertical(minimum, maximum, value, log10_scale, centre_mark))
{
    namespace property = olv::qt::property;
    // The slider takes 230 and each text 20, so one text gives 250 and none gives 230.
    setFixedSize(22, 270 - (top_text.isEmpty() ? 20 : 0) - (bottom_text.isEmpty() ? 20 : 0));
    auto* grid = new olv::qt::layout(this, 1, false);
    const auto add_text = [grid](const QString& text) {
        if (text.isEmpty()) {
            return;
        }
        auto* label = new QLabel(text);
        label->setAlignment(Qt::AlignHCenter | Qt::AlignBottom);
        grid->add(label, property::row_height(20));
    };
    add_text(top_text);
    grid->add(slider);
    add_text(bottom_text);
}

// ---------------------------------------------------------------- round long fader

fader_long_round::fader_long_round(double minimum, double maximum, double value, bool log10_scale,
                                   const QString& knob_path)
    : fader(minimum, maximum, value, log10_scale, knob_path)
    , map_start(minimum)
    , map_middle(log10_scale ? std::sqrt(minimum * maximum) : (minimum + maximum) / 2.0)
    , map_end(maximum)
{
}

QSize fader_long_round::sizeHint() const
{
    // No fixed size is set for this fader, so the layout relies on this hint. caption is a plain
    // member: changing it after layout needs an updateGeometry() call to make the new height
    // count.
    return QSize(230, caption.isEmpty() ? 20 : 36);
}

double fader_long_round::fraction() const
{
    return maximum() <= minimum() ? 0.0 : static_cast<double>(value() - minimum()) / (maximum() - minimum());
}

double fader_long_round::displayed_value() const
{
    if (mapping) {
        return mapping(current_value());
    }
    // Both halves are linear in the position, even on a logarithmic scale. For 0.1 .. 10 the
    // default middle is sqrt(0.1 * 10) = 1, so position 50000 has t = 0.75 and shows 1 + 9 * 0.5 =
    // 5.5, while current_value() is about 3.16.
    const double t = fraction();
    return t <= 0.5 ? map_start + (map_middle - map_start) * t * 2.0
                    : map_middle + (map_end - map_middle) * (t - 0.5) * 2.0;
}

QString fader_long_round::caption_text() const
{
    const QString number = QString::number(displayed_value(), 'f', precision);
    // With the number 3.0, "Gain %1 dB" gives "Gain 3.0 dB" and "Gain" gives "Gain: 3.0".
    // paintEvent() builds the same text in separately coloured pieces, so the two must change
    // together.
    if (caption.contains(QStringLiteral("%1"))) {
        return caption.arg(number);
    }
    return caption + QStringLiteral(": ") + number;
}

void fader_long_round::paintEvent(QPaintEvent*)
{
    {
        QPainter painter(this);
        int x = 0;
        int y = 0;
        begin_paint(painter, x, y);
        if (!isEnabled()) {
            painter.setOpacity(0.5);
        }
        int top = y;
        if (!caption.isEmpty()) {
            QFont font = painter.font();
            font.setPixelSize(12);
            font.setWeight(75);
            painter.setFont(font);
            const QString number = QString::number(displayed_value(), 'f', precision);
            painter.setPen(caption_colour);
            if (caption.contains(QStringLiteral("%1"))) {
                painter.drawText(QPoint(x, top + 12), caption.arg(number));
            } else {
                const QString head = caption + QStringLiteral(": ");
                painter.drawText(QPoint(x, top + 12), head);
                painter.setPen(value_colour);
                painter.drawText(QPoint(x + QFontMetrics(font).horizontalAdvance(head), top + 12), number);
            }
            // Moves groove, mark and knob below the caption by the same 16 px that sizeHint()
            // adds.
            top += 16;
        }
        const int knob_width = sheet.isNull() ? 0 : sheet.width();
        // Shortened by the knob's width so that the knob stays inside the widget: at width 230, x
        // 0 and a 20 px knob, its centre runs from 10 to 220.
        const double travel = std::max(0, width() - x - knob_width);
        const double left = x + knob_width / 2.0;
        // The centre line lies at top + 10, where the knob and the default mark are centred as
        // well.
        const QRectF groove(x + 1.5, top + 6.5, std::max(0, width() - x - 3), 7);
        painter.setPen(QPen(outline_colour, 1));
        painter.setBrush(groove_colour);
        painter.drawRoundedRect(groove, 3.5, 3.5);

        double default_share = 0.0;
        if (maximum() > minimum()) {
            const double default_position = log_scale ? std::log10(default_value) * 100000.0 : default_value;
            // The default may lie outside the range; the mark then sits at the nearer end.
            default_share = std::clamp((default_position - minimum()) / (maximum() - minimum()), 0.0, 1.0);
        }
        painter.setPen(QPen(default_mark_colour, 2));
        const double mark_x = left + travel * default_share;
        painter.drawLine(QPointF(mark_x, top + 3), QPointF(mark_x, top + 17));

        if (!sheet.isNull()) {
            const double knob_x = left + travel * fraction() - sheet.width() / 2.0;
            painter.drawImage(QPointF(knob_x, top + 10 - sheet.height() / 2.0), sheet);
        }
        if (paint_hook_after) {
            // Gets x and y as paint_hook left them, without the caption's offset, and still at
            // half opacity when the fader is disabled.
            paint_hook_after(painter, x, y);
        }
    }
    finish_paint();
}

} // namespace olv
