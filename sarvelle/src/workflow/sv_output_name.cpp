/*
 * Builds the two texts of the Save cell that depend on the current photo. The MainWindow methods
 * gather the images, fields and settings, and the free functions turn those values into text
 * without reading the window. The size text follows the canvas, which is the background image
 * while one is shown and the rotated photo otherwise.
 */
#include "workflow/sv_output_name.h"

#include "window/sv_mainwindow.h"
#include "workflow/sv_controls.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <cstdlib>
#include <numeric>

QString sv_output_size_text(int w, int h)
{
    if (w == 0 && h == 0) {
        return QCoreApplication::translate("MainWindow", "Keep original size");
    }
    // Both sides being 0 has returned above, so g is at least 1 and the divisions hold; 6000x4000
    // gives g = 2000 and the ratio 3:2.
    const int g = std::gcd(std::abs(w), std::abs(h));
    return QCoreApplication::translate("MainWindow", "Keep original size (%1x%2 - aspect ratio: %3:%4)")
        .arg(w)
        .arg(h)
        .arg(w / g)
        .arg(h / g);
}

QString sv_output_name(const QString& output_folder, const QString& photo_path, const QString& postfix)
{
    QString folder = output_folder;
    if (!folder.isEmpty() && !folder.endsWith(QLatin1Char('/'))) {
        folder += QLatin1Char('/');
    }
    // absolutePath() drops what follows the last slash, so without the slash added above "/out"
    // would come back as "/".
    QString name = QFileInfo(folder).absolutePath();
    if (!name.endsWith(QLatin1Char('/'))) {
        name += QLatin1Char('/');
    }
    if (!photo_path.isEmpty()) {
        QString base = photo_path.mid(photo_path.lastIndexOf(QLatin1Char('/')) + 1);
        const int dot = base.lastIndexOf(QLatin1Char('.'));
        // Cuts at the last dot only: "a.b.jpg" becomes "a.b".
        if (dot >= 0) {
            base.truncate(dot);
        }
        name += base + postfix;
    }
    return name;
}

void MainWindow::set_output_text()
{
    if (rb_output_keep_size == nullptr) {
        return;
    }
    int w = 0;
    int h = 0;
    if (image_input_rotated) {
        const bool background_shown =
            image_background && graphics_view != nullptr && graphics_view->background_type == 3;
        const olv::image_freeimage& canvas = background_shown ? image_background : image_input_rotated;
        w = canvas.width();
        h = canvas.height();
    }
    rb_output_keep_size->setText(sv_output_size_text(w, h));
}

QString sv_output_postfix(const QSettings& settings)
{
    return settings.value(QStringLiteral("settings_file_postfix"), QStringLiteral("_sv")).toString();
}

void MainWindow::set_output_filename()
{
    sv_controls::set_text(
        le_output_path, sv_output_name(save_folder, sv_controls::text(le_photo), sv_output_postfix(settings)));
}
