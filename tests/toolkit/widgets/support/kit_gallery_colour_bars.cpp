/*
 * Paints the colour bar pattern and tells which colour a given pixel of it has. Both take their
 * colours from one table and repeat the same width and half-height arithmetic, so a change to one
 * must be made in the other.
 */
#include "widgets/support/kit_gallery.h"

#include "olv/widgets/qt_hybrid.h"

#include <QPainter>

namespace olv_test {

namespace {

const QColor bars[] = {Qt::white, Qt::yellow, Qt::cyan, Qt::green, Qt::magenta, Qt::red, Qt::blue, Qt::black};
const int bar_count = 8;

} // namespace

QColor colour_bar_at(QPoint p)
{
    // 240 / 8 makes a bar 30 px wide, so (35, 70) is in bar 1 and, with y not below 60, takes
    // bars[6], blue. p must lie inside the widget: x = 240 would index past the table.
    const int bar_width = colour_bars_size.width() / bar_count;
    const int bar = p.x() / bar_width;
    return p.y() < colour_bars_size.height() / 2 ? bars[bar] : bars[bar_count - 1 - bar];
}

QWidget* make_colour_bars()
{
    auto* widget = new zarev::qt_hybrid;
    widget->setObjectName(QStringLiteral("colour_bars"));
    widget->setFixedSize(colour_bars_size);
    widget->add_paint_handler(0, [](QPainter& painter) {
        const int bar_width = colour_bars_size.width() / bar_count;
        const int half = colour_bars_size.height() / 2;
        for (int i = 0; i < bar_count; ++i) {
            painter.fillRect(QRect(i * bar_width, 0, bar_width, half), bars[i]);
            painter.fillRect(QRect(i * bar_width, half, bar_width, colour_bars_size.height() - half),
                             bars[bar_count - 1 - i]);
        }
    });
    return widget;
}

} // namespace olv_test
