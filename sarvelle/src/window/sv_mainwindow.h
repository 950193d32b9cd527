#pragma once

// The main window: owner of the current photo's images, masks and markings,
// the settings store, the side-panel controls, the views, the ML integration,
// the IPC server, the folder watcher and the timers. Its methods belong to
// the compute pass (compute/), the photo workflow (workflow/) and the window
// itself (window/); all of them read and write these members directly.

#include "account/main_window.h"
#include "compute/lut_full.h"
#include "compute/mask_polygon.h"
#include "ml/ml_integration.h"
#include "olv/app/app_nap_manager.h"
#include "olv/core/packet.h"
#include "olv/core/step_timer.h"
#include "olv/image/image_freeimage.h"
#include "olv/image/image_simple.h"
#include "olv/image/lut_rgba_variable.h"
#include "olv/image/monitor_profile.h"
#include "olv/ipc/ipc.h"
#include "olv/ipc/ipc_v2_server.h"
#include "olv/metadata/exiftool.h"
#include "olv/widgets/black_white_point_optimizer.h"
#include "olv/widgets/button_dark.h"
#include "olv/widgets/checkbox.h"
#include "olv/widgets/colorpicker.h"
#include "olv/widgets/combobox.h"
#include "olv/widgets/fader.h"
#include "olv/widgets/label.h"
#include "olv/widgets/lineedit.h"
#include "olv/widgets/qt_layout.h"
#include "olv/widgets/radio.h"
#include "olv/widgets/widget_fold.h"
#include "window/olv_dial.h"
#include "window/olv_graphics_view.h"
#include "window/olv_graphics_view_external.h"
#include "window/olv_graphics_view_navigation.h"
#include "window/scene_image.h"
#include "workflow/buffered_image.h"
#include "workflow/sv_busy_state.h"
#include "workflow/sv_dialog_saving.h"
#include "workflow/sv_output_compose.h"
#include "workflow/sv_photo_transition.h"
#include "workflow/sv_tell.h"

#include <QButtonGroup>
#include <QColor>
#include <QCoreApplication>
#include <QHash>
#include <QSet>
#include <QDateTime>
#include <QLabel>
#include <QPointer>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QHBoxLayout>
#include <QImage>
#include <QPoint>
#include <QPointF>
#include <QProgressBar>
#include <QPushButton>
#include <QRect>
#include <QRectF>
#include <QSize>
#include <QScrollArea>
#include <QSettings>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <QVariant>
#include <QVariantMap>
#include <QWidget>
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <lcms2.h>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

class QCloseEvent;
class sv_input_gate;
struct sv_photo_kept;
class QEvent;
class QKeyEvent;
class QMouseEvent;
class QMoveEvent;
class QResizeEvent;
class QVBoxLayout;
class widget_theme;

// A file in use: its path and its modification time when it was read.
struct file_state
{
    QString path;
    QDateTime last_modified;
};

// The photo's brush file as last read or written: its settings text and its
// path. A write of the same text (or of text that differs in the thumbnail
// alone) to the same path is skipped.
struct brush_save_record
{
    QByteArray text;
    QString path;
    // The settings as the window showed them once the photo and that file
    // were loaded (or the file written), the thumbnail left out; empty when
    // none were taken.
    QByteArray shown;
};

// What kept the last brush file from being written, for the advice a person
// is given.
enum class sv_brush_obstacle
{
    none,
    // The folder takes no file: no permission, a read-only file system.
    folder,
    // What is at the brush file's path is no regular file (a FIFO, a device).
    not_regular_file,
    // The disk or the user's quota is full.
    disk_space,
    // A damaged brush file cannot be kept aside: every spare name is taken.
    no_aside_name,
    // Anything else: an I/O error, a file too large, a write that did not
    // finish.
    other,
};

class MainWindow : public myolv::main_window
{
    Q_OBJECT

public:
    // Builds the whole window: remote mode when the process was started with
    // it, the layout, the cells, the restore of the control values, the files
    // named on the command line and the first compute pass.
    explicit MainWindow(QWidget* parent = nullptr);
    // Saves the current brush file (outside remote mode) and the settings.
    ~MainWindow() override;

    // Runs during construction right after the control values are restored,
    // before anything of the command line is opened; empty by default.
    static std::function<void(MainWindow&)> construction_hook;

    // The one main window; set by the constructor and never reset.
    static MainWindow* instance;

    // Registers the meta-types of the ML integration's queued signals; main
    // calls it once before the application object exists.
    static void register_metatypes();

    // Keeps, in their order, the entries of a folder listing whose lower-cased
    // suffix is not "brush".
    static void filter_out_brush(QFileInfoList& entries);

    // Editions: this is the AI edition.
    const bool edition_chroma = false;
    const bool edition_ai = true;
    const bool edition_mask_file = false;

    // ---- Editing state
    int node_pick_radius = 11;
    int node_pick_radius_unselected = 7;
    std::vector<mask_polygon> polygons;
    std::vector<mask_polygon> polygons_clipboard;
    int selected_polygon = -1;
    std::pair<float, float>* selected_node = nullptr;
    // x, y, width, height in rotated-photo pixels.
    QRectF rect_crop{0.0, 0.0, 0.0, 0.0};
    QRectF rect_crop_user{0.0, 0.0, 0.0, 0.0};
    // Leftmost, rightmost, topmost and bottommost subject pixel.
    std::array<QPoint, 4> subject_edge_points{};
    bool rect_crop_manual = false;
    QRect subject_rect;
    bool auto_ai_request_enabled = true;
    bool updates_suspended = true;
    bool show_ai_progress = true;
    // Checks the view-mode button of the given mode.
    std::function<void(int)> select_view_mode = [this](int mode) {
        if (view_mode_group != nullptr) {
            if (QAbstractButton* button = view_mode_group->button(mode)) {
                button->setChecked(true);
            }
        }
    };
    // 0 photo, 1 mask, 2 background, 3 composite, 4 output.
    int view_mode = 0;
    QPoint mask_shift{0, 0};
    int skip_view_update_count = 0;
    QString folder_run_photo;
    bool folder_run_keep_settings = false;
    QString ipc_brush_path;
    bool brush_markings_changed = false;
    bool controls_changed = false;
    bool ipc_brush_pending = false;
    bool brush_save_blocked = false;
    // What the window is doing: one entry per held transition guard (a
    // transition is under way while any is held), the work waiting for their
    // end and the records of the runs under way. The busy flags below are
    // names for parts of it.
    sv_busy_state busy_state;
    // The saving dialog shows a save or a folder save under way.
    bool& is_busy_saving = busy_state.save_shown;
    // Newcomers of the watched folder wait for the window to be idle.
    bool& is_busy_newcomer_queue = busy_state.newcomers_waiting;

