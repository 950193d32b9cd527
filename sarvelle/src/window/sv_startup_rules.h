#pragma once
// Rules the window's construction applies to its start: remote mode from the
// program's arguments, the files given on the command line and the first
// window geometry.

#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>

// Whether the process was started in remote mode: at least two arguments and
// the second (the first after the program path) exactly "--enable-remote".
bool sv_remote_mode_requested(const QStringList& arguments);

// The files to open at start. Of the arguments after the program path:
// exactly one that names an existing file gives the photo; two or more whose
// first two both name existing files give the one of those two that sorts
// first (plain string order) as the photo and the other as the mask;
// anything else gives nothing. A folder is not a file.
struct sv_start_files
{
    QString photo;
    QString mask;
};
sv_start_files sv_command_line_files(const QStringList& arguments);

// The window's first size on a screen whose available area is available:
// (min(W, 1300) - 20) x (min(H, 940) - 60), at least 1130 x 400, and moved
// to (10, 10) when the area is at most 1129 wide.
struct sv_window_geometry
{
    QSize size;
    QSize minimum;
    bool move_to_corner = false;
};
sv_window_geometry sv_initial_geometry(QRect available);
