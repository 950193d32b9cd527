#pragma once
// What the drawing files of gui_artwork share: the table row of one output
// file, the kit's colours and the few drawings that more than one set shows.

#include <QByteArray>
#include <QColor>
#include <QImage>

#include <functional>
#include <vector>

namespace gui_artwork {

// One image of a set: drawn by draw, written under path (relative to the
// output folder) in format ("PNG", or "ICO" for a window icon).
struct artwork
{
    const char* path;
    std::function<QImage()> draw;
    const char* format = "PNG";
};

// One text file of a set (lookup tables), written under path.
struct data_file
{
    const char* path;
    std::function<QByteArray()> make;
};

// The kit's dark look.
const QColor background(47, 47, 47);
const QColor text_colour(198, 213, 210);
const QColor icon_grey(129, 136, 133);
const QColor border_grey(99, 99, 99);

// A transparent (or filled) ARGB32 image.
QImage blank(int width, int height, const QColor& fill = Qt::transparent);

// The product's logo, 230 x 70 on a transparent ground.
QImage logo();

// The main window's images and tables (main_window_art.cpp).
std::vector<artwork> main_window_images();
std::vector<data_file> main_window_data_files();

} // namespace gui_artwork
