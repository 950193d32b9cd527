// Making a file the current photo or background image, and the operating
// system's file-open events.

#include "compute/sv_bounds.h"
#include "window/sv_mainwindow.h"
#include "workflow/scope_exit.h"
#include "workflow/sv_action_notice.h"
#include "workflow/sv_auto_save_after_open.h"
#include "workflow/sv_brush_read_ahead.h"
#include "workflow/sv_controls.h"
#include "workflow/sv_damaged_background.h"
#include "workflow/sv_damaged_photo.h"
#include "workflow/sv_folder_listing.h"
#include "workflow/sv_photo_leave.h"
#include "workflow/sv_photo_loading.h"
#include "workflow/sv_photo_opening.h"
#include "workflow/sv_remote_commands.h"
#include "workflow/sv_tell.h"

#include "olv/core/global_storage.h"
#include "olv/core/out_of_memory.h"
#include "olv/core/regular_file.h"
#include "olv/image/image_decode.h"
#include "olv/widgets/message_box.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEvent>
#include <QFileInfo>
#include <QFileOpenEvent>
#include <QThread>
#include <QTimer>
#include <QVariantMap>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <cmath>
#include <new>
#include <memory>
#include <set>
#include <utility>

#include <sys/resource.h>

namespace {

// A file that keeps growing for this long is loaded as it is.
constexpr qint64 growth_wait_limit_ms = 30000;

int saturated_int(std::size_t bytes)
{
    return bytes > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(bytes);
}

} // namespace

sv_open_failure sv_why_not_opened(const QString& path, const olv::image_unified<olv::image_freeimage>& tried)
{
    const auto says = [](const char* text) { return QCoreApplication::translate("MainWindow", text); };
    const QFileInfo info(path);
    sv_open_failure why;
    if (!info.exists()) {
        why.retry_helps = true;
        why.reason = info.absoluteDir().exists() ? says("missing") : says("its folder cannot be reached");
        return why;
    }
    if (!olv::is_regular_file(path)) {
        why.reason = says("not a regular file");
        why.cause = says("It is not a regular file (a pipe or a device, for example) and is not read.");
        return why;
    }
    if (info.size() == 0) {
        why.reason = says("empty");
        why.cause = says("The file is empty.");
        return why;
    }
    if (info.size() > olv::image_freeimage::max_file_bytes) {
        why.reason = says("too large");
        why.cause = says("The file is too large to be opened (2 GiB or more).");
        return why;
    }
    if (!tried.refused_size().isEmpty()) {
        why.reason = says("%1 x %2 pixels").arg(tried.refused_size().width()).arg(tried.refused_size().height());
        why.cause = says("It has more pixels than this machine opens.");
        return why;
    }
    if (tried.refused_bits() > 0) {
        why.reason = says("%1-bit image").arg(tried.refused_bits());
        why.cause =
            says("It is a %1-bit image; pictures must have at least 8 bits per channel.").arg(tried.refused_bits());
        return why;
    }
    const QString error = tried.load_error();
    switch (tried.load_failure()) {
    case olv::image_freeimage::failure_kind::decoder_failed:
    case olv::image_freeimage::failure_kind::timed_out:
        // Crashed, stopped at its time limit, could not be started: the
        // message names the decoder program. A decode stopped at its time
        // limit may finish when tried again.
        why.timed_out = tried.load_failure() == olv::image_freeimage::failure_kind::timed_out;
        why.retry_helps = why.timed_out;
        why.reason = error;
        why.cause = says("The picture could not be decoded: %1.").arg(error);
        return why;
    case olv::image_freeimage::failure_kind::refused:
        why.reason = says("damaged");
        why.cause = says("It is damaged or is no picture this program can read (%1).").arg(error);
        return why;
    case olv::image_freeimage::failure_kind::file_size_limit:
        // A limit of the session, not of the file: reading it again under
        // the same limit cannot help.
        why.reason =
            QCoreApplication::translate("MainWindow", "too large for the file-size limit, raise it with ulimit -f");
        why.cause = QCoreApplication::translate("MainWindow",
            "The file-size limit of this session (ulimit -f) is too low to read it (%1). Raise the limit and open "
            "the file again.")
                        .arg(error);
        return why;
    case olv::image_freeimage::failure_kind::address_space_limit:
        // A limit of the session as well: the picture may be sound.
        why.reason = QCoreApplication::translate(
            "MainWindow", "too large for the address-space limit, raise it with ulimit -v");
        why.cause = QCoreApplication::translate("MainWindow",
            "The address-space limit of this session (ulimit -v) is too low to decode it (%1). Raise the limit and "
            "open the file again.")
                        .arg(error);
        return why;
    case olv::image_freeimage::failure_kind::decoder_bound:
        // Beyond what the decoder is given for any file of its size: no
        // limit of the session is to blame, and none raised can help.
        why.reason = says("too large for the image decoder");
        why.cause = says("Decoding its picture needs more memory than the image decoder is given (%1). It cannot be "
                         "opened on this machine.")
                        .arg(error);
        return why;
    case olv::image_freeimage::failure_kind::no_memory:
        why.retry_helps = true;
        why.reason = says("not enough memory");
        why.cause = says("There was not enough memory for its picture (%1).").arg(error);
        return why;
    case olv::image_freeimage::failure_kind::killed_by_system:
        // The system ended the decoder for memory that others hold (the
        // message says so): once they let go of it, the photo may open.
        why.retry_helps = true;
        why.reason = says("not enough memory");
        why.cause = says("There was not enough memory for its picture: %1.").arg(error);
        return why;
    case olv::image_freeimage::failure_kind::unreadable:
        // The system's own reason: a file this session may not read, or a
        // drive that went away while reading. Either can be mended.
        why.retry_helps = true;
        if (error == QString::fromLocal8Bit(std::strerror(EACCES)) ||
            error == QString::fromLocal8Bit(std::strerror(EPERM))) {
            why.reason = says("no permission to read it");
            why.cause = says("It could not be read: you have no permission to read it (%1).").arg(error);
        } else {
            why.reason = says("unreadable (%1)").arg(error);
            why.cause = says("It could not be read (%1). Is the drive plugged in / reachable?").arg(error);
        }
        return why;
    case olv::image_freeimage::failure_kind::none:
        break;
    }
    // The file is there but could not be read whole (no permission, a
    // drive that went away while reading, no memory): trying again can help.
    why.retry_helps = true;
    why.reason = says("unreadable");
    why.cause = says("It could not be read. Do you have the permission to read it? Is the drive plugged in / "
                     "reachable?");
    return why;
}

sv_open_failure sv_no_32_bit_form()
{
    sv_open_failure why;
    why.reason = QCoreApplication::translate("MainWindow", "no 8-bit form");
    why.cause = QCoreApplication::translate("MainWindow", "It has no form with 8 bits per channel.");
    return why;
}

