#include "window/sv_mask_cell_mappings.h"

#include <algorithm>
#include <cmath>

namespace sv_mask_cell {

namespace {

constexpr double ln_10 = 2.302585092994046;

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

int refinement_position(int n, int cap)
{
    if (n <= 0) {
        return 0;
    }
    return static_cast<int>(std::log(static_cast<double>(std::min(n, cap))) / ln_10 * 1000.0);
}

} // namespace sv_mask_cell