    // ---- The photo transition (workflow/sv_mainwindow_transition.cpp)
    // One more for every photo put in place (or taken away).
    std::uint64_t photo_counter = 0;
    // What the window held of the photo shown as the open under way began,
    // kept while that open goes on, to be put back should it fail
    // (workflow/sv_photo_loading.h).
    std::weak_ptr<sv_photo_kept> photo_kept;
    // The transition paused the remote command queue and resumes it at its
    // end.
    bool transition_paused_queue = false;
    // Work that waits for the end of the running transition, in arrival
    // order.
    std::vector<std::function<void()>>& after_transition = busy_state.after_steps;
    // A save has been asked for (by the remote peer, or the folder save's
    // button) and has not started yet: the peer sees IsBusy already.
    bool& save_pending = busy_state.save_asked;
    bool transition_under_way() const { return busy_state.busy(); }
    // The window answers "busy" to the remote peer (busy_state.window_busy()).
    bool is_busy() const { return busy_state.window_busy(); }
    // True when the input table refuses input now: the refusal is logged and
    // shown in the window's note; the caller then ignores the input. Only
    // for inputs the table never queues (see take_input).
    bool refuse_while_busy(sv_input input);
    // True when the table says input must not run now: refused (with the
    // note), or queued (again then runs when the window is idle; a queued
    // step ends an AI wait first). False when it is taken.
    bool input_waits(sv_input input, std::function<void()> again);
    // Runs work as the table says for input: now, when the window is idle
    // again, or not at all (with the note).
    void take_input(sv_input input, std::function<void()> work);
    // Shows a short note over the view for a few seconds (and logs it once
    // while it shows).
    void show_busy_note(const QString& text);
    // The note that input is ignored by what the window is doing now.
    void show_refusal(sv_input input);
    // The inputs of widgets that hold their own state (dials, switches,
    // option fields): the widget's mouse, wheel and key input is eaten while
    // the table refuses input, with the note.
    void gate_widget_input(sv_input input, std::initializer_list<QWidget*> widgets);
    // The note over the view (made on first use) and its hiding timer.
    QPointer<QLabel> busy_note;
    // Connects the busy timers once (the window's construction).
    void connect_busy_timers();
    // The gate of the widgets that hold their own state (made on first use).
    QPointer<sv_input_gate> input_gate;
    QTimer busy_note_timer;
    // A busy cursor once a transition has run for a moment.
    QTimer busy_cursor_timer;
    bool busy_cursor_shown = false;
    // A close waits for the end of the running step.
    bool close_queued = false;
    // The remote peer's Quit: the application ends once the window has
    // closed.
    bool quit_after_close = false;
    // True when a close must wait: a step runs, work queued behind one has
    // not run yet, a folder run goes on between two of its photos, or a
    // dialog or box is open over the window. The close is then queued once
    // (as the input table says) and runs when the window is idle; behind a
    // dialog or a folder run a note over the view says so for as long as it
    // waits.
    bool close_waits();
    // The quit keys from any window of the program, and the window
    // manager's close button while a modal dialog blocks the window: the
    // close as the close button asks for it, unless the window's own close
    // is under way already.
    void request_close();
    // A waiting close that no queued work runs (it waits for a dialog to go
    // or for a folder run between two photos) is tried again.
    void retry_close();
    // The dialog or box open over the window that a close waits for: the
    // active modal widget unless it is the saving dialog (whose work the
    // close waits for anyway); null when there is none.
    QWidget* dialog_over_window() const;
    // The close is under way (its questions may show); a second close asked
    // for meanwhile is dropped.
    bool close_running = false;
    // The waiting close is tried again at the end of the next step or when a
    // modal dialog goes (see retry_close).
    bool close_retry_pending = false;
    // The waiting close has been logged and its note shown.
    bool close_told = false;
    // The note over the view while the close waits behind a dialog or a
    // folder run (empty otherwise); it stays while the close waits.
    QString close_note;
    // The close's last step before the window goes: writes the current
    // photo's brush file. When that fails, a person chooses in a box to keep
    // the window open (false) or to close anyway; nobody there (remote mode,
    // an unattended run) gets the log line and the notice "BrushNotSaved".
    bool write_brush_at_close();
    // The close has written (or given up on) the brush file: the
    // destructor does not write it again.
    bool brush_written_at_close = false;
    // Runs work now when no transition is under way, else once the running
    // one has ended (from the event loop).
    void when_no_transition(std::function<void()> work);
    sv_current_photo current_photo() const;
    // The photo captured at the start of a write is still the current one.
    bool is_current(const sv_current_photo& photo) const;
    // A photo was put in place of the current one (or the current one went):
    // the view shows the previous one until the next pass of the window's
    // images.
    void photo_replaced()
    {
        ++photo_counter;
        busy_state.set_view_behind(true);
    }
    void enter_transition(sv_busy_kind kind);
    void leave_transition();
    // Runs the waiting work in order while no transition is under way.
    void run_after_transition();

    // ---- Images of the current photo
    olv::image_unified<olv::image_freeimage> image_input;
    olv::image_unified<olv::image_freeimage> image_input_rotated;
    olv::image_unified<olv::image_freeimage> image_mask;
    olv::image_unified<olv::image_simple<1, unsigned char>> image_mask_ai;
    olv::image_unified<olv::image_simple<1, unsigned char>> image_ai_shadow;
    olv::image_unified<olv::image_simple<1, unsigned char>> image_mask_rotated;
    olv::image_unified<olv::image_simple<1, unsigned char>> image_mask_optimized;
    olv::image_unified<olv::image_simple<1, unsigned char>> image_mask_brush;
    olv::image_unified<olv::image_simple<1, unsigned char>> image_brush_clipboard;
    olv::image_unified<olv::image_simple<1, unsigned char>> image_mask_stain;
    olv::image_unified<olv::image_simple<1, unsigned char>> image_mask_polygon;
    olv::image_unified<olv::image_crossbreed> image_result;
    olv::image_unified<olv::image_crossbreed> image_external;
    olv::image_unified<olv::image_crossbreed> image_output;
    olv::image_unified<olv::image_freeimage> image_background;
    olv::image_unified<olv::image_crossbreed> image_background_view;
    olv::image_unified<olv::image_crossbreed> image_background_external;
    olv::image_unified<olv::image_freeimage> image_background_original;
    // Photo-to-sRGB colour table: one 32-bit entry per 24-bit colour (4096 x
    // 4097, the last row spare), built by update_icc_lut only for a photo
    // whose profile needs a transform; empty otherwise.
    olv::image_unified<olv::image_simple<4, unsigned char>> icc_profile_lut;
    // The embedded profile bytes icc_profile_lut was built from.
    std::vector<unsigned char> icc_profile_lut_source;