bool sv_tell_not_opened(MainWindow& w, const QString& path, const sv_open_failure& why, const QString& notice)
{
    const QFileInfo info(path);
    const QString text = why.cause.isEmpty()
        ? QCoreApplication::translate(
              "MainWindow", "Couldn't open: %1\nDoes it still exist? Is the drive plugged in / reachable?")
              .arg(info.absoluteFilePath())
        : QCoreApplication::translate("MainWindow", "Couldn't open: %1\n%2").arg(info.absoluteFilePath(), why.cause);
    const QMessageBox::StandardButtons buttons = why.retry_helps
        ? QMessageBox::StandardButtons(QMessageBox::Retry | QMessageBox::Cancel)
        : QMessageBox::StandardButtons(QMessageBox::Ok);
    return sv_tell(w,
               sv_failure_with(QCoreApplication::translate("MainWindow", "Error: Couldn't open %1").arg(info.baseName()),
                   text, notice, path, buttons)) == QMessageBox::Retry;
}

sv_open_failure sv_not_enough_memory_to_open()
{
    sv_open_failure why;
    why.reason = QCoreApplication::translate("MainWindow", "not enough memory");
    rlimit limit{};
    if (::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
        why.cause = QCoreApplication::translate("MainWindow",
            "There was not enough memory to open it within the address-space limit of this session (ulimit -v, "
            "%1 MiB). Raise the limit or open a smaller photo.")
                        .arg(static_cast<qulonglong>(limit.rlim_cur >> 20));
    } else {
        why.cause = QCoreApplication::translate("MainWindow",
            "There was not enough memory to open it. Close other programs or open a smaller photo.");
    }
    return why;
}

int sv_account_unnamable_photos(MainWindow& w, const QString& folder)
{
    const QList<QByteArray> names = sv_unnamable_images(folder);
    if (names.isEmpty()) {
        return 0;
    }
    sv_open_failure why;
    why.reason = QCoreApplication::translate("MainWindow", "name not valid UTF-8, rename the file");
    why.cause = QCoreApplication::translate("MainWindow",
        "Its name is not valid UTF-8 (the bytes that do not fit are shown as \\xNN), so it cannot be opened. "
        "Rename the file to open it.");
    const QDir dir(folder);
    for (const QByteArray& name : names) {
        const QString path = dir.absoluteFilePath(sv_escaped_name(name));
        sv_tell_not_opened(w, path, why, QStringLiteral("ImageNotOpened"));
        sv_note_left_out(w, path, why.reason);
    }
    return static_cast<int>(names.size());
}

olv::image_unified<olv::image_freeimage> sv_read_outside_image(const QString& path, bool apply_orientation)
{
    // A FIFO would block the open for ever and a device might never end; a
    // folder is no picture either.
    if (!olv::is_regular_file(path)) {
        if (QFileInfo::exists(path) && !QFileInfo(path).isDir()) {
            qWarning("'%s' is no regular file; it is not opened.", qUtf8Printable(path));
        }
        return olv::image_unified<olv::image_freeimage>();
    }
    try {
        return olv::image_unified<olv::image_freeimage>(path, false, false, apply_orientation);
    } catch (const std::bad_alloc&) {
        // Found short of memory around the decode (its tags, the turn by
        // its orientation): told as that, like a decode that found none.
        olv::image_unified<olv::image_freeimage> none;
        none.set_load_failure(olv::image_freeimage::memory_failure_kind(),
            olv::image_freeimage::memory_failure_text(QStringLiteral("no room to read and turn its picture")));
        qWarning("'%s' could not be read: %s.", qUtf8Printable(path), qUtf8Printable(none.load_error()));
        return none;
    }
}

bool sv_to_32_bits(olv::image_unified<olv::image_freeimage>& image)
{
    if (!image || image.bytes_per_pixel() == 4) {
        return static_cast<bool>(image);
    }
    const QString size = QStringLiteral("%1 x %2").arg(image.width()).arg(image.height());
    try {
        image.convert_to_32_bits();
    } catch (const std::bad_alloc&) {
        // The conversion found no memory: told as that, never taken for a
        // picture without a 32-bit form.
        image.set_load_failure(olv::image_freeimage::memory_failure_kind(),
            olv::image_freeimage::memory_failure_text(QStringLiteral("no room for the 32-bit form of its picture of ") +
                                                      size));
        return false;
    }
    // Pixels FreeImage has no 32-bit form for are left as they were.
    return image.bytes_per_pixel() == 4;
}

using mask_image = olv::image_unified<olv::image_simple<1, unsigned char>>;

struct sv_photo_kept
{
    // The photo counter of the photo kept; taken once another photo has
    // taken its place.
    std::uint64_t counter = 0;
    bool taken = false;

    // Moved out of the window.
    olv::image_unified<olv::image_freeimage> image_input;
    mask_image image_mask_brush;
    mask_image image_mask_ai;
    mask_image image_ai_shadow;
    mask_image image_mask_stain;
    mask_image ai_shadow_source;
    mask_image ai_shadow_last_rotated;
    float ai_shadow_source_angle = 0.0f;
    float last_ai_shadow_angle = 0.0f;
    float rotation_total_angle = 0.0f;
    float rotation_correction_angle = 0.0f;

    // Copied: every control as the settings packet holds it, and what the
    // window keeps beside the controls.
    QByteArray settings;
    std::vector<mask_polygon> polygons;
    QRectF rect_crop;
    QRectF rect_crop_user;
    bool rect_crop_manual = false;
    QSize remembered_photo_size;
    QPoint mask_shift;
    QRect subject_rect;
    std::array<QPoint, 4> subject_edge_points{};
    std::array<std::uint8_t, 4> ai_state{};
    bool ai_mask_ready = false;
    bool ai_shadow_ready = false;
    int chromakey_color = 2;

    // The brush-file record.
    file_state photo_file;
    file_state brush_file;
    bool brush_file_is_own = false;
    QString brush_damage;
    brush_save_record last_brush_save;
    bool brush_settings_shown_pending = false;
    std::uint64_t brush_saved_photo = UINT64_MAX;
    bool brush_markings_changed = false;
    bool controls_changed = false;
    bool ipc_brush_pending = false;
    MainWindow::unopened_background background_unopened;
    MainWindow::unopened_reference lut_unopened;
    // A background picture was in the window (the packet names it then).
    bool background_picture_shown = false;

    // The path field, the photo's folder and its watch.
    QString shown_path;
    QString photo_folder;
    QString watched_photo_dir;
    std::set<QString> newcomer_known_files;
};

sv_photo_before::sv_photo_before(MainWindow& w)
    : path(w.image_input ? w.photo_file.path : QString())
    , counter(w.photo_counter)
{
    // An open inside another that still shows the same photo shares what
    // the outer one keeps; otherwise this one keeps the photo shown.
    kept = w.photo_kept.lock();
    if (kept == nullptr || kept->counter != counter) {
        kept = std::make_shared<sv_photo_kept>();
        kept->counter = counter;
        w.photo_kept = kept;
    }
}

