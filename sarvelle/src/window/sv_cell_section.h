#pragma once
// The frame every side-panel cell starts with: its folding section in a
// panel 400 pixels wide, appended to the side panel, and the cell's grid.

#include "olv/widgets/widget_fold.h"

#include <QGridLayout>
#include <QImage>
#include <QPainter>
#include <QString>
#include <QVBoxLayout>

// A folding section titled title (300 ms, open or folded) in a panel of
// fixed width 400, appended to side_panel.
olv::widget_fold* sv_add_cell_section(QVBoxLayout* side_panel, const QString& title, bool open);

// A grid with margins 10, 0, 15, 10 (left, top, right, bottom) and spacing 4
// both ways.
QGridLayout* sv_cell_grid();

// The background behind the knob of a cell's dial (the scale, LUT and
// rotation dials), as their paint hook: each instance keeps its own copy of
// the image, read at its first paint.
template <int which>
void sv_paint_dial_raster(QPainter& painter, int& x, int& y)
{
    static const QImage raster(QStringLiteral(":/gui/poti/raster.png"));
    painter.drawImage(0, 0, raster);
    x = -2;
    y = 0;
}