    // ---- Files, folders and caches
    std::vector<buffered_image> buffered_images = reserved_cache(1000);
    file_state photo_file;
    // Photos (absolute paths) whose damage a person has seen in its box
    // (sv_tell_damaged_photo).
    QSet<QString> damaged_photos_told;
    // Photos (absolute paths) last read damaged, with the reader's first
    // message (sv_damaged_photo.h).
    QHash<QString, QString> damaged_photos;
    // The reader's first message for the background picture in use when it
    // was read damaged; empty for a whole one (sv_damaged_background.h).
    QString background_damage;
    // A file the brush file of a photo (photo_counter) names but that did
    // not open: the photo is shown without it, and its brush file keeps the
    // reference as it was until the person chooses another file.
    struct unopened_reference
    {
        QString path;
        std::uint64_t photo = UINT64_MAX;
        // True while the reference is to be written back for the photo
        // shown.
        bool holds_for(std::uint64_t shown) const { return photo == shown && !path.isEmpty(); }
    };
    // The background picture, with the background type the file holds.
    struct unopened_background : unopened_reference
    {
        std::uint8_t type = 3;
    };
    unopened_background background_unopened;
    // The lookup table.
    unopened_reference lut_unopened;
    // Brush-file problems already told in a box or to the peer, as
    // "<notice>:<absolute photo path>" (save_brush tells each kind once per
    // photo, but a failed write every time while nobody is there to see a
    // box; a leave tells a failed write every time).
    QSet<QString> brush_problems_told;
    // Set while the close writes the brush file and when the window's
    // destruction begins: what a brush write has to tell goes to the log
    // (the close tells a failure itself).
    bool closing_down = false;
    // Set while a leave of the photo writes its brush file
    // (sv_leave_tells_brush_failure): a failed write goes to the log there,
    // and the leave tells it.
    bool brush_failure_told_by_leave = false;
    // photo_counter of the photo whose markings the person chose to give up
    // in the leave's box before the leave itself ran (asked before an AI
    // wait ends, sv_leave_first_during_ai_wait): while that leave runs, a
    // failed write of the same photo's brush file does not ask again.
    std::uint64_t leave_discard_agreed = UINT64_MAX;
    // photo_counter of the photo whose deletion the person confirmed before
    // Delete itself ran (asked before an AI wait ends): Delete does not ask
    // again for that photo.
    std::uint64_t delete_agreed = UINT64_MAX;
    // Why the last save_brush did not write the brush file, in words that
    // follow "could not be written: "; empty when it was written or there
    // was nothing to write.
    QString brush_save_failure;
    // What kept that file from being written; none when it was written.
    sv_brush_obstacle brush_save_obstacle = sv_brush_obstacle::none;
    // Where the last save_brush kept a damaged brush file before the new
    // one took its place; empty when it kept none (nothing was damaged,
    // nothing was written, or the write failed and the file went back).
    QString brush_kept_aside;
    file_state mask_file;
    file_state brush_file;
    // True while brush_file names the current photo's own brush file (not a
    // template named by the remote peer or another file given to load_brush):
    // only then are the markings cached under its name.
    bool brush_file_is_own = false;
    // Why the current photo's own brush file was not read whole when the
    // photo opened (its markings are partial, its AI results not used);
    // empty when it was read whole or there was none. Unattended runs do
    // not save such a photo's cut-out.
    QString brush_damage;
    std::int64_t image_buffer_budget = 0;
    brush_save_record last_brush_save;
    bool brush_settings_shown_pending = false;
    // photo_counter of the photo whose markings save_brush last left saved
    // (none at start, and none after a write that failed).
    std::uint64_t brush_saved_photo = UINT64_MAX;
    QSettings settings{QStringLiteral("Olvanto"), QCoreApplication::applicationName()};
    std::map<QString, QImage> thumbnail_cache;
    QString thumbnail_cache_key;
    // The folder whose brush files load_thumbnails read last (absolute, no
    // trailing "/"); empty at start.
    QString thumbnail_folder;
    // How load_thumbnails reads a brush file's tags:
    // olv::exiftool::read_tags (path, false, false). Tests count through it.
    std::function<olv::exif_tag_map(const QString&)> read_thumbnail_tags = [](const QString& path) {
        return olv::exiftool::read_tags(path, false, false);
    };
    QString photo_folder;
    QString mask_folder;
    QString save_folder;
    std::set<QString> file_set_photos;
    std::set<QString> file_set_masks;
    std::set<QString> file_set_backgrounds;
    std::set<QString> file_set_loaded;
    std::set<QString> newcomer_known_files;
    QFileSystemWatcher newcomer_watcher;
    std::vector<QString> newcomer_paths;
    QString watched_photo_dir;
    // UTF-8 paths of the photos the folder save run has handled.
    std::set<QByteArray> folder_save_photos;
    // The unattended runs under way and what the running folder run left
    // out (workflow/sv_tell.h).
    sv_run_account run_account;

    // ---- Colour tables and analysis
    // The background's grey histogram.
    std::array<float, 256> input_histogram{};
    std::uint32_t color_average_low = 0;
    std::uint32_t color_average_high = 0;
    // Red, green and blue curves.
    std::array<std::array<std::uint8_t, 256>, 3> gray_adjust_tables{};
    float values_area_low = 0.0f;
    float values_area_high = 255.0f;
    // Channel of the colour key: 1 red, 2 green, 3 blue.
    int chromakey_color = 2;
    // The loaded colour lookup table; an edge-17 identity table until a LUT
    // file is read.
    olv::lut_rgba_variable lut = identity_lut(17);
    // lut expanded for every 24-bit colour (calc_lut_full); without a LUT
    // file it holds no table.
    lut_full_table lut_full{0};
    // Red, green and blue key: 17 x 17 x 17 packed colours each.
    std::array<std::vector<std::uint32_t>, 3> lut_desaturate;
    std::vector<int> key_color_table;
    bool lut_disabled = false;
    float rotation_correction_angle = 0.0f;
    float rotation_total_angle = 0.0f;
    // The rotation dial is being set to the angle a brush file holds (or the
    // photo put back holds): no change made to the photo, and the one that
    // sets it turns the photo; the dial queues no update of its own.
    bool rotation_from_brush_file = false;
    bool ai_mask_ready = false;
    // AI mask requests started so far (calc_ai_mask): a request asked for
    // earlier sees whether one has run since.
    std::uint64_t ai_mask_requests = 0;
    // Auto Calculate's request waiting for its photo to be whole: the photo
    // (photo_counter) and ai_mask_requests when it was asked for; none when
    // photo is 0 (sv_auto_ai_mask.h).
    struct auto_ai_request
    {
        std::uint64_t photo = 0;
        std::uint64_t requests = 0;
    } auto_ai_asked;
    // The photo (photo_counter) whose output Auto Save, set to save right
    // after loading, is to save once its open has ended; 0 for none.
    std::uint64_t auto_save_asked = 0;
    bool ai_shadow_ready = false;
    // Mask state, shadow state, folder-run stop request, spare.
    std::array<std::uint8_t, 4> ai_state{};
    bool background_changed = true;