sv_photo_before::~sv_photo_before() = default;

sv_photo_before sv_photo_shown(MainWindow& w)
{
    return sv_photo_before(w);
}

namespace {

// Whether the new photo may start from the markings of the photo before
// (the peer's ForceKeepBrush, or the setting that keeps the markings).
bool markings_may_follow(const MainWindow& w)
{
    return w.ipc_brush_pending || w.settings.value(QStringLiteral("settings_keep_brush"), false).toBool();
}

// Moves out what the window holds of the photo shown into kept; what may
// throw (the copies) is done before anything is moved. A new photo that
// reads no brush file of its own keeps the markings and channels of the
// photo before: they are copied then.
void keep_photo(MainWindow& w, sv_photo_kept& kept, bool reads_own_brush)
{
    kept.settings = sv_shown_settings_text(w);
    kept.polygons = w.polygons;
    kept.shown_path = sv_controls::text(w.le_photo);
    kept.photo_folder = w.photo_folder;
    kept.watched_photo_dir = w.watched_photo_dir;
    kept.newcomer_known_files = w.newcomer_known_files;
    kept.photo_file = w.photo_file;
    kept.brush_file = w.brush_file;
    kept.brush_damage = w.brush_damage;
    kept.last_brush_save = w.last_brush_save;
    // The markings stay where the new photo may start from them (a kept
    // brush, or an open that reads no brush file): a copy is kept then.
    const bool markings_stay = !reads_own_brush || markings_may_follow(w);
    if (markings_stay) {
        kept.image_mask_brush = w.image_mask_brush;
    }
    if (!reads_own_brush) {
        kept.image_mask_ai = w.image_mask_ai;
        kept.image_ai_shadow = w.image_ai_shadow;
        kept.image_mask_stain = w.image_mask_stain;
        kept.ai_shadow_source = w.ai_shadow_source;
        kept.ai_shadow_last_rotated = w.ai_shadow_last_rotated;
    }

    kept.rect_crop = w.rect_crop;
    kept.rect_crop_user = w.rect_crop_user;
    kept.rect_crop_manual = w.rect_crop_manual;
    kept.remembered_photo_size = MainWindow::remembered_photo_size;
    kept.mask_shift = w.mask_shift;
    kept.subject_rect = w.subject_rect;
    kept.subject_edge_points = w.subject_edge_points;
    kept.ai_state = w.ai_state;
    kept.ai_mask_ready = w.ai_mask_ready;
    kept.ai_shadow_ready = w.ai_shadow_ready;
    kept.chromakey_color = w.chromakey_color;
    kept.brush_file_is_own = w.brush_file_is_own;
    kept.brush_settings_shown_pending = w.brush_settings_shown_pending;
    kept.brush_saved_photo = w.brush_saved_photo;
    kept.brush_markings_changed = w.brush_markings_changed;
    kept.controls_changed = w.controls_changed;
    kept.ipc_brush_pending = w.ipc_brush_pending;
    kept.background_unopened = w.background_unopened;
    kept.lut_unopened = w.lut_unopened;
    kept.background_picture_shown = static_cast<bool>(w.image_background_original);
    kept.ai_shadow_source_angle = w.ai_shadow_source_angle;
    kept.last_ai_shadow_angle = w.last_ai_shadow_angle;
    kept.rotation_total_angle = w.rotation_total_angle;
    kept.rotation_correction_angle = w.rotation_correction_angle;

    kept.image_input = std::move(w.image_input);
    if (!markings_stay) {
        kept.image_mask_brush = std::move(w.image_mask_brush);
    }
    if (reads_own_brush) {
        // The new photo's brush-file read gives it its own.
        kept.image_mask_ai = std::move(w.image_mask_ai);
        kept.image_ai_shadow = std::move(w.image_ai_shadow);
        kept.image_mask_stain = std::move(w.image_mask_stain);
        kept.ai_shadow_source = std::move(w.ai_shadow_source);
        kept.ai_shadow_last_rotated = std::move(w.ai_shadow_last_rotated);
    }
    // Made again from the picture should it come back.
    w.image_input_rotated = olv::image_unified<olv::image_freeimage>();
    kept.taken = true;
}

template <class T>
void drop(T& image)
{
    image = T();
}

// The window without a photo: no picture, no name, nothing of a photo's
// own to be written, and no buffer sized by the photo that went (its
// picture and turned picture, its masks and channels, the pass's working
// masks, result and external view): a photo put in its place makes its own
// at its own size, never asks for one more of the size that went.
void leave_without_photo(MainWindow& w)
{
    drop(w.image_input);
    drop(w.image_input_rotated);
    drop(w.image_mask_ai);
    drop(w.image_ai_shadow);
    drop(w.ai_shadow_source);
    drop(w.ai_shadow_last_rotated);
    drop(w.image_mask_rotated);
    drop(w.image_mask_optimized);
    drop(w.image_mask_brush);
    drop(w.image_mask_stain);
    drop(w.image_mask_polygon);
    drop(w.image_result);
    drop(w.image_external);
    w.photo_file = file_state();
    w.brush_markings_changed = false;
    w.controls_changed = false;
    w.photo_replaced();
    sv_controls::set_text(w.le_photo, QString());
}

// A reference of the photo kept (its counter) as one of the photo put back
// (now).
std::uint64_t counted_now(std::uint64_t photo, std::uint64_t kept, std::uint64_t now)
{
    return photo == kept ? now : photo;
}

// The controls of the photo kept (or of the window kept without a photo),
// in the one place that writes them as a photo opens, with the references of
// its background picture and table. The angle is taken as the dial's own,
// with no update of its own queued: the photo is turned afterwards, once, as
// it was held. now: the photo counter the kept photo comes back under.
void restore_controls(MainWindow& w, const sv_photo_kept& kept, std::uint64_t now)
{
    {
        const sv_file_values_scope file_values(w, true);
        olv::step_timer timer("the photo before put back", true);
        const scope_exit not_from_file([&w, before = w.rotation_from_brush_file] { w.rotation_from_brush_file = before; });
        w.rotation_from_brush_file = true;
        w.apply_settings_text(true, kept.settings, QString(), timer);
    }
    // A packet without a background picture leaves the one in the window:
    // a window that had none gets none back.
    if (!kept.background_picture_shown && w.image_background_original) {
        w.drop_background_picture();
    }
    w.mask_shift = kept.mask_shift;
    w.chromakey_color = kept.chromakey_color;
    w.rotation_total_angle = kept.rotation_total_angle;
    w.rotation_correction_angle = kept.rotation_correction_angle;
    // A background picture that could not be read again keeps the photo's
    // own reference (the packet's), which its next brush write stores.
    if (!w.background_unopened.holds_for(now)) {
        w.background_unopened = kept.background_unopened;
        w.background_unopened.photo = counted_now(kept.background_unopened.photo, kept.counter, now);
    }
    w.lut_unopened = kept.lut_unopened;
    w.lut_unopened.photo = counted_now(kept.lut_unopened.photo, kept.counter, now);
}

// The photo kept comes back as the window held it, under a new photo
// counter (nothing begun for the photo that went may touch it): its
// picture and masks moved back, its controls applied from their packet as a
// brush file's are (without the thumbnail and the polygons, which come back
// as they were), its records as they were.
void restore_photo(MainWindow& w, sv_photo_kept& kept)
{
    const sv_transition_guard transition(w);
    kept.taken = false;
    const std::uint64_t now = w.photo_counter;

    w.image_input = std::move(kept.image_input);
    w.image_mask_brush = std::move(kept.image_mask_brush);
    w.image_mask_ai = std::move(kept.image_mask_ai);
    w.image_mask_stain = std::move(kept.image_mask_stain);
    w.ai_shadow_source = std::move(kept.ai_shadow_source);
    w.ai_shadow_source_angle = kept.ai_shadow_source_angle;
    w.ai_shadow_last_rotated = std::move(kept.ai_shadow_last_rotated);
    w.last_ai_shadow_angle = kept.last_ai_shadow_angle;
    w.image_ai_shadow = std::move(kept.image_ai_shadow);
    w.rotation_total_angle = kept.rotation_total_angle;
    w.rotation_correction_angle = kept.rotation_correction_angle;
    w.photo_file = kept.photo_file;
    w.brush_file = kept.brush_file;
    w.brush_file_is_own = kept.brush_file_is_own;
    w.brush_damage = kept.brush_damage;
    sv_controls::set_text(w.le_photo, kept.shown_path);

    restore_controls(w, kept, now);
    // Everything else the packet leaves out or that its values set on the
    // way.
    w.polygons = std::move(kept.polygons);
    w.selected_polygon = -1;
    w.selected_node = nullptr;
    w.rect_crop = kept.rect_crop;
    w.rect_crop_user = kept.rect_crop_user;
    w.rect_crop_manual = kept.rect_crop_manual;
    MainWindow::remembered_photo_size = kept.remembered_photo_size;
    w.last_brush_save = kept.last_brush_save;
    w.brush_settings_shown_pending = kept.brush_settings_shown_pending;
    w.brush_saved_photo = counted_now(kept.brush_saved_photo, kept.counter, now);
    w.ipc_brush_pending = kept.ipc_brush_pending;

    // The folder and its watch as they were.
    w.photo_folder = kept.photo_folder;
    if (w.watched_photo_dir != kept.watched_photo_dir) {
        if (!w.watched_photo_dir.isEmpty()) {
            w.newcomer_watcher.removePath(w.watched_photo_dir);
        }
        w.watched_photo_dir = kept.watched_photo_dir;
        w.newcomer_known_files = std::move(kept.newcomer_known_files);
        if (!w.watched_photo_dir.isEmpty() &&
            !w.newcomer_watcher.directories().contains(w.watched_photo_dir, Qt::CaseSensitive)) {
            w.add_newcomer_path_with_retry(w.watched_photo_dir, 10);
        }
    }

    // What is made from the picture and the masks.
    sv_make_rotated_photo(w);
    w.update_image_mask_combined_rotated();
    w.ai_state = kept.ai_state;
    w.ai_mask_ready = kept.ai_mask_ready;
    w.ai_shadow_ready = kept.ai_shadow_ready;
    w.subject_rect = kept.subject_rect;
    w.subject_edge_points = kept.subject_edge_points;
    w.update_histogram();
    w.update_icc_lut();
    w.set_output_filename();
    for (scene_image* item : {w.scene_image_main, w.scene_image_external}) {
        if (item != nullptr) {
            item->photo_offset_shown = item->photo_offset;
        }
    }
    w.brush_markings_changed = kept.brush_markings_changed;
    w.controls_changed = kept.controls_changed;
    if (!w.updates_suspended) {
        w.update_images(nullptr, false);
    }
    w.fit_view_when_sizes_change();
    if (w.image_input) {
        qInfo("'%s' is shown again as it was before the open that failed.", qUtf8Printable(w.photo_file.path));
    } else {
        qInfo("The window is again without a photo, as it was before the open that failed.");
    }
}

} // namespace

