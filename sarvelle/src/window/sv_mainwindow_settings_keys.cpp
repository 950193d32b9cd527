// The control values in the settings store: written by save_settings,
// restored by the constructor together with the last files, and the timed
// start-up steps that follow (the output options, the subject bounds and the
// main view's zoom and centre).

#include "window/sv_mainwindow.h"
#include "window/sv_mask_cell_mappings.h"
#include "window/sv_photo_moved.h"
#include "window/sv_settings_table.h"
#include "window/sv_start_seams.h"
#include "window/sv_startup_rules.h"
#include "workflow/sv_controls.h"
#include "workflow/sv_start_photo.h"

#include "olv/core/global_storage.h"

#include <QSettings>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace {

// Sets "sv_dont_save_settings" and removes it again when it goes, also when
// a loader throws.
class dont_save_switch
{
public:
    dont_save_switch() { olv::global_bool::set("sv_dont_save_settings", true); }
    ~dont_save_switch() { olv::global_bool::erase("sv_dont_save_settings"); }
    dont_save_switch(const dont_save_switch&) = delete;
    dont_save_switch& operator=(const dont_save_switch&) = delete;
};

QVariant stored(const MainWindow& w, const char* key)
{
    const sv_setting_row* row = sv_setting_row_for(QString::fromLatin1(key));
    return row != nullptr ? sv_setting_read(w.settings, *row) : QVariant();
}

// The stored photo scale (times 1000000) as a scale factor. The scale dial
// accepts 0.1 % to 10000 %: a stored number outside that range is held at
// its end, and one of 0 or less (a text that is no number reads as 0) gives
// the default scale 1.
float stored_photo_scale(int millionths)
{
    if (millionths <= 0) {
        return 1.0f;
    }
    return std::clamp(static_cast<float>(millionths) / 1000000.0f, 0.001f, 100.0f);
}

// The stored zoom factor, read as stored: zoom itself turns a number that is
// no zoom (a text, a NaN, an out-of-range factor) into 100 %.
float stored_view_zoom(const QSettings& settings)
{
    return settings.value(QStringLiteral("view_zoom"), 1.0f).toFloat();
}

void set_shown(const std::vector<QWidget*>& widgets, bool shown)
{
    for (QWidget* widget : widgets) {
        if (widget != nullptr) {
            widget->setVisible(shown);
        }
    }
}

// The last photo (unless the command line names one), background, LUT and
// placement, opened again with saving switched off.
void reopen_last_files(MainWindow& w)
{
    w.set_photo_scale(stored_photo_scale(stored(w, "settings_file_last_scale").toInt()));

    const QPoint offset(
        stored(w, "settings_file_last_offset_x").toInt(), stored(w, "settings_file_last_offset_y").toInt());
    for (scene_image* item : {w.scene_image_main, w.scene_image_external}) {
        if (item != nullptr) {
            item->photo_offset = offset;
        }
    }

    {
        const dont_save_switch no_saving;
        w.load_background(stored(w, "settings_file_last_background").toString(), false, false);
        // The stored table before the photo: the photo's own brush file,
        // read as it opens, wins over it, and a start that goes on without
        // the photo comes back to the stored table.
        w.load_lut(w.settings.value(QStringLiteral("path_lut"), QString()).toString());
        // A photo named on the command line is the only photo the start
        // opens: the last one is neither read nor told about first.
        if (!olv::global_bool::get("in_remote_mode", false) &&
            sv_command_line_files(sv_start_arguments()).photo.isEmpty()) {
            sv_start_keeps_window(w);
            w.load_photo(stored(w, "settings_file_last_photo").toString(), false, false, true, false);
        }
        if (w.image_mask_brush.size == 0 && w.image_input_rotated) {
            w.image_mask_brush = olv::image_unified<olv::image_simple<1, unsigned char>>(
                w.image_input_rotated.width(), w.image_input_rotated.height(), false);
            w.image_mask_brush.fill(olv::pixel<1, unsigned char>{127});
        }
        w.update_photo_offset();
        sv_show_photo_offset(w);
    }
    w.fit(false);
}

} // namespace