    // ---- Services and run-time objects
    olv::ml_integration ml_integration;
    // How long an AI request waits beyond the integration's task time limit
    // before it gives up on a task that reports nothing (tests shorten it).
    std::chrono::milliseconds ai_answer_grace{30000};
    olv::app_nap_manager app_nap_manager;
    bool startup_finished = false;
    // Set when the timed steps that restoring the settings starts (subject
    // bounds, then the stored zoom and view centre) have run.
    bool startup_view_restored = false;
    olv::monitor_profile_helper display_profile_helper;
    cmsHPROFILE display_profile = nullptr;
    bool external_color_managed = false;
    bool multithreading = true;
    // Screen colour picker; its picked colour goes to the remote peer.
    olv::colorpicker colorpicker{this};
    std::function<void()> zoom_changed;
    // Its start time is the time of the last file-open event.
    olv::step_timer file_open_timer{"", true};
    // The clock that file-open events are timed by (tests freeze it).
    std::function<std::chrono::steady_clock::time_point()> file_open_clock = [] {
        return std::chrono::steady_clock::now();
    };

    // ---- Views, scenes and layout objects
    // The central widget's grid, the viewport column (main view over the
    // thumbnail strip) and the side panel's column of cells.
    olv::qt::layout* central_layout = nullptr;
    QVBoxLayout* viewport_column = nullptr;
    QVBoxLayout* side_panel_layout = nullptr;
    scene_image* scene_image_main = nullptr;
    scene_image* scene_image_external = nullptr;
    olv_graphics_view* graphics_view = nullptr;
    olv_graphics_view_navigation* navigation_view = nullptr;
    olv_graphics_view_external* external_view = nullptr;
    QHBoxLayout* thumbnail_layout = nullptr;
    QScrollArea* thumbnail_area = nullptr;
    QHBoxLayout* theme_layout = nullptr;
    sv_dialog_saving* saving_dialog = nullptr;
    std::vector<QWidget*> widgets_without_background_image;
    std::vector<QWidget*> widgets_with_background_image;
    std::vector<QWidget*> widgets_enabled_with_background_image;
    std::vector<QWidget*> widgets_enabled_without_background_image;

    // ---- Top bar
    olv::button_dark* button_reset = nullptr;
    olv::button_dark* button_settings = nullptr;
    olv::button_dark* button_about = nullptr;
    olv::button_dark* button_help = nullptr;
    olv::button_dark* button_view_mode_0 = nullptr;
    olv::button_dark* button_view_mode_1 = nullptr;
    olv::button_dark* button_view_mode_2 = nullptr;
    olv::button_dark* button_view_mode_3 = nullptr;
    olv::button_dark* button_view_mode_4 = nullptr;
    QButtonGroup* view_mode_group = nullptr;
    olv::button_dark* button_delete = nullptr;
    olv::button_dark* button_save_picture = nullptr;
    olv::button_dark* button_process_folder = nullptr;

    // ---- Foldable sections
    olv::widget_fold* fold_navigator = nullptr;
    olv::widget_fold* fold_photo = nullptr;
    olv::widget_fold* fold_mask = nullptr;
    olv::widget_fold* fold_background = nullptr;
    olv::widget_fold* fold_shadow = nullptr;
    olv::widget_fold* fold_theme = nullptr;
    olv::widget_fold* fold_save = nullptr;

    // ---- Navigator cell
    olv_dial* dial_background_color = nullptr;
    olv::button_dark* b_border_padding = nullptr;
    olv::combobox* combo_zoom = nullptr;
    QPushButton* button_zoom_1_1 = nullptr;
    QPushButton* button_zoom_fit = nullptr;
    olv::fader_small* fader_zoom = nullptr;

    // ---- Photo cell
    olv::lineedit* le_photo = nullptr;
    olv::button_dark* button_photo_previous = nullptr;
    olv::button_dark* button_photo_next = nullptr;
    olv::label* label_shift = nullptr;
    olv::label* label_scale = nullptr;
    olv::button_dark* button_offset_up = nullptr;
    olv::button_dark* button_offset_down = nullptr;
    olv::button_dark* button_offset_left = nullptr;
    olv::button_dark* button_offset_right = nullptr;
    olv::label* label_offset_x = nullptr;
    olv::label* label_offset_y = nullptr;
    olv::button_dark* button_fit_photo = nullptr;
    olv_dial* dial_scale = nullptr;
    olv_dial_text* dial_scale_text = nullptr;
    olv::checkbox* cb_detect_newcomer = nullptr;
    olv::checkbox* cb_auto_save = nullptr;
    olv::checkbox* cb_ignore_orientation = nullptr;
    olv::lineedit* le_lut = nullptr;
    olv::button_dark* button_lut_remove = nullptr;
    olv::button_dark* button_lut_enabled = nullptr;
    olv_dial* dial_lut = nullptr;
    olv_dial_text* dial_lut_text = nullptr;

    // ---- Mask cell
    olv::button_dark* button_calculate_mask = nullptr;
    QProgressBar* progress_ai = nullptr;
    olv::checkbox* cb_auto_ai_mask = nullptr;
    olv::button_dark* button_calculate_all = nullptr;
    olv::checkbox* cb_auto_optimize = nullptr;
    olv::checkbox* cb_shrink_mask = nullptr;
    olv::checkbox* cb_aspect_ratio = nullptr;
    olv::lineedit* le_aspect_ratio_numerator = nullptr;
    olv::lineedit* le_aspect_ratio_denominator = nullptr;
    olv::black_white_point_optimizer* black_white_point_optimizer = nullptr;
    QTimer auto_optimize_timer;
    bool levels_notifier_busy = false;
    olv::button_dark* button_brush_black = nullptr;
    olv::button_dark* button_brush_white = nullptr;
    olv::button_dark* button_brush_eraser = nullptr;
    olv::button_dark* button_polygon_black = nullptr;
    olv::button_dark* button_polygon_white = nullptr;
    QButtonGroup* tool_group = nullptr;
    olv::button_dark* button_copy_markings = nullptr;
    olv::button_dark* button_paste_markings = nullptr;
    olv::button_dark* button_highlight_markings = nullptr;
    // No cell creates it; the compute pass counts null as off.
    olv::button_dark* b_mask_border = nullptr;
    olv::label* label_brush_smoothness = nullptr;
    olv::fader_medium* fader_brush_smoothness = nullptr;
    olv::lineedit* le_brush_smoothness = nullptr;
    olv::fader_medium* fader_stain_remover = nullptr;
    olv::fader_medium* fader_hole_remover = nullptr;
    olv::fader_medium* fader_mask_blur = nullptr;
    olv::fader_medium* fader_mask_enlarge = nullptr;
    olv::lineedit* le_stain_remover = nullptr;
    olv::lineedit* le_hole_remover = nullptr;
    olv::lineedit* le_mask_blur = nullptr;
    olv::lineedit* le_mask_enlarge = nullptr;
    olv::button_dark* button_show_stain_remover = nullptr;
    olv::checkbox* cb_mask_blur_alt = nullptr;
    // Value holders, never shown.
    olv_dial* dial_chroma_factor = nullptr;
    olv_dial* dial_desaturate_key = nullptr;

    // ---- Background and shadow cell
    olv::button_dark* button_bg_transparent = nullptr;
    olv::button_dark* button_bg_white = nullptr;
    olv::button_dark* button_bg_black = nullptr;
    olv::button_dark* button_bg_image = nullptr;
    QButtonGroup* background_group = nullptr;
    olv::lineedit* le_background = nullptr;
    olv::fader_normal* fader_background_blur = nullptr;
    olv::lineedit* le_background_blur = nullptr;
    olv::fader_normal* fader_tinting = nullptr;
    olv::lineedit* le_tinting = nullptr;
    olv::fader_normal* fader_shadow_strength = nullptr;
    olv::lineedit* le_shadow_strength = nullptr;