void sv_take_photo_place(MainWindow& w, olv::image_unified<olv::image_freeimage>&& loaded, const QString& path,
    const QDateTime& modified, bool reads_own_brush)
{
    // A window without a photo is kept too: its controls, background
    // picture and table come back should this open fail.
    const std::shared_ptr<sv_photo_kept> kept = w.photo_kept.lock();
    if (kept != nullptr && !kept->taken && kept->counter == w.photo_counter) {
        keep_photo(w, *kept, reads_own_brush);
    }
    w.image_input = std::move(loaded);
    w.photo_file.path = path;
    w.photo_file.last_modified = modified;
    w.photo_replaced();
}

void sv_leave_without_photo(MainWindow& w)
{
    leave_without_photo(w);
}

QString sv_photo_to_reopen(const MainWindow& w)
{
    const std::shared_ptr<sv_photo_kept> kept = w.photo_kept.lock();
    if (kept != nullptr && kept->taken) {
        return kept->shown_path;
    }
    return sv_controls::text(w.le_photo);
}

namespace {

// The text of a failed open, with what its put-back could not show again.
sv_open_failure with_loss(sv_open_failure why, const QString& loss)
{
    if (!loss.isEmpty()) {
        why.cause += QLatin1Char('\n') + loss;
    }
    return why;
}

} // namespace

void sv_open_failed_for_memory(MainWindow& w, QString path, const sv_photo_before& before)
{
    // The photo before is back before the failure is told: the box's event
    // loop runs nothing of the photo that did not open.
    const QString loss = sv_put_photo_before_back(w, before);
    try {
        sv_tell_not_opened(w, path, with_loss(sv_not_enough_memory_to_open(), loss), QStringLiteral("ImageNotOpened"));
        sv_note_left_out(w, path, sv_not_enough_memory_to_open().reason);
    } catch (const std::bad_alloc&) {
        qWarning("There was not enough memory to open '%s'.", qUtf8Printable(path));
    }
}

