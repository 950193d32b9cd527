#pragma once

// The files one save writes: the output formats of the settings, in their
// fixed order, with the name, quality and writer of each.

#include "olv/image/image_freeimage.h"

#include <QSettings>
#include <QString>

#include <vector>

// The format settings, read at each save (defaults as given here).
struct sv_output_formats
{
    bool png = true;         // "settings_format_png"
    int png_compression = 1; // "settings_format_png_compression"
    bool tiff = false;       // "settings_format_tiff"
    bool jpeg = false;       // "settings_format_jpeg"
    int jpeg_quality = 100;  // "settings_format_jpeg_quality"
    bool bmp = false;        // "settings_format_bmp"

    static sv_output_formats from(const QSettings& settings);
};

struct sv_output_target
{
    QString path;
    // ".png", ".tif", ".jpg" or ".bmp".
    QString extension;
    int quality = -1;
    olv::save_libraries writer = olv::save_libraries::freeimage;
};

// For the composed name (the output path without extension), the enabled
// formats in the order PNG, TIFF, JPEG, BMP:
//   PNG   name + ".png"; compression level 0 gives quality 100 and level 1
//         quality 0, both written by fpng; other levels 11 x level, by
//         FreeImage;
//   TIFF  name + ".tif", quality -1, FreeImage;
//   JPEG  name without any "_transparent_background" + ".jpg", the JPEG
//         quality, FreeImage;
//   BMP   the same reduced name + ".bmp", quality -1, FreeImage.
std::vector<sv_output_target> sv_output_targets(const QString& name, const sv_output_formats& formats);
