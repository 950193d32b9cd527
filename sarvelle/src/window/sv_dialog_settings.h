#pragma once

// The application-wide options dialog behind the top bar's settings button:
// output formats and their quality, the output suffix, start-up and brush
// behaviour, mouse-wheel speed, worker threads, the newcomer limiter, the
// fallback colour profile, auto-save mode, the fallback brush, the language,
// the transparency grid, the clean-up of transparent pixels, the colour
// metadata field of the companion program, the decoded-image buffer with its
// memory estimate and the HD background removal. Every value is read from the
// window's settings store when the dialog is built and written back by "Ok"
// once the input is valid; the HD option alone is written at every click.

#include <QColor>
#include <QDialog>
#include <QString>

#include <cstdint>

class MainWindow;
class QSettings;

namespace olv {
class button_dark;
class checkbox;
class combobox;
class fader_medium;
class fader_small;
class label;
class lineedit;
class radio;
} // namespace olv

namespace zarev {
class qt_hybrid;
}

class sv_dialog_settings : public QDialog
{
    Q_OBJECT

public:
    // Builds the whole dialog with the window as parent, loads every value
    // from the window's settings store and fixes the size to the size hint.
    explicit sv_dialog_settings(MainWindow* main_window);

    // The memory figures the memory line is made of, in bytes.
    struct memory_figures
    {
        std::uint64_t total = 0;
        std::uint64_t available = 0;
        std::uint64_t resident = 0;
    };

    // The memory line's text: the available and total memory, what the
    // application uses now, and what it would use with a full buffer of
    // buffer_mib MiB over the images cached now (cached_bytes of them), also
    // as a percentage of the available memory. Figures in MiB; signed 64-bit
    // arithmetic, every division toward zero; the percentage is 0 when the
    // available figure is 0.
    static QString memory_line_text(const memory_figures& figures, std::uint64_t cached_bytes,
                                    std::int64_t buffer_mib, const QString& application_name);

    // Rewrites the memory line from a fresh snapshot, the window's image
    // cache and the buffer field; nothing without a memory line.
    void update_memory_stats();

    // The "Ok" button's handler: checks the output formats and their quality
    // fields (a critical box and nothing written when one is wrong), then
    // writes every option and accepts the dialog.
    void on_ok();

    // ---- Controls, in the order they appear.
    olv::checkbox* cb_format_png = nullptr;
    olv::lineedit* le_png_compression = nullptr;
    olv::fader_small* fader_png_compression = nullptr;
    olv::checkbox* cb_format_jpeg = nullptr;
    olv::lineedit* le_jpeg_quality = nullptr;
    olv::fader_small* fader_jpeg_quality = nullptr;
    olv::checkbox* cb_format_bmp = nullptr;
    olv::checkbox* cb_format_tiff = nullptr;
    olv::lineedit* le_file_postfix = nullptr;
    olv::checkbox* cb_reopen = nullptr;
    olv::checkbox* cb_append_background_name = nullptr;
    olv::checkbox* cb_keep_brush = nullptr;
    olv::lineedit* le_mouse_wheel_speed = nullptr;
    olv::fader_medium* fader_mouse_wheel_speed = nullptr;
    olv::checkbox* cb_custom_core_count = nullptr;
    olv::lineedit* le_custom_core_count = nullptr;
    olv::checkbox* cb_newcomer_limiter = nullptr;
    olv::radio* rb_profile_srgb = nullptr;
    olv::radio* rb_profile_adobe = nullptr;
    olv::checkbox* cb_auto_save_only_when_loading = nullptr;
    olv::lineedit* le_fallback_brush = nullptr;
    olv::button_dark* button_fallback_brush_open = nullptr;
    olv::button_dark* button_fallback_brush_clear = nullptr;
    olv::combobox* combo_language = nullptr;
    olv::lineedit* le_grid_size = nullptr;
    olv::fader_medium* fader_grid_size = nullptr;
    zarev::qt_hybrid* swatch_grid_color_1 = nullptr;
    zarev::qt_hybrid* swatch_grid_color_2 = nullptr;
    olv::checkbox* cb_fill_transparent = nullptr;
    olv::checkbox* cb_pick_kx_color_metadata = nullptr;
    olv::combobox* combo_kx_color_metadata = nullptr;
    olv::label* label_images_buffer = nullptr;
    olv::lineedit* le_images_buffer = nullptr;
    // Null when the system reports no memory figure at all.
    olv::label* label_memory = nullptr;
    olv::checkbox* cb_hd_mode = nullptr;
    olv::button_dark* button_ok = nullptr;

    // The transparency grid's colours (invalid until loaded).
    QColor grid_color_1;
    QColor grid_color_2;

private:
    void build();
    void load();
    void connect_live_behaviour();
    void fill_color_metadata_list();
    void open_fallback_brush();
    // A swatch of 30 x 19 pixels showing *color; a release opens the colour
    // chooser on it.
    zarev::qt_hybrid* make_swatch(QColor* color);

    MainWindow* main_window;
    QSettings* settings;
};