void sv_open_failed(MainWindow& w, QString path, const sv_photo_before& before, const std::exception_ptr& error)
{
    if (olv::is_memory_exception(error)) {
        sv_open_failed_for_memory(w, std::move(path), before);
        return;
    }
    const QString what = sv_exception_text(error);
    qCritical("The open of '%s' stopped: %s", qUtf8Printable(path), qUtf8Printable(what));
    // As for memory: the photo before is back before the box opens.
    const QString loss = sv_put_photo_before_back(w, before);
    try {
        const QFileInfo info(path);
        QString text = QCoreApplication::translate("MainWindow", "Couldn't open: %1\nIts open stopped: %2")
                           .arg(info.absoluteFilePath(), what);
        if (!loss.isEmpty()) {
            text += QLatin1Char('\n') + loss;
        }
        sv_tell(w,
            sv_failure_with(QCoreApplication::translate("MainWindow", "Error: Couldn't open %1").arg(info.baseName()),
                text, QStringLiteral("ActionFailed"), path));
        sv_note_left_out(w, path, QCoreApplication::translate("MainWindow", "its open stopped: %1").arg(what));
    } catch (const std::bad_alloc&) {
        qWarning("The open of '%s' stopped.", qUtf8Printable(path));
    }
}

QString sv_put_photo_before_back(MainWindow& w, const sv_photo_before& before)
{
    // An open that puts the photo before back may itself fail: the window
    // is then left without a photo, and the caller tells it with its own
    // failure.
    static bool putting_back = false;
    if (w.photo_counter == before.counter) {
        // The photo shown before never left its place.
        return QString();
    }
    // The half-opened photo goes first, freeing its memory; none of its
    // marks may write a brush file.
    leave_without_photo(w);
    if (putting_back) {
        return QString();
    }
    const std::shared_ptr<sv_photo_kept> kept = before.kept;
    if (kept != nullptr && kept->taken && kept->counter == before.counter) {
        putting_back = true;
        const scope_exit done([] { putting_back = false; });
        const bool unsaved = kept->brush_markings_changed || kept->controls_changed;
        try {
            restore_photo(w, *kept);
            return QString();
        } catch (...) {
            const std::exception_ptr error = std::current_exception();
            qWarning("'%s' could not be shown again: %s", qUtf8Printable(before.path),
                qUtf8Printable(sv_exception_text(error)));
            leave_without_photo(w);
            // The window goes on without a photo, with the controls shown
            // before the open: never those of the photo that did not open.
            try {
                restore_controls(w, *kept, w.photo_counter);
            } catch (...) {
                qWarning("The controls shown before the open could not all be set again: %s",
                    qUtf8Printable(sv_exception_text(std::current_exception())));
            }
            if (before.path.isEmpty()) {
                return QString();
            }
            const QString name = QFileInfo(before.path).fileName();
            QString loss = olv::is_memory_exception(error)
                ? QCoreApplication::translate("MainWindow",
                      "%1, the photo shown before, could not be shown again: the memory it needed could not be had.")
                      .arg(name)
                : QCoreApplication::translate("MainWindow", "%1, the photo shown before, could not be shown again: %2")
                      .arg(name, sv_exception_text(error));
            if (unsaved) {
                loss += QLatin1Char(' ') +
                        QCoreApplication::translate("MainWindow", "Its changes that were not saved are lost.");
            }
            return loss;
        }
    }
    // Nothing kept: the photo before is opened again from its file.
    if (before.path.isEmpty() || !QFileInfo(before.path).isFile()) {
        return QString();
    }
    {
        putting_back = true;
        const scope_exit done([] { putting_back = false; });
        const sv_photo_before none = sv_photo_shown(w);
        try {
            w.open_photo(before.path, true, true, false);
        } catch (...) {
            sv_open_failed(w, before.path, none, std::current_exception());
        }
    }
    if (w.photo_file.path != before.path || !w.image_input) {
        leave_without_photo(w);
    }
    return QString();
}

sv_file_values_scope::sv_file_values_scope(MainWindow& w, bool with_markings)
    : w_(w)
    , with_markings_(with_markings)
    , controls_(w.controls_changed)
    , markings_(w.brush_markings_changed)
{
}

sv_file_values_scope::~sv_file_values_scope()
{
    w_.controls_changed = controls_;
    if (with_markings_) {
        w_.brush_markings_changed = markings_;
    }
}

bool sv_write_late_markings(MainWindow& w)
{
    if (w.brush_markings_changed && w.brush_saved_photo == w.photo_counter) {
        qInfo("The markings of '%s' changed after they were saved; they are saved again before the next photo "
              "takes their place.",
            qUtf8Printable(sv_controls::text(w.le_photo)));
        return sv_write_brush_before_leaving(w);
    }
    return true;
}

namespace {

// The window is about to close: a close waits behind the running step, or
// the remote peer's Quit waits in the command queue that the step holds back.
bool close_asked(const MainWindow& w)
{
    return w.close_queued || w.quit_after_close ||
           w.ipc_server.command_waiting(QStringLiteral("DoAction"), &sv_remote::asks_quit);
}

// The photo of folder takes the window's place: the folder becomes the
// photo folder and is watched instead of the last one; when it is another
// folder, its files listed before the photo was read are the known ones,
// and a file that arrived since waits for the watched-folder mode.
void switch_photo_folder(MainWindow& w, const QString& folder, bool another_folder, const QStringList& listed_before)
{
    w.photo_folder = folder;
    if (another_folder) {
        if (!w.watched_photo_dir.isEmpty()) {
            w.newcomer_watcher.removePath(w.watched_photo_dir);
        }
        w.watched_photo_dir = folder;
        w.newcomer_known_files = std::set<QString>(listed_before.cbegin(), listed_before.cend());
    }
    if (!w.newcomer_watcher.directories().contains(folder, Qt::CaseSensitive)) {
        w.add_newcomer_path_with_retry(folder, 10);
    }
    if (another_folder && sv_controls::is_on(w.cb_detect_newcomer)) {
        for (const QString& file : sv_list_images(folder, true)) {
            if (w.newcomer_known_files.count(file) == 0) {
                w.is_busy_newcomer_queue = true;
                break;
            }
        }
    }
}

} // namespace