    // ---- Image manipulations cell
    olv_dial* dial_rotation = nullptr;
    olv_dial_text* dial_rotation_text = nullptr;
    olv::checkbox* cb_rotation_bilinear = nullptr;
    olv::checkbox* cb_rotation_correction = nullptr;
    olv::button_dark* button_rotation_mode = nullptr;
    olv::button_dark* button_alignment_mode = nullptr;
    olv::checkbox* cb_artificial_shadow = nullptr;
    olv::fader_normal* fader_shadow_blur = nullptr;
    olv::fader_normal* fader_shadow_vertical_offset = nullptr;
    // Never created in this system.
    olv::lineedit* le_shadow_blur = nullptr;
    olv::lineedit* le_shadow_vertical_offset = nullptr;
    // The rotation update's AI shadow: the shadow as it arrived (from the AI
    // or a brush file) with the total angle it belongs to, and the update's
    // last result with the total angle it was turned to. Every update turns
    // the arrived shadow once, so turning the dial back gives it back
    // unchanged (window/sv_mainwindow_modifications_cell.cpp).
    olv::image_unified<olv::image_simple<1, unsigned char>> ai_shadow_source;
    float ai_shadow_source_angle = 0.0f;
    olv::image_unified<olv::image_simple<1, unsigned char>> ai_shadow_last_rotated;
    float last_ai_shadow_angle = 0.0f;

    // ---- Save cell
    olv::lineedit* le_output_path = nullptr;
    olv::radio* rb_output_keep_size = nullptr;
    olv::radio* rb_output_size = nullptr;
    olv::lineedit* le_output_size_x = nullptr;
    olv::lineedit* le_output_size_y = nullptr;
    olv::lineedit* le_output_size_border = nullptr;
    olv::combobox* combo_output_scaling = nullptr;
    QButtonGroup* output_size_unit_group = nullptr;
    olv::radio* rb_output_size_px = nullptr;
    olv::radio* rb_output_size_percent = nullptr;
    olv::radio* rb_output_keep_motive = nullptr;
    olv::lineedit* le_output_keep_motive_border = nullptr;
    QButtonGroup* keep_motive_unit_group = nullptr;
    olv::radio* rb_output_keep_motive_px = nullptr;
    olv::radio* rb_output_keep_motive_percent = nullptr;
    olv::radio* rb_output_only_center = nullptr;
    olv::checkbox* cb_output_shrink_rect_as_subject_size = nullptr;

    // ---- Alignment tool: scene coordinates; 0, 0 while no line is drawn.
    QPointF alignment_anchor{0.0, 0.0};

    // ---- Compute pass (compute/)

    // The parameter block of one compute pass. It refers to images it does
    // not own; the driver builds it for the current photo and view when a
    // caller passes none.
    struct update_images_parameters
    {
        // Region to recompute in photo pixels; the null rectangle means the
        // whole image.
        QRect rect;
        MainWindow* main_window = nullptr;
        // The rotated photo; its size is the size of every image of the pass.
        olv::image_access_argb32 image_input_rotated{nullptr, 0, 0, 0};
        olv::image_unified<olv::image_simple<1, unsigned char>>* image_mask_rotated = nullptr;
        olv::image_unified<olv::image_simple<1, unsigned char>>* image_mask_stain = nullptr;
        olv::image_unified<olv::image_simple<1, unsigned char>>* image_mask_optimized = nullptr;
        olv::image_unified<olv::image_simple<1, unsigned char>>* image_mask_brush = nullptr;
        olv::image_unified<olv::image_simple<1, unsigned char>>* image_mask_polygon = nullptr;
        // Null: no AI shadow (or a uniform one).
        olv::image_unified<olv::image_simple<1, unsigned char>>* image_ai_shadow = nullptr;
        olv::image_unified<olv::image_crossbreed>* image_result = nullptr;
        // x, y, width, height; pixels outside are transparent.
        QRectF rect_crop;
        // False: the mask-view and overlay stages ignore the display buttons.
        bool use_view_options = true;
        // 0 photo, 1 mask, 2 background, 3 composite, 4 output.
        int mode = 0;
    };

    // One call of update_external_image, as it records it.
    struct external_image_call
    {
        const olv::image_unified<olv::image_crossbreed>* source;
        olv::image_unified<olv::image_crossbreed>* target;
    };

    // The single entry to the compute pass; params may be empty.
    void update_images(std::unique_ptr<update_images_parameters> params, bool fast_mode);
    // Called at the start of every update_images call with the block (null
    // when the caller passed none) and fast_mode; empty by default.
    std::function<void(const update_images_parameters*, bool)> update_images_observer;

    // Steps of the pass.
    void update_mask(QRect rect, olv::image_access<olv::pixel_argb> input, olv::image_access<olv::pixel_w> mask,
        olv::image_access<olv::pixel_w> optimized, bool flag);
    void update_polygons();
    void merge_polygon_mask(QRect rect, olv::image_unified<olv::image_simple<1, unsigned char>>& polygon_mask,
        olv::image_unified<olv::image_simple<1, unsigned char>>& mask);
    void merge_stain_mask(QRect rect);
    void remove_stains_new(QRect rect);
    void correct_rotation();
    void update_image_mask_combined_rotated();
    void border_shrink(bool fast, bool force);
    // The current photo's subject box, found now in its own masks by the
    // full scan border_shrink makes (the box of the whole rotated photo when
    // they hold no subject or do not fit the photo); kept in subject_rect
    // and subject_edge_points. What is made from the box (the thumbnail, the
    // output's crop and border, the shadow request) asks for it here.
    QRect subject_box();
    void mask_shrink();
    // Colour statistics, tint curves and colour tables.
    void update_lo_hi_colors();
    void calculate_gray_adjust();
    // Brings icc_profile_lut to the rotated photo's profile: built when the
    // photo has a transform and a profile other than the working sRGB,
    // released otherwise (such pixels are shown as they are).
    void update_icc_lut();
    void neutral_icc_lut(olv::image_unified<olv::image_simple<4, unsigned char>>& table);
    // Rebuilds lut_full from lut (allocating it first when it is empty).
    void calc_lut_full();
    // Reads the LUT file at path into lut and expands it; an empty path, or a
    // missing file the user gives up on, removes the LUT. Does not run the
    // compute pass. True when the table of path is in use (read now or
    // already loaded) or the path is empty; false for a file that did not
    // open or could not be read or expanded. With read_again, a file that
    // is loaded and unchanged is read again all the same.
    bool load_lut(QString path, bool read_again = false);

