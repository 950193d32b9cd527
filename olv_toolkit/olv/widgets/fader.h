#pragma once

// Faders: horizontal sliders that keep their value as an integer slider
// position on a linear or a base-10 logarithmic scale, restore a default
// value on a right click and report to optional callbacks instead of
// signals. The sprite faders draw one frame of a sheet of 121 pre-rendered
// frames (frame 0 at the minimum, frame 120 at the maximum). GUI thread only.
//
// Scales: a linear position is the value truncated to an integer; a
// logarithmic position is log10(value) x 100000 truncated, and the value of a
// position is 10^(position / 100000).

#include <QColor>
#include <QImage>
#include <QPoint>
#include <QSize>
#include <QSlider>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>

class QLabel;
class QPainter;

namespace olv {

class fader : public QSlider
{
    Q_OBJECT

public:
    // A logarithmic fader needs a minimum and maximum above 0; other bounds
    // throw olv::exception. The value becomes the default a right click
    // restores. A sheet that cannot be loaded stays null and draws nothing.
    fader(double minimum, double maximum, double value, bool log10_scale, const QString& sheet_path);
    fader(double minimum, double maximum, double value, bool log10_scale, const QString& sheet_path,
          const QString& disabled_sheet_path);

    // Logarithmic: a value outside the range is ignored; otherwise, when the
    // new position differs from the current one, the fader moves and
    // on_change gets the value (with notify). Linear: nothing when the
    // current position equals the value truncated; otherwise the value is
    // clamped to the range, the fader moves and on_change gets the clamped
    // value (with notify). A value that is not finite is ignored.
    void set_value(float value, bool notify);

    // The current position in user units.
    float current_value() const;
    // Index (0..120) of the sheet frame for the current position.
    int frame_index() const;

    QImage sheet;
    QImage sheet_disabled;
    double default_value;
    int32_t last_value;
    bool log_scale;

    // Before a subclass draws its frame; may move the drawing (x, y start at 0).
    std::function<void(QPainter&, int& x, int& y)> paint_hook;
    // After drawing; used by the round long fader only.
    std::function<void(QPainter&, int& x, int& y)> paint_hook_after;
    std::function<void(float)> on_change;
    std::function<void(float)> on_left_release;
    std::function<void(float)> on_press;
    // From a 0 ms timer after every release, with the value current then.
    std::function<void(float)> on_after_release;
    // Replaces the default-restoring action of a right-button release.
    std::function<void()> on_right_release;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    // Wheel and keys do nothing; the event stays accepted.
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;

    // Antialiasing on, then paint_hook (x and y start at 0).
    void begin_paint(QPainter& painter, int& x, int& y);
    // The common paint of the sprite faders: paint_hook, half opacity when
    // `dim`, frame frame_index() of `image` (frame k's source rectangle is
    // (first + k * pitch, size)) drawn at (x, y), then finish_paint().
    void paint_frame(const QImage& image, QPoint first, QPoint pitch, QSize size, bool dim);
    // A position changed since the last paint or set_value (mouse) reaches
    // on_change from a 0 ms timer; last_value follows the position.
    void finish_paint();

private:
    int32_t to_position(double value) const;
};

class fader_small : public fader
{
public:
    fader_small(double minimum, double maximum, double value, bool log10_scale);
    QSize sizeHint() const override; // 81 x 12

protected:
    void paintEvent(QPaintEvent* event) override;
};

class fader_medium : public fader
{
public:
    fader_medium(double minimum, double maximum, double value, bool log10_scale);
    QSize sizeHint() const override; // 185 x 22

protected:
    void paintEvent(QPaintEvent* event) override;
};

class fader_normal : public fader
{
public:
    fader_normal(double minimum, double maximum, double value, bool log10_scale, bool centre_mark);
    QSize sizeHint() const override; // 230 x 22

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The normal fader standing upright: the sheet holds the frames side by side.
class fader_normal_vertical : public fader
{
public:
    fader_normal_vertical(double minimum, double maximum, double value, bool log10_scale, bool centre_mark);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A vertical fader with an optional text above and below it, stacked on a
// cell grid layout; each non-empty text takes a 20 px row.
class fader_normal_vertical_texts : public QWidget
{
public:
    fader_normal_vertical_texts(double minimum, double maximum, double value, bool log10_scale, bool centre_mark,
                                const QString& top_text, const QString& bottom_text);

    fader_normal_vertical* slider;
};

// A fader drawn procedurally: an optional caption carrying the value, a
// rounded groove, a mark at the default value and a knob image at the
// position. Its look is set through the public members below.
class fader_long_round : public fader
{
public:
    // knob_path: the knob image, drawn centred on the position.
    fader_long_round(double minimum, double maximum, double value, bool log10_scale,
                     const QString& knob_path = QStringLiteral(":/gui/ball.png"));
    QSize sizeHint() const override; // 230 wide; 20 px of groove, 16 more with a caption

    // Empty: no caption. With "%1" the displayed value replaces it; without,
    // the value follows the caption and a colon in value_colour.
    QString caption;
    QColor caption_colour{150, 150, 150};
    QColor value_colour{198, 213, 210};
    int precision = 0; // digits after the point of the displayed value
    // When set, maps the current value to the displayed one. Otherwise the
    // display runs linearly through map_start, map_middle and map_end over
    // the first and the second half of the range (by default the range's
    // bounds and centre in user units).
    std::function<double(double)> mapping;
    double map_start;
    double map_middle;
    double map_end;
    QColor groove_colour{70, 70, 70};
    QColor outline_colour{99, 99, 99};
    QColor default_mark_colour{150, 150, 150};

    // The displayed value for the current position.
    double displayed_value() const;
    QString caption_text() const; // the caption as drawn (without its colours)

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double fraction() const; // position within the range, 0..1
};

} // namespace olv