sv_photo_fetch sv_fetch_photo(MainWindow& w, const QString& path, olv::image_unified<olv::image_freeimage>& photo,
    QDateTime& modified, const char*& source)
{
    try {
        photo = w.find_buffered_image(path, modified, 0);
    } catch (const std::bad_alloc&) {
        // No memory for the copy out of the cache: the file is read as a new
        // one would be.
        photo = olv::image_unified<olv::image_freeimage>();
    }
    // A cached photo whose 32-bit copy finds no memory is left empty, and is
    // read as a new file would be.
    sv_to_32_bits(photo);
    if (photo) {
        source = "from buffered images";
        const QString damage = sv_photo_damage(w, path);
        if (!damage.isEmpty()) {
            sv_tell_damaged_photo(w, path, damage);
        }
        return sv_photo_fetch::ready;
    }
    bool tried_again = false;
    for (;;) {
        photo = sv_read_outside_image(path, !sv_controls::is_on(w.cb_ignore_orientation));
        // The photo is used in its 32-bit form: one for which there is no
        // memory is told as that, never made an empty photo.
        sv_to_32_bits(photo);
        if (photo || QFileInfo(path).isDir()) {
            modified = QFileInfo(path).lastModified();
            source = "from drive";
            // Only pixels not read make a photo damaged; a reader's warnings
            // went to the log with the load.
            sv_note_photo_damage(w, path, photo.damage());
            if (!photo.damage().isEmpty()) {
                sv_tell_damaged_photo(w, path, photo.damage());
            }
            return sv_photo_fetch::ready;
        }
        const sv_open_failure why = sv_why_not_opened(path, photo);
        if (why.timed_out && !tried_again && !sv_person_present(w) && !close_asked(w)) {
            // Nobody is there to press Retry: a decode stopped at its time
            // limit is tried once more before the photo is left out (not
            // when the window is to close: the close would wait for it).
            tried_again = true;
            qWarning("'%s': %s; it is read once more.", qUtf8Printable(path), qUtf8Printable(why.reason));
            continue;
        }
        if (photo.refused_bits() > 0) {
            // Refused by rule: reading it again cannot help.
            sv_tell_refused_depth(w, path, photo.refused_bits());
            sv_note_left_out(w, path, why.reason);
            return sv_photo_fetch::cancelled;
        }
        if (!photo.refused_size().isEmpty()) {
            // Refused by its pixel count, read from its header.
            sv_tell_refused_size(w, path, photo.refused_size());
            sv_note_left_out(w, path, why.reason);
            return sv_photo_fetch::cancelled;
        }
        if (!sv_tell_not_opened(w, path, why, QStringLiteral("ImageNotOpened"))) {
            sv_note_left_out(w, path, why.reason);
            return sv_photo_fetch::cancelled;
        }
    }
}

namespace {

// What the window says about a photo it loads or refuses (sv_tell: a box, or
// a log line and an "ActionDone" notice with the name notice, the photo's
// path and the text).
void sv_tell_about_photo(MainWindow& w, const QString& path, const QString& title, const QString& text,
    const QString& notice, bool critical)
{
    sv_failure told = sv_failure_with(title, text, notice, path);
    told.icon = critical ? QMessageBox::Critical : QMessageBox::Warning;
    sv_tell(w, told);
}

} // namespace


void sv_tell_damaged_photo(MainWindow& w, const QString& path, const QString& reader_messages)
{
    const QString told = QFileInfo(path).absoluteFilePath();
    if (w.damaged_photos_told.contains(told)) {
        return;
    }
    // Told only once a person has seen the box: a log line of a run, or a
    // notice to a peer, leaves the box for when a person opens the photo.
    if (sv_person_present(w)) {
        w.damaged_photos_told.insert(told);
    }
    const QString first = reader_messages.section(QLatin1Char('\n'), 0, 0);
    sv_tell_about_photo(w, path,
        QCoreApplication::translate("MainWindow", "Warning: %1 is damaged").arg(QFileInfo(path).fileName()),
        QCoreApplication::translate("MainWindow",
            "%1 is damaged or incomplete (%2).\nIt is shown as far as it could be read: check the picture before "
            "you save a cut-out of it.")
            .arg(told, first),
        QStringLiteral("ImageDamaged"), false);
}

void sv_tell_refused_depth(MainWindow& w, const QString& path, int bits)
{
    const QFileInfo info(path);
    sv_tell_about_photo(w, path, QCoreApplication::translate("MainWindow", "Error: Couldn't open %1").arg(info.baseName()),
        QCoreApplication::translate("MainWindow", "%1 is a %2-bit image; photos must have at least 8 bits per channel.")
            .arg(info.absoluteFilePath())
            .arg(bits),
        QStringLiteral("ImageRefused"), true);
}

void sv_tell_refused_size(MainWindow& w, const QString& path, QSize size)
{
    const QFileInfo info(path);
    const std::uint64_t pixels = std::uint64_t(size.width()) * std::uint64_t(size.height());
    sv_tell_about_photo(w, path, QCoreApplication::translate("MainWindow", "Error: Couldn't open %1").arg(info.baseName()),
        QCoreApplication::translate("MainWindow", "%1 is %2 x %3 (%4 megapixels); this machine opens photos up to %5 "
                                                  "megapixels.")
            .arg(info.absoluteFilePath())
            .arg(size.width())
            .arg(size.height())
            .arg(olv::image_megapixels(pixels, true))
            .arg(olv::image_megapixels(olv::image_pixel_limit(), false)),
        QStringLiteral("ImageRefused"), true);
}

olv::image_unified<olv::image_freeimage> sv_read_background(MainWindow& w, const QString& path)
{
    for (;;) {
        olv::image_unified<olv::image_freeimage> loaded = sv_read_outside_image(path, true);
        if (!loaded.refused_size().isEmpty()) {
            sv_tell_refused_size(w, path, loaded.refused_size());
            return olv::image_unified<olv::image_freeimage>();
        }
        // Every background is used in its 32-bit form; a picture without one
        // (signed samples, for example) is refused like an unreadable file,
        // one without the memory for it is told as memory.
        if (sv_to_32_bits(loaded)) {
            return loaded;
        }
        if (QFileInfo(path).isDir()) {
            return olv::image_unified<olv::image_freeimage>();
        }
        const sv_open_failure why = loaded ? sv_no_32_bit_form() : sv_why_not_opened(path, loaded);
        if (!sv_tell_not_opened(w, path, why, QStringLiteral("BackgroundNotOpened"))) {
            return olv::image_unified<olv::image_freeimage>();
        }
    }
}

namespace {

// A turned photo is a new bitmap: it takes over what the photo carries
// beside its pixels, its ICC profile (with the transforms to sRGB of that
// profile), its metadata tags, its load flags and its resolution.
void carry_photo_details(const olv::image_unified<olv::image_freeimage>& photo,
    olv::image_unified<olv::image_freeimage>& turned)
{
    turned.copy_impl_details(photo);
    turned.exif_tags = photo.exif_tags;
    turned.is_jpeg = photo.is_jpeg;
    turned.is_tiff = photo.is_tiff;
    turned.is_raw = photo.is_raw;
    if (photo.bitmap != nullptr && turned.bitmap != nullptr) {
        FreeImage_SetDotsPerMeterX(turned.bitmap, FreeImage_GetDotsPerMeterX(photo.bitmap));
        FreeImage_SetDotsPerMeterY(turned.bitmap, FreeImage_GetDotsPerMeterY(photo.bitmap));
    }
}

} // namespace

olv::image_unified<olv::image_freeimage> sv_turned_photo(const MainWindow& w, float angle)
{
    olv::image_unified<olv::image_freeimage> turned;
    if (angle != 0.0f && w.image_input) {
        turned = w.image_input.rotated(angle, sv_controls::is_on(w.cb_rotation_bilinear));
        carry_photo_details(w.image_input, turned);
    } else {
        turned = w.image_input;
    }
    if (turned && w.display_profile != nullptr) {
        turned.create_transform(w.display_profile);
    }
    return turned;
}

