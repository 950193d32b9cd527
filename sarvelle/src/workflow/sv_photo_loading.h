#pragma once

// Pure parts of loading a photo or a background image into the main window.

#include <QPoint>
#include <QSize>

// How a photo sits on a background image: the photo scale (1.0 is the photo
// at the background's width) and the offset of the photo's top-left corner in
// background pixels.
struct sv_fit
{
    float scale = 1.0f;
    QPoint offset;
    // The photo is taller in proportion than the background: its x offset
    // follows the scale (sv_background_fit_x).
    bool fit_height = false;
};

// Scales and centres a photo of the given size into a background of the given
// size. A photo taller in proportion than the background gets the scale
// (pw x bh) / (bw x ph), is centred horizontally and sits at y 0; any other
// photo gets the scale 1, x 0 and is centred vertically. Both sizes must be
// positive; otherwise the result is scale 1 at (0, 0).
sv_fit sv_background_fit(QSize photo, QSize background);

// The x offset of the first case above for the scale the window really took.
int sv_background_fit_x(QSize photo, QSize background, float scale);