void MainWindow::save_settings_keys()
{
    sv_save_setting_rows(*this);
}

void MainWindow::restore_settings()
{
    // The control values. save_settings writes nothing while start-up has
    // not finished; the handlers that store their own key (the faders set
    // with notification) store the value just read.
    sv_restore_setting_group(*this, sv_setting_group::controls);

    if (le_brush_smoothness != nullptr) {
        const int position = stored(*this, "brush_smoothness").toInt();
        le_brush_smoothness->setText(
            sv_mask_cell::smoothness_text(sv_mask_cell::smoothness_from_position(static_cast<float>(position))));
    }

    sv_restore_setting_group(*this, sv_setting_group::shadow);

    if (black_white_point_optimizer != nullptr) {
        black_white_point_optimizer->disable_notifier();
        sv_restore_setting_group(*this, sv_setting_group::levels);
        black_white_point_optimizer->enable_notifier();
    }

    image_buffer_budget =
        sv_image_buffer_budget(sv_setting_value(settings, "settings_images_buffer").toLongLong());

    if (settings.value(QStringLiteral("settings_reopen"), true).toBool()) {
        reopen_last_files(*this);
    } else {
        // No background image is restored: the output options of the plain
        // backgrounds show.
        QTimer::singleShot(10, this, [this] {
            set_shown(widgets_without_background_image, true);
            set_shown(widgets_with_background_image, false);
        });
    }

    // The view as stored now, and the photo it was stored with: the command
    // line's photo and the first compute pass, which run before the start-up
    // steps, write over these keys.
    stored_start_view.zoom = stored_view_zoom(settings);
    stored_start_view.centre = stored(*this, "view_center").toPointF();
    stored_start_view.photo = stored(*this, "settings_file_last_photo").toString();
}

void MainWindow::start_view_steps()
{
    // Started once construction has returned: the photos opened during
    // construction process events, and these steps must not run in the
    // middle of them.
    QTimer::singleShot(100, this, [this] {
        border_shrink(false, false);
        QTimer::singleShot(50, this, [this] {
            when_no_transition([this] {
                restore_start_view(stored_start_view.zoom, stored_start_view.centre, stored_start_view.photo);
                startup_view_restored = true;
            });
        });
    });
}

void MainWindow::restore_start_view(float view_zoom, QPointF view_center, const QString& view_photo)
{
    view_shown_sizes = current_shown_sizes();
    fit(true); // 100 % without a picture
    if (!scene_image::picture_bounds() || graphics_view == nullptr || view_zoom == 1.0f || view_photo.isEmpty() ||
        view_photo != sv_controls::text(le_photo)) {
        return;
    }
    const double fitted = graphics_view->transform().m11();
    // A zoom below the fit (or no number at all) is not restored: the photo
    // would sit small in a corner; neither is the highest zoom, which is what
    // a fit without a picture used to store, nor anything above it.
    if (!(static_cast<double>(view_zoom) >= fitted * 0.999 && view_zoom < 100.0f)) {
        return;
    }
    restore_view(view_zoom, view_center);
}

void MainWindow::restore_view()
{
    restore_view(stored_view_zoom(settings), stored(*this, "view_center").toPointF());
}

void MainWindow::restore_view(float view_zoom, QPointF view_center)
{
    if (view_zoom == 1.0f) {
        fit(true);
    } else {
        zoom(view_zoom * 100.0f);
    }
    if (graphics_view != nullptr) {
        // The scroll bars the new zoom needs are shown or hidden now, not
        // from the event loop, so that the centre below is the centre of
        // the viewport the user sees.
        graphics_view->setHorizontalScrollBarPolicy(graphics_view->horizontalScrollBarPolicy());
        graphics_view->setVerticalScrollBarPolicy(graphics_view->verticalScrollBarPolicy());
    }
    if (graphics_view != nullptr && !(std::abs(view_center.x()) < 1e-12 && std::abs(view_center.y()) < 1e-12)) {
        graphics_view->centerOn(view_center);
    }
}