void sv_turn_photo(MainWindow& w, float angle)
{
    w.image_input_rotated = sv_turned_photo(w, angle);
}

void sv_make_rotated_photo(MainWindow& w)
{
    sv_turn_photo(w, sv_bounds::rotation_angle(w));
}

sv_background_copies sv_background_copies_of(const MainWindow& w, olv::image_unified<olv::image_freeimage> image)
{
    sv_background_copies copies;
    copies.damage = sv_background_damage_of(image);
    copies.original = std::move(image);
    copies.original.convert_to_32_bits();
    if (w.display_profile != nullptr) {
        copies.original.create_transform(w.display_profile);
    }
    copies.shown = copies.original;
    copies.shown.apply_icc_profile(copies.original.get_icc_profile_transform());
    {
        const olv::image_unified<olv::image_crossbreed> view = copies.shown.to_crossbreed();
        // A QImage form that memory could not hold comes back null (and
        // reported): the copies fail as memory, never with an empty view.
        if (copies.shown && view.isNull()) {
            throw std::bad_alloc();
        }
        copies.view = view;
    }
    copies.view_tags = copies.shown.exif_tags;
    return copies;
}

void sv_install_background(MainWindow& w, sv_background_copies&& copies)
{
    w.background_damage = std::move(copies.damage);
    // Another background chosen: the reference of a picture that did not
    // open is not written back any more.
    w.background_unopened = MainWindow::unopened_background();
    w.image_background_original = std::move(copies.original);
    w.background_changed = true;
    w.image_background = std::move(copies.shown);
    // The view's image shares the pixels made for it.
    static_cast<olv::image_crossbreed&>(w.image_background_view) = copies.view;
    copies.view = QImage();
    w.image_background_view.exif_tags.swap(copies.view_tags);
    w.image_background_view.is_jpeg = w.image_background.is_jpeg;
    w.image_background_view.is_tiff = w.image_background.is_tiff;
    w.image_background_view.is_raw = w.image_background.is_raw;
    w.update_external_image(w.image_background_view, w.image_background_external);
}

sv_fit sv_background_fit(QSize photo, QSize background)
{
    sv_fit fit;
    if (photo.width() <= 0 || photo.height() <= 0 || background.width() <= 0 || background.height() <= 0) {
        return fit;
    }
    const float pw = static_cast<float>(photo.width());
    const float ph = static_cast<float>(photo.height());
    const float bw = static_cast<float>(background.width());
    const float bh = static_cast<float>(background.height());
    const float r = bw / pw;
    const float a = ph / bh;
    const float b = pw / bw;
    if (a > b) {
        fit.scale = b * (1.0f / a);
        fit.fit_height = true;
        fit.offset = QPoint(sv_background_fit_x(photo, background, fit.scale), 0);
    } else {
        fit.scale = 1.0f;
        fit.offset = QPoint(0, static_cast<int>(r * ph * -0.5f + static_cast<float>(background.height() / 2)));
    }
    return fit;
}

int sv_background_fit_x(QSize photo, QSize background, float scale)
{
    if (photo.width() <= 0 || background.width() <= 0) {
        return 0;
    }
    const float pw = static_cast<float>(photo.width());
    const float r = static_cast<float>(background.width()) / pw;
    return static_cast<int>(r * (pw * scale) * -0.5f + static_cast<float>(background.width() / 2));
}

// Memory that a step of the open could not have ends the open there, told
// as a photo that could not be opened for want of memory (a folder run
// names it at its end); the window goes on.
void MainWindow::load_photo(QString path, bool update, bool, bool load_brush_after, bool auto_save_after)
{
    const sv_photo_before before = sv_photo_shown(*this);
    // The failure and the photo before put back inside the open's
    // transition: nothing of the photo that failed runs after it. The open
    // tells a lack of memory once, as the photo not opened.
    const sv_transition_guard transition(*this);
    const sv_memory_told_by_caller memory_told;
    try {
        const sv_photo_opening opening(*this);
        open_photo(path, update, load_brush_after, auto_save_after);
        opening.check();
    } catch (...) {
        sv_open_failed(*this, path, before, std::current_exception());
        return;
    }
    // The photo opened whole is the one the next start opens.
    if (photo_counter != before.counter && !photo_file.path.isEmpty() &&
        !olv::global_bool::get("sv_dont_save_settings", false)) {
        settings.setValue(QStringLiteral("settings_file_last_photo"), photo_file.path);
    }
}

void MainWindow::open_photo(QString path, bool update, bool load_brush_after, bool auto_save_after)
{
    if (path.isEmpty()) {
        return;
    }
    const sv_transition_guard transition(*this);
    olv::step_timer timer("void MainWindow::load_photo(QString, bool, bool, bool, bool)", true);
    sv_end_open_edit(*this);

    const bool is_folder = QFileInfo(path).isDir();
    if (is_folder && !path.endsWith(QLatin1Char('/'))) {
        path += QLatin1Char('/');
    }

    // A file still being copied into the folder: wait until it stops growing,
    // but not for ever.
    if (!is_folder) {
        QFileInfo info(path);
        qint64 size = info.size();
        QElapsedTimer waited;
        waited.start();
        for (;;) {
            if (file_growth_pause) {
                file_growth_pause();
            } else {
                QThread::msleep(100);
            }
            info.refresh();
            const qint64 now = info.size();
            if (now <= size) {
                break;
            }
            size = now;
            if (waited.elapsed() >= growth_wait_limit_ms) {
                qWarning("'%s' kept growing for %lld ms; it is loaded as it is now.", qUtf8Printable(path),
                    static_cast<long long>(waited.elapsed()));
                break;
            }
        }
    }

    // The window takes the new folder only once the new photo is in place
    // (below): a photo that does not open, or a stay on the photo shown,
    // leaves the folder, its watch, its known files and the stored last
    // photo as they were. The new folder's files are listed now, so that a
    // file arriving while the photo loads is still a newcomer.
    const QString folder = is_folder ? path : QFileInfo(path).absolutePath() + QLatin1Char('/');
    const bool another_folder = folder != watched_photo_dir;
    const QStringList listed_before = another_folder ? sv_list_images(folder, true) : QStringList();

    timer.add_step("init");
    if (image_input) {
        // Part of leaving the photo shown, not of this open.
        const sv_photo_leaving leaving;
        store_buffered_image(image_input, photo_file.path, photo_file.last_modified, 0);
        timer.add_step("store buffered", saturated_int(image_input.size()));
    }

    {
        olv::step_timer inner("load photo", true);
        // The new photo is read into a local image first: the window's photo,
        // its file and the path field change only once it is in hand, so
        // that a Cancel below leaves the previous photo whole.
        QDateTime loaded_time;
        olv::image_unified<olv::image_freeimage> loaded;
        const char* source = "";
        if (sv_fetch_photo(*this, path, loaded, loaded_time, source) == sv_photo_fetch::cancelled) {
            return;
        }
        inner.name += std::string(" ") + source;
        if (!sv_write_late_markings(*this)) {
            // The person stays on the photo shown.
            return;
        }
        sv_take_photo_place(*this, std::move(loaded), path, loaded_time, load_brush_after);
        // After the photo is in place: watching the folder may process
        // events, and a stroke then lands on the new photo.
        switch_photo_folder(*this, folder, another_folder, listed_before);

        if (image_input) {
            image_input.convert_to_32_bits();
        }
        sv_make_rotated_photo(*this);
    }

    timer.add_step("load photo");
    update_histogram();
    if (black_white_point_optimizer != nullptr) {
        black_white_point_optimizer->update();
    }

    const QFileInfo shown(path);
    if (shown.exists()) {
        sv_controls::set_text(le_photo, path);
    } else if (shown.absoluteDir().exists()) {
        sv_controls::set_text(le_photo, shown.absolutePath() + QLatin1Char('/'));
    } else {
        sv_controls::set_text(le_photo, path);
    }
    timer.add_step("optimizer");

    if (load_brush_after) {
        load_brush(true, QString());
        timer.add_step("load_brush");
    }

    set_output_filename();
    if (update) {
        update_images(nullptr, false);
    }

    // Saving right after loading follows the open: its failure is the
    // save's own, and the photo stays open.
    if (auto_save_after) {
        sv_ask_auto_save_after_open(*this);
    }

    // The composite view follows once the photo and its mask agree in size;
    // the counter makes the button's handler skip the pass this click would
    // run.
    if (image_input_rotated && image_mask_rotated.size != 0 &&
        image_mask_rotated.width == image_input_rotated.width() &&
        image_mask_rotated.height == image_input_rotated.height() && button_view_mode_3 != nullptr) {
        ++skip_view_update_count;
        QTimer::singleShot(0, this, [this] {
            if (button_view_mode_3 != nullptr) {
                button_view_mode_3->click();
            }
        });
    }

    if (navigation_view != nullptr) {
        navigation_view->fit();
    }
    fit_view_when_sizes_change();
    newcomer_known_files.insert(path);
    timer.add_step("A");

    load_thumbnails(path);
    timer.add_step("load_thumbnails");

    file_set_photos.clear();
    file_set_masks.clear();
    file_set_loaded.insert(path);
    update_icc_lut();
}

