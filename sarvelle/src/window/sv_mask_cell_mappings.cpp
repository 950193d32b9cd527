#include "window/sv_mask_cell_mappings.h"

#include <algorithm>
#include <cmath>

namespace sv_mask_cell {

namespace {

constexpr double ln_10 = 2.302585092994046;

// The smallest single-precision position above `below` and at most `above`
// that reads n or more, where `below` reads less than n and `above` n or
// more (one step of it moves the value by far less than 1, so it reads n).
float smallest_position_reading(int n, float below, float above, int cap)
{
    for (;;) {
        const float middle = below + (above - below) / 2.0f;
        if (middle <= below || middle >= above) {
            return above;
        }
        if (refinement_value(middle, cap) >= n) {
            above = middle;
        } else {
            below = middle;
        }
    }
}

} // namespace

double smoothness_from_position(float v)
{
    const double s = std::pow(10.0, static_cast<double>(v / 1000.0f)) - 1.26;
    return std::clamp(s, 0.0, 100.0);
}

QString smoothness_text(double smoothness)
{
    QString text = QStringLiteral("%1").arg(smoothness, 0, 'f', 2).left(3);
    if (text.endsWith(QLatin1Char('.'))) {
        text.chop(1);
    }
    return text;
}

double smoothness_position(double smoothness)
{
    const double v = std::log(smoothness + 1.26) / ln_10 * 1000.0;
    // A negative smoothness below -1.26 gives NaN: the lowest position.
    if (!(v >= 100.0)) {
        return 100.0;
    }
    return std::min(v, 2010.0);
}

int refinement_value(float v, int cap)
{
    if (v == 0.0f) {
        return 0;
    }
    const double n = std::trunc(std::pow(10.0, static_cast<double>(v / 1000.0f)));
    return n >= cap ? cap : static_cast<int>(n);
}

QString refinement_text(float v, int cap)
{
    return QString::number(refinement_value(v, cap));
}

float refinement_position(int n, int cap)
{
    if (n <= 0 || cap <= 0) {
        return 0.0f;
    }
    n = std::min(n, cap);
    // The smallest whole position that reads n or more, found from the
    // decimal logarithm, which lies within a position of it.
    int whole = std::max(1, static_cast<int>(std::log10(static_cast<double>(n)) * 1000.0));
    while (whole > 1 && refinement_value(static_cast<float>(whole - 1), cap) >= n) {
        --whole;
    }
    while (refinement_value(static_cast<float>(whole), cap) < n) {
        ++whole;
    }
    if (refinement_value(static_cast<float>(whole), cap) == n) {
        return static_cast<float>(whole);
    }
    // n lies between two whole positions.
    return smallest_position_reading(n, static_cast<float>(whole - 1), static_cast<float>(whole), cap);
}

float kept_refinement_position(float fader_value, const QString& field_text, int cap)
{
    bool ok = false;
    const int n = field_text.toInt(&ok);
    const int shown = std::clamp(n, 0, cap);
    if (!ok || refinement_value(fader_value, cap) == shown) {
        return fader_value;
    }
    const float typed = refinement_position(n, cap);
    const float whole = std::trunc(fader_value);
    if (std::trunc(typed) == whole) {
        return typed;
    }
    // A value read from a file between the fader's whole position and the
    // next (602.5 reads 4, where 602 reads 3 and 603 reads 4): the smallest
    // fraction of the fader's position that reads as the field shows.
    const float last_fraction = std::nextafter(whole + 1.0f, whole);
    if (shown > 0 && refinement_value(whole, cap) < shown && refinement_value(last_fraction, cap) == shown) {
        return smallest_position_reading(shown, whole, last_fraction, cap);
    }
    return fader_value;
}

} // namespace sv_mask_cell