    // Operations of the workflow and the window that the pass calls.
    // Copies the edited photo offset into the drawn one for both scene items.
    void update_photo_offset() const;
    // Writes the control values to the settings store, once start-up has
    // finished and unless the process-wide switch "sv_dont_save_settings" is
    // set (window/sv_mainwindow_settings.cpp).
    void save_settings();
    // The key-writing part of save_settings, without its guards.
    void save_settings_keys();
    void set_main_scene_rect(QRectF rect);
    // Records the call; then, only while the external view is visible and
    // external_color_managed is set, target becomes a copy of source.
    void update_external_image(
        const olv::image_unified<olv::image_crossbreed>& source, olv::image_unified<olv::image_crossbreed>& target);
    // The output composition (workflow/sv_mainwindow_compose.cpp), built for
    // the preview (olv::image_unified<olv::image_crossbreed> output) and for
    // saving (olv::image_unified<olv::image_freeimage> output): over the
    // background image, or on a plain ground with the Save cell's size
    // options. The status tells an early stop and the failures.
    template <typename Image>
    sv_compose_status save_with_background(
        Image& output, QString& name, const olv::image_unified<olv::image_crossbreed>& source);
    template <typename Image>
    sv_compose_status save_without_background(
        Image& output, QString& name, const olv::image_unified<olv::image_crossbreed>& source);
    // The image moved by (dx, dy) on a canvas of its size in the background
    // kind's colour; timed as "center_image".
    template <typename Image>
    Image center_image(Image& image, int dx, int dy) const;
    // The image framed by the border that calc_border_width(subject_box())
    // gives.
    template <typename Image>
    Image add_border(Image& image);
    // The border width in pixels for the subject box (0 or more).
    int calc_border_width(QRect subject_box);
    // A 32-bit FreeImage copy of a 32-bit QImage's pixel bytes; no tags,
    // flags cleared.
    static olv::image_unified<olv::image_freeimage> image_from_qimage(const QImage& image);
    // The Save cell, the settings and the photo's placement, read once.
    sv_output_options output_options() const;
    // Every update_external_image call while record_external_image_calls is
    // set (tests set it; the application leaves it off).
    std::vector<external_image_call> external_image_calls;
    bool record_external_image_calls = false;

    // ---- Photo workflow (workflow/)

    // The decoded-image cache (sv_image_cache.h) with image_buffer_budget and
    // the machine's memory figures of the moment.
    void store_buffered_image(const olv::image_unified<olv::image_freeimage>& image, const QString& path,
        const QDateTime& last_modified, int kind);
    olv::image_unified<olv::image_freeimage> find_buffered_image(
        const QString& path, QDateTime& last_modified, int kind);
    void store_buffered_mask(const olv::image_unified<olv::image_simple<1, unsigned char>>& image,
        const QString& path, const QDateTime& last_modified, int kind);
    olv::image_unified<olv::image_simple<1, unsigned char>> find_buffered_mask(
        const QString& path, QDateTime& last_modified, int kind);

    // Makes the file the current photo (the second flag is not used), inside
    // one open (sv_photo_opening.h) and its transition; with update, its
    // first pass is part of the open. An open that memory cannot serve, or
    // that fails otherwise, is told once, and leaves the photo shown before
    // in place as the window held it (sv_open_failed).
    void load_photo(QString path, bool update, bool, bool load_brush, bool auto_save);
    // The open itself, which may throw at any step (std::bad_alloc among
    // others).
    void open_photo(QString path, bool update, bool load_brush, bool auto_save);
    // Separate mask files are not loaded in this edition: false, nothing
    // changes.
    bool load_mask(QString path, bool, bool, bool, bool);
    // Makes the file the background image; true when it is in place (read
    // now or the one already shown), false for an empty path or a picture
    // that did not open.
    bool load_background(QString path, bool update, bool fit);
    // The photo shown without a background picture: the picture and its
    // field emptied, the loaded-image type (if shown) become transparent.
    void drop_background_picture();
    // The pause between two looks at a file that is still being written;
    // 100 ms by default. Tests replace it to grow the file in between.
    std::function<void()> file_growth_pause;

    // The Save cell's "Keep original size" text and output name field.
    void set_output_text();
    void set_output_filename();

    // Stepping through the photo and background folders
    // (workflow/sv_mainwindow_stepping.cpp). The photo steps return true when
    // they reached a photo.
    bool photo_next(bool load, bool update, bool always_save_brush, bool load_brush);
    bool photo_previous(bool load, bool update, bool always_save_brush, bool load_brush);
    // A step that memory cannot serve is told and leaves the photo shown
    // before in place (sv_open_failed_for_memory); false then.
    bool photo_next_or_prev(bool load, bool update, bool always_save_brush, bool previous, bool load_brush);
    // The step itself, which may throw std::bad_alloc; opening is the photo
    // being opened when it does.
    bool step_to_neighbour(
        bool load, bool update, bool always_save_brush, bool previous, bool load_brush, QString& opening);
    // Separate mask files are not stepped in this edition: false, nothing
    // changes.
    bool mask_next(bool load, bool update, bool always_save_brush, bool load_brush);
    bool mask_previous(bool load, bool update, bool always_save_brush, bool load_brush);
    bool mask_next_or_prev(bool load, bool update, bool always_save_brush, bool previous, bool load_brush);
    // The background step: true when another picture (or the only one of
    // its folder, read again) became the background.
    bool background_next();
    bool background_previous();
    bool background_next_or_prev(bool previous);

    // Watched folders (workflow/sv_mainwindow_newcomer.cpp).
    void add_newcomer_path_with_retry(const QString& path, int tries);
    void refresh_detect_newcomer_list();