bool MainWindow::load_mask(QString, bool, bool, bool, bool)
{
    return false;
}

bool MainWindow::load_background(QString path, bool update, bool fit)
{
    if (path.isEmpty()) {
        return false;
    }
    const sv_transition_guard transition(*this);
    olv::step_timer timer("load_background", true);
    // Another picture is read first: one that does not open changes nothing,
    // neither the field, the stored settings and folder, nor the controls.
    // Its copies too are made before anything changes, or taken as a brush
    // file taken whole made them before anything of the photo changed.
    const bool another = sv_controls::text(le_background) != path;
    sv_background_copies copies;
    if (another && !sv_take_background_read_ahead(*this, path, copies)) {
        olv::image_unified<olv::image_freeimage> loaded = sv_read_background(*this, path);
        if (!loaded) {
            return false;
        }
        copies = sv_background_copies_of(*this, std::move(loaded));
    }
    settings.setValue(QStringLiteral("settings_file_last_background"), path);

    sv_controls::set_fader_value(fader_background_blur, 0.0f, false);
    sv_controls::set_text(le_background_blur, QStringLiteral("0"));
    sv_controls::set_fader_value(fader_tinting, 0.0f, false);
    sv_controls::set_text(le_tinting, QStringLiteral("0"));

    if (view_mode >= 0 && view_mode <= 2) {
        view_mode = 3;
        if (select_view_mode) {
            select_view_mode(3);
        }
        if (update) {
            update_images(nullptr, false);
        }
        if (external_view != nullptr) {
            external_view->viewport()->update();
            external_view->fit();
        }
        this->update();
    }

    settings.setValue(QStringLiteral("path_background"), QFileInfo(path).absolutePath() + QLatin1Char('/'));

    if (another) {
        sv_controls::set_text(le_background, path);
        sv_install_background(*this, std::move(copies));
    }

    background_changed = true;
    file_set_backgrounds.clear();

    if (fit && image_input_rotated && image_background_original) {
        const QSize photo(image_input_rotated.width(), image_input_rotated.height());
        const QSize background(image_background_original.width(), image_background_original.height());
        const sv_fit placement = sv_background_fit(photo, background);
        set_photo_scale(placement.scale);
        QPoint offset = placement.offset;
        if (placement.fit_height && scene_image_main != nullptr) {
            offset.setX(sv_background_fit_x(photo, background, scene_image_main->photo_scale));
        }
        for (scene_image* item : {scene_image_main, scene_image_external}) {
            if (item != nullptr) {
                item->photo_offset = offset;
            }
        }
        if (label_offset_x != nullptr) {
            label_offset_x->setText(QString::number(offset.x()));
        }
        if (label_offset_y != nullptr) {
            label_offset_y->setText(QString::number(offset.y()));
        }
    }

    for (scene_image* item : {scene_image_main, scene_image_external}) {
        if (item != nullptr) {
            item->photo_offset_shown = item->photo_offset;
        }
    }
    if (button_bg_image != nullptr) {
        button_bg_image->show();
    }
    update_lo_hi_colors();
    fit_view_when_sizes_change();
    // Used as far as it could be read, and told once it is in place.
    if (another) {
        sv_tell_damaged_background(*this, path, background_damage);
    }
    return true;
}

bool MainWindow::event(QEvent* e)
{
    if (e->type() == QEvent::FileOpen) {
        const QString file = static_cast<QFileOpenEvent*>(e)->file();
        const auto since = file_open_clock() - file_open_timer.start;
        const double seconds =
            static_cast<double>(std::chrono::duration_cast<std::chrono::microseconds>(since).count()) / 1000000.0;
        const bool as_photo = seconds > 1.0;
        // Loading processes events (the metadata reader waits for its
        // answer): a file-open event handled inside this load belongs to the
        // same batch and must find the time of this one.
        file_open_timer.start = file_open_clock();
        // Opened files are never lost: inside a transition they wait for
        // its end (and are timed by their arrival alone).
        const bool now = !transition_under_way() && after_transition.empty();
        when_no_transition([this, file, as_photo, now] {
            const sv_transition_guard transition(*this);
            if (as_photo) {
                // Kept, when the person stays on the photo whose brush file
                // could not be written.
                if (sv_write_brush_before_leaving(*this)) {
                    load_photo(file, true, true, true, true);
                }
            } else {
                load_mask(file, true, true, true, true);
            }
            if (now) {
                file_open_timer.start = file_open_clock();
            }
        });
    }
    return myolv::main_window::event(e);
}
