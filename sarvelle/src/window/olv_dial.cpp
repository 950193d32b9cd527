#include "window/olv_dial.h"

#include <QDoubleValidator>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QSignalBlocker>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

olv_dial::olv_dial(QWidget* parent)
    : QDial(parent)
{
    range_from_slider_ = true;
    value_min = static_cast<float>(minimum()) / 1000.0f;
    value_max = static_cast<float>(maximum()) / 1000.0f;
    value_default = slider_float();
    value_float = value_default;
    set_up_look();
}

olv_dial::olv_dial(double min, double max, double value)
    : olv_dial(min, max, value, static_cast<float>(min), static_cast<float>(max))
{
}

olv_dial::olv_dial(double min, double max, double value, float value_min_, float value_max_)
    : QDial(nullptr)
{
    value_default = static_cast<float>(value);
    value_min = value_min_;
    value_max = value_max_;
    setRange(static_cast<int>(min * 1000.0), static_cast<int>(max * 1000.0));
    set_up_look();
    setValue_float(static_cast<float>(value), true);
}

// Marks the dial's changes as a person's for its lifetime.
class olv_dial_gesture
{
public:
    explicit olv_dial_gesture(olv_dial* dial) : dial_(dial)
    {
        if (dial_ != nullptr) {
            ++dial_->gestures_;
        }
    }
    ~olv_dial_gesture()
    {
        if (dial_ != nullptr) {
            --dial_->gestures_;
        }
    }
    olv_dial_gesture(const olv_dial_gesture&) = delete;
    olv_dial_gesture& operator=(const olv_dial_gesture&) = delete;

private:
    olv_dial* dial_;
};

void olv_dial::set_up_look()
{
    knob_image = QImage(QStringLiteral(":/gui/poti/gui.png"));
    setFixedSize(44, 46);
    setFocusPolicy(Qt::NoFocus);
    setStyleSheet(QStringLiteral(
        "QToolTip{border:1px solid rgb(99,99,99);background-image:none;background-color:rgb(47,47,47);}"));
}

float olv_dial::slider_float() const
{
    return static_cast<float>(value()) / 1000.0f;
}

QString olv_dial::formatted(float value) const
{
    int d = decimals;
    if (d <= 0) {
        const float magnitude = std::fabs(value);
        d = magnitude < 10.0f ? 2 : (magnitude / 10.0f < 10.0f ? 1 : 0);
    }
    const QString pattern = line_edit != nullptr ? line_edit->format : QStringLiteral("%1");
    return pattern.arg(static_cast<double>(value), 0, 'f', d, QLatin1Char(' '));
}

std::pair<float, float> olv_dial::accepted_range() const
{
    if (range_from_slider_) {
        return {static_cast<float>(minimum()) / 1000.0f, static_cast<float>(maximum()) / 1000.0f};
    }
    return {value_min, value_max};
}

int olv_dial::position_of(float value) const
{
    // The nearest thousandth, the product taken in double precision: a value
    // read from a file or typed with three decimals (float(n / 1000)) lies
    // a little below or above n / 1000, and cut off it would stand one
    // position nearer 0, which the next write would store. The slider would
    // clamp the position to its range anyway; clamping the product first
    // keeps the conversion to int defined for any accepted value.
    const double product = std::clamp(1000.0 * static_cast<double>(value), static_cast<double>(minimum()),
        static_cast<double>(maximum()));
    return static_cast<int>(std::lround(product));
}

float olv_dial::value_in_use() const
{
    const auto [lo, hi] = accepted_range();
    if (lo <= value_float && value_float <= hi && value() == position_of(value_float)) {
        return value_float;
    }
    return slider_float();
}

void olv_dial::show_value_in_use()
{
    write_field(formatted(value_in_use()));
}

void olv_dial::write_field(const QString& text)
{
    if (line_edit == nullptr) {
        return;
    }
    line_edit->edited_ = false;
    if (line_edit->text() != text) {
        line_edit->setText(text);
    }
}

void olv_dial::set_own_value(double value)
{
    setValue_float(in_range(value), false);
}

float olv_dial::in_range(double value) const
{
    const auto [lo_float, hi_float] = accepted_range();
    const double lo = lo_float;
    const double hi = std::max(lo, static_cast<double>(hi_float));
    if (!std::isfinite(value)) {
        return value_default;
    }
    if (lo <= value && value <= hi) {
        return static_cast<float>(value);
    }
    if (!turns) {
        return static_cast<float>(std::clamp(value, lo, hi));
    }
    double turned = std::fmod(value - lo, 360.0);
    if (turned < 0.0) {
        turned += 360.0;
    }
    return static_cast<float>(std::clamp(lo + turned, lo, hi));
}