    // Brush files (workflow/sv_mainwindow_brush.cpp).
    // picture_read, when given, is the picture of the file at path, already
    // read whole (the peer's template): it is used instead of reading the
    // file again.
    void load_brush(bool restore_auto_optimize, QString path, const QImage* picture_read = nullptr);
    // True when the setting "settings_fallback_brush" names an existing file.
    bool should_load_fallback_brush();
    // The rotated photo's size for which the crop rectangle was last adapted,
    // one for the process; invalid (none) at start.
    static QSize remembered_photo_size;
    // Parts of load_brush: the restored channels fitted to the photo, and the
    // file's settings packet applied.
    void fit_restored_channels(int width, int height);
    void apply_brush_settings(bool restore_auto_optimize, const QString& path, olv::step_timer& timer);
    // The settings packet held in a "Description" text applied to the
    // controls, as a brush file's are; with an empty path (the window's own
    // values put back) the packet's thumbnail and polygons are left alone.
    void apply_settings_text(
        bool restore_auto_optimize, const QByteArray& description, const QString& path, olv::step_timer& timer);
    void save_brush(bool settings_only, const QString& path, bool packed);
    olv::packet make_brush_settings(bool with_thumbnail);
    // At the window's first pass after a brush file's settings were read
    // (brush_settings_shown_pending): takes the settings as the window shows
    // them now as those the file gave (last_brush_save), while nothing of
    // the photo has changed yet.
    void note_brush_settings_shown();
    // AI requests (workflow/sv_ai_requests.cpp): the AI mask (when not ready
    // or forced) and then, when the process makes shadows, the AI shadow of
    // the current photo, waited for while events are processed. done runs
    // when the request is over, and at once without a photo; not at all when
    // another mask request waits or start-up has not finished. A request
    // that finds no memory (the photo's copy for it, or its scaled form)
    // throws std::bad_alloc, told where the work that asked began.
    void calc_ai_mask(const std::function<void()>& done, bool force);
    // Calculate All in Folder: every photo of the photo folder in listing
    // order (hidden ones only when the current photo is hidden) is loaded
    // with its brush file and given its AI mask and shadow where they are not
    // ready; stops after the current photo once byte 2 of ai_state or the
    // saving dialog's cancelled is set. An empty photo path does nothing.
    void process_folder_ai();
    // Saving (workflow/sv_mainwindow_save.cpp).
    void auto_save();
    // Computes, composes and writes the output of the current photo in every
    // enabled format; an empty name is the current output name. True when
    // every enabled format was written.
    bool save(QString name);
    // Saves the current photo; with ask the user picks the file name first.
    void save_single(bool ask);
    // Moves the saving dialog's centre onto the window's centre when the
    // moved dialog lies inside the available area of the window's screen.
    void centre_saving_dialog();
    // Thumbnails (workflow/sv_mainwindow_thumbnails.cpp).
    // Reads the stored thumbnails of every brush file in the folder of path
    // into thumbnail_cache, once per newly visited folder; their AI flags go
    // into sv_brush_flag_cache for the strip's buttons.
    void load_thumbnails(const QString& path);
    // The strip shows photo as its brush file holds it (its stored
    // thumbnail, or none): after its changes were given up.
    void show_stored_thumbnail(const QString& photo);
    // Repaints every button of the strip.
    void repaint_thumbnails();
    // Rebuilds the strip with a button per photo of photo_folder in QString
    // order, and a millisecond later scrolls the current photo's button into
    // view.
    void update_thumbnails();
    // Scrolls the strip to the first button of the photo in le_photo, with
    // 50 pixels of margin; nothing when no button holds it.
    void scroll_to_current_thumbnail();

    // ---- Remote control (workflow/sv_mainwindow_remote.cpp)

    // Remote mode, as the construction switches it on: logs "Enabling IPC
    // remote mode" (debug line and standard output), appends " [Remote
    // Mode]" to the application's display name, sets the switch
    // "in_remote_mode", registers the peer's commands bound to this window
    // and starts ipc_server under server_name with its command queue paused.
    void enable_remote_mode(const QString& server_name);
    // The end of construction in remote mode: while ipc_server listens, logs
    // "Staring IPC queue processing.", resumes the command queue and returns
    // true; otherwise reports why the server could not start and returns
    // false (the caller then ends the process).
    bool start_remote_queue();
    // Logs why ipc_server could not start and says so in one line on
    // standard error (no box: nobody may be there to answer it).
    void report_remote_start_failure();

    // The handlers of the peer's commands. They log malformed commands and
    // never show a box; writes the peer asks for never replace a file that is
    // not a brush file (workflow/sv_remote_paths.h).
    void ipc_do_action(const olv::ipc::IPCFunctionArgsType& arguments);
    void ipc_set_path(const QVariantMap& arguments);
    void ipc_load_files(const QVariantMap& arguments);
    void ipc_set_brush(const QVariantMap& arguments);
    void ipc_save_brush(const QVariantMap& arguments);
    QVariant ipc_query(const QVariantMap& arguments) const;
    QVariant ipc_save_before_folder_switch(const QVariantMap& arguments) const;
    // In remote mode the peer writes the photo's brush file, with SaveBrush
    // alone: leaving the photo by LoadFiles, and the close (Quit), write
    // none. True in remote mode, with a log line (named by leave) when the
    // photo's markings or settings changed since they were last read or
    // written and are left unwritten.
    bool brush_left_to_peer(const char* leave) const;

    // Window operations the workflow calls.
    void update_histogram();
    void set_photo_scale(float scale);
    void fit_photo_into_background();

    // ---- The views as a whole (window/sv_mainwindow_view.cpp)

    // Sets the main view's zoom in percent (both scale entries, the other
    // entries kept) and calls zoom_changed; a percentage that is not a
    // number, above 10000, or 0.01 or less sets 100.
    void zoom(float percent);
    // Repaints both items and gives the views the main item's bounds; with
    // fit_to_window the main view first fits them (at most 10000 %, at
    // least 10 %).
    void fit(bool fit_to_window);
    // The step of the offset and mask-shift arrows for the modifiers held
    // now: 500 with Alt, 100 with Control, 10 with Shift, else 1.
    int shift_value() const;

    // ---- The side panel's cells, each built once by the constructor and
    // appended to the side panel's layout in this order (the Theme cell comes
    // between modifications and save).
    void add_navigation_cell(QVBoxLayout* side_panel);
    void add_photo_cell(QVBoxLayout* side_panel);
    void add_mask_cell(QVBoxLayout* side_panel);
    void add_background_cell(QVBoxLayout* side_panel);
    void add_modifications_cell(QVBoxLayout* side_panel);
    void add_save_cell(QVBoxLayout* side_panel);

    // ---- Construction steps (window/sv_mainwindow_layout.cpp)
    void add_top_bar();
    void add_main_view();
    void add_thumbnail_strip();
    void add_external_view();
    // The top bar's handlers: the about dialog (one for the process, centred
    // on the window when it fits the screen), the changelog window, and the
    // folder run (an "Error" box without a photo, else the run queued).
    void show_about();
    void show_changelog();
    static QString changelog_text();
    void process_folder();
    // Opens the settings dialog and applies what it hands over.
    void open_settings_dialog();
    // The view-mode handler of a button (0 photo ... 4 output)
    // (window/sv_mainwindow_views.cpp).
    void show_view_mode(int mode);
    // Shows the main view's zoom in the Navigator cell.
    void update_zoom_display();
    // Creates the window's keyboard shortcuts (window/sv_mainwindow_shortcuts.cpp).
    void add_shortcuts();
    // Removes the selected point of the selected polygon; the point after it
    // (or the new last one) becomes the selection.
    void delete_selected_node();
    // Ends the polygon being drawn: the next click starts a new one.
    void finish_polygon();
    // Picks the polygon point under the event's position in the main view
    // (a square of node_pick_radius view pixels around the selected point,
    // node_pick_radius_unselected around the others): the first hit selects
    // its polygon and point; with the right button the point is deleted
    // instead and a full pass runs. Nothing in the output view or without a
    // photo. True when a point was hit (window/sv_mainwindow_markings.cpp).
    bool select_nodes(QMouseEvent* event);
    // Unchecks every tool and both mode buttons and clears the polygon
    // selection; runs no pass.
    void cancel_tools();
    // The next larger or smaller preset zoom of combo_zoom.
    void zoom_in_step();
    void zoom_out_step();
    // Restores the control values from the settings store, reopens the last
    // files when "settings_reopen" asks for it and keeps the stored view for
    // the timed start-up steps (window/sv_mainwindow_settings_keys.cpp).
    void restore_settings();
    // The stored zoom ("view_zoom", 1.0 fits the view) and view centre
    // ("view_center", left alone at 0, 0) of the main view.
    void restore_view();
    // The same for the given zoom factor and centre. Start-up passes the
    // values stored when the window was built: by the time its timer runs,
    // the first compute pass has saved the view as it was then.
    void restore_view(float view_zoom, QPointF view_center);
    // Start-up's view, once construction has returned, the window is shown
    // and no photo transition is under way: with no picture 100 %; the
    // stored zoom and centre when the photo shown is the one they were
    // stored with (view_photo) and the zoom lies between that photo's fit
    // and the highest zoom; a fit otherwise.
    void restore_start_view(float view_zoom, QPointF view_center, const QString& view_photo);
    // The view as stored when the settings were restored, and the last photo
    // it belongs to.
    struct stored_view
    {
        float zoom = 1.0f;
        QPointF centre;
        QString photo;
    };
    stored_view stored_start_view;
    // The timed start-up steps: 100 ms after construction the subject bounds
    // search, 50 ms later the start-up view.
    void start_view_steps();

