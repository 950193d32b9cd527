/*
 * Stateless rules that turn the argument list and the screen's available area into start
 * decisions; only the file check reaches outside, to the file system.
 */
#include "window/sv_startup_rules.h"

#include <QFileInfo>

#include <algorithm>

bool sv_remote_mode_requested(const QStringList& arguments)
{
    return arguments.size() >= 2 && arguments.at(1) == QLatin1String("--enable-remote");
}

sv_start_files sv_command_line_files(const QStringList& arguments)
{
    const auto is_file = [](const QString& path) { return QFileInfo(path).isFile(); };
    const QStringList given = arguments.mid(1);
    sv_start_files files;
    if (given.size() == 1) {
        if (is_file(given.at(0))) {
            files.photo = given.at(0);
        }
    } else if (given.size() >= 2 && is_file(given.at(0)) && is_file(given.at(1))) {
        // Given "b.png a.png", a.png becomes the photo and b.png the mask.
        const bool first_sorts_first = given.at(0) < given.at(1);
        files.photo = first_sorts_first ? given.at(0) : given.at(1);
        files.mask = first_sorts_first ? given.at(1) : given.at(0);
    }
    return files;
}

sv_window_geometry sv_initial_geometry(QRect available)
{
    sv_window_geometry geometry;
    geometry.minimum = QSize(1130, 400);
    // An area of 1120 x 700 gives 1100 x 640, which expandedTo widens to 1130 x 640.
    geometry.size = QSize(std::min(available.width(), 1300) - 20, std::min(available.height(), 940) - 60)
                        .expandedTo(geometry.minimum);
    geometry.move_to_corner = available.width() <= 1129;
    return geometry;
}