void olv_dial::setValue_float(float value, bool notify)
{
    const auto [lo, hi] = accepted_range();
    // A NaN compares unequal to everything, itself included, and lies in no
    // range.
    const bool accepted = lo <= value && value <= hi;
    const int position = accepted ? position_of(value) : 0;
    // The slider may have been set on its own (a brush file's value goes
    // there directly): the value is taken again wherever the slider does not
    // stand on it, so that the field never shows a value the slider lacks.
    const bool differs = !(value == value_last) || (accepted && this->value() != position);
    if (!differs || !accepted) {
        write_field(formatted(value));
        return;
    }

    {
        const QSignalBlocker blocker(notify ? nullptr : this);
        setValue(position);
    }
    value_float = value;
    // The last value before the callback: a value the callback sets in turn
    // (or an event it processes) compares against this one.
    value_last = value;
    write_field(formatted(value));
    if (notify && callback_changed) {
        callback_changed(value);
    }
}

void olv_dial::set_line_edit(olv_dial_text* edit)
{
    line_edit = edit;
    setValue_float(value_default, true);
}

int olv_dial::knob_frame(int p, int lo, int hi)
{
    if (hi == lo) {
        return 0;
    }
    // Each quotient in double, rounded to single precision before the
    // subtraction.
    const float position = static_cast<float>(p / 1000.0);
    const float low = static_cast<float>(lo / 1000.0);
    const float high = static_cast<float>(hi / 1000.0);
    const int frame = static_cast<int>((position - low) / (high - low) * 60.0f);
    return std::min(std::max(frame, 0), 60);
}

void olv_dial::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    int x = 0;
    int y = 0;
    if (callback_paint) {
        callback_paint(painter, x, y);
    }
    const int k = knob_frame(value(), minimum(), maximum());
    painter.drawImage(QRect(x, y, 56, 59), knob_image, QRect(13, 12 + 69 * k, 56, 59));
}

void olv_dial::mousePressEvent(QMouseEvent* event)
{
    const olv_dial_gesture gesture(this);
    setValue_float(slider_float(), true);
    QDial::mousePressEvent(event);
}

void olv_dial::mouseMoveEvent(QMouseEvent* event)
{
    const olv_dial_gesture gesture(this);
    QDial::mouseMoveEvent(event);
    setValue_float(slider_float(), true);
}

void olv_dial::mouseReleaseEvent(QMouseEvent* event)
{
    const olv_dial_gesture gesture(this);
    if (event->button() == Qt::RightButton) {
        setValue_float(value_default, true);
    } else {
        setValue_float(slider_float(), true);
    }
    QDial::mouseReleaseEvent(event);
}

void olv_dial::wheelEvent(QWheelEvent* event)
{
    event->accept();
}

olv_dial_text::olv_dial_text(QWidget* parent) : olv::lineedit(parent)
{
    track_edits();
}

olv_dial_text::olv_dial_text(const QString& text, QWidget* parent) : olv::lineedit(text, parent)
{
    track_edits();
}

olv_dial_text::olv_dial_text(double min, double max, const QString& format_)
    : olv::lineedit(QString(), nullptr)
    , format(format_)
    , validator_(new QDoubleValidator(min, max, 0, this))
{
    setValidator(validator_);
    track_edits();
    connect(this, &QLineEdit::textEdited, this, &olv_dial_text::text_changed);
}

void olv_dial_text::track_edits()
{
    connect(this, &QLineEdit::textEdited, this, [this] { edited_ = true; });
}

void olv_dial_text::text_changed(QString text)
{
    QString filtered;
    filtered.reserve(text.size());
    for (const QChar c : text) {
        const bool digit = c >= QLatin1Char('0') && c <= QLatin1Char('9');
        if (digit || c == QLatin1Char(',') || c == QLatin1Char('-') || c == QLatin1Char('.')) {
            filtered.append(c);
        }
    }
    if (filtered.size() != text.size()) {
        const int cursor = cursorPosition();
        setText(filtered);
        setCursorPosition(cursor);
    }
    if (validator_ != nullptr) {
        validator_->fixup(filtered);
    }
    bool is_number = false;
    const double number = filtered.toDouble(&is_number);
    if (dial == nullptr || hasFocus()) {
        return;
    }
    // Only an edit or the person leaving the field hands text on: what the
    // dial takes here was typed.
    const olv_dial_gesture gesture(dial);
    // An emptied field was left without a new value: the dial keeps the one
    // it holds, which the field shows again.
    if (filtered.trimmed().isEmpty()) {
        dial->setValue_float(dial->value_in_use(), true);
        return;
    }
    dial->setValue_float(is_number ? dial->in_range(number) : dial->value_default, true);
}

void olv_dial_text::keyReleaseEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        clearFocus();
    }
    olv::lineedit::keyReleaseEvent(event);
}

void olv_dial_text::focusOutEvent(QFocusEvent* event)
{
    olv::lineedit::focusOutEvent(event);
    if (edited_) {
        text_changed(text());
    }
}