    // The sizes the main view's pictures had when it was last fitted (or
    // given its start-up view): the photo, its mask and the background
    // image; an empty size for what is missing.
    struct shown_sizes
    {
        QSize photo;
        QSize mask;
        QSize background;
        bool operator==(const shown_sizes& o) const
        {
            return photo == o.photo && mask == o.mask && background == o.background;
        }
        bool operator!=(const shown_sizes& o) const { return !(*this == o); }
    };
    shown_sizes current_shown_sizes() const;
    std::optional<shown_sizes> view_shown_sizes;
    // Called by every path that puts a photo, a mask or a background in
    // place: when their sizes differ from those shown before (or nothing was
    // shown), the Navigator's Fit is clicked once, from the event loop after
    // the load (zero delay) and after the photo transition has ended, so
    // that the new picture is in the scene and the view has its size. Before
    // start-up has given the view its first zoom, only the sizes are noted.
    // With at_once (and in a folder run) the Fit is clicked now, inside the
    // transition.
    void fit_view_when_sizes_change(bool at_once = false);
    bool view_fit_queued = false;

    // ---- The Photo cell's handlers (window/sv_mainwindow_photo_cell.cpp),
    // each run by its control.

    // Open photo: the auto save (unless "auto_save_only_when_loading"), the
    // file dialog from "path_photo" (or the Pictures folder), then the chosen
    // photo loaded with its brush file, its folder watched and the
    // view fitted when a size changed (fit_view_when_sizes_change). A
    // photo already chosen (during an AI wait) skips the dialog.
    void open_photo_clicked(const QString& chosen = QString());
    // Step to the previous or next photo of the folder with the pass
    // suspended; the closing actions (the LUT dial re-applied, both change
    // flags cleared, the pass resumed and run once) run also when the step
    // throws, and the exception then goes on to the caller.
    void step_photo(bool previous);
    void detect_newcomer_toggled(bool checked);
    void auto_save_toggled(bool checked);
    // Empties the decoded-image cache (from the last entry to the first).
    void ignore_orientation_toggled(bool checked);
    // Moves the photo by the arrow's direction (dx, dy each -1, 0 or 1)
    // times the step of the held modifier keys, in both scene items.
    void shift_photo(int dx, int dy);
    void fit_photo_clicked();
    // The scale dial's change, in percent.
    void photo_scale_changed(float percent);
    void open_lut_clicked();
    void remove_lut_clicked();
    void enable_lut_clicked();
    // The LUT intensity dial's change (the value itself is read from the
    // dial's slider).
    void lut_intensity_changed();

    // ---- Settings (window/sv_mainwindow_settings_dialog.cpp)

    // The log console's "multithreading" command: switches the band-parallel
    // processing to one thread and back, and says so on standard output.
    void toggle_multithreading();

    // ---- Colour pick (window/sv_mainwindow_colour_pick.cpp)

    // The screen colour picker's picked colour (connected by construction to
    // colorpicker's picked): logged, and in remote mode sent to the peer as
    // "SetMetadata" when the settings ask for it.
    void on_color_picked(QColor color);
    // The picked colour's answer from the remote peer: a refusal, or a
    // command that ended without an answer, shows a warning. Deletes the
    // response later.
    void on_set_metadata_finished(olv::ipc_v2_response* response);

    // ---- Reset (window/sv_mainwindow_reset.cpp)

    // Returns the window to a fresh start without a photo; offers to remove
    // the brush files of the photo folder.
    void reset_all();

    // ---- Themes (workflow/sv_mainwindow_themes.cpp)

    // Builds the Theme cell (the folded section fold_theme with the "+"
    // button in its header and theme_layout in its scroll area) and appends
    // it to the side-panel layout.
    void add_theme_cell(QVBoxLayout* layout);
    // Appends a tile for the pair to theme_layout and connects its buttons
    // (apply, "Save", delete). Does not write the setting.
    void add_theme(const QString& background, const QString& lut);
    // Writes the setting "themes" from the tiles in theme_layout, also while
    // the switch "sv_dont_save_settings" is set.
    void save_themes();
    // Adds the tiles stored under "themes" in their order; writes nothing.
    void restore_themes();

    bool event(QEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void keyReleaseEvent(QKeyEvent* e) override;
    void moveEvent(QMoveEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void closeEvent(QCloseEvent* e) override;

public slots:
    void qtimer_every_half_second();
    void slot_remove_single();
    void slot_save_single();
    void slot_save_folder();
    void newcomer_detector();
    void link_clicked(QUrl url);
    void display_shift_scale(bool display);
    void display_shift_scale();
    void display_color_correction(bool display);
    void display_color_correction();

private:
    void step_zoom(bool in);
    // Parts of the view-mode handlers.
    void connect_view_mode_buttons();
    bool view_shows_nothing(int mode) const;
    float view_zoom() const;
    float geometry_factor() const;
    void queue_click(QAbstractButton* button);
    void check_view_zoom();
    static std::vector<buffered_image> reserved_cache(std::size_t entries);
    // A table of edge length edge whose grid point (r, g, b) holds the
    // identity (b, g, r, 1) / (edge - 1); no packed table, empty title.
    static olv::lut_rgba_variable identity_lut(std::uint32_t edge);
    // No LUT: empties le_lut and "path_lut", gives lut identity contents at
    // its edge length and expands it.
    void reset_lut();
    // The handlers of a theme tile's buttons.
    void apply_theme(widget_theme* theme);
    void update_theme(widget_theme* theme);
    void delete_theme(widget_theme* theme);

public:
    // Declared last, so destroyed first: no remote command reaches a window
    // whose members are going.
    olv::ipc_v2_server ipc_server;
};

// The two builds of the compute pass: one algorithm compiled for SSE2 and for
// AVX2. Only MainWindow::update_images picks between them.
void update_images_sse2(MainWindow::update_images_parameters& params, bool fast_mode);
void update_images_avx2(MainWindow::update_images_parameters& params, bool fast_mode);
