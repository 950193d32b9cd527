#pragma once

// Parts of loading a photo or a background image into the main window,
// shared by opening a file and stepping through a folder.

#include "olv/image/image_freeimage.h"
#include "olv/image/image_simple.h"

#include <QDateTime>
#include <QImage>
#include <QMessageBox>
#include <QPoint>
#include <QSize>
#include <QString>

#include <cstdint>
#include <exception>
#include <memory>

class MainWindow;

// Why a file gave no picture: reason is short, for the list of what a
// folder run left out ("missing", "empty", "1-bit image", "damaged", "too
// large for the file-size limit, raise it with ulimit -f", "too large for
// the address-space limit, raise it with ulimit -v", the decoder
// program's own failure ...); cause is the sentence the box adds
// under the path (empty for a missing file or folder: the box then asks
// whether it still exists); retry_helps is true only where trying again can
// help (the file or its folder is missing or could not be read, the decoder
// was stopped at its time limit); timed_out is true for the last.
struct sv_open_failure
{
    QString reason;
    QString cause;
    bool retry_helps = false;
    bool timed_out = false;
};

// Why reading the file at path gave tried, an image without a picture.
sv_open_failure sv_why_not_opened(const QString& path, const olv::image_unified<olv::image_freeimage>& tried);

// A file that reads but has no form with 8 bits per channel (its 32-bit
// form, which every photo and background is used in).
sv_open_failure sv_no_32_bit_form();

// A step of the open that memory could not serve, naming the address-space
// limit of the session where one is set.
sv_open_failure sv_not_enough_memory_to_open();

// Tells (sv_tell) that the file at path could not be opened: the critical
// box "Error: Couldn't open <base name>" with "Couldn't open: <absolute
// path>" and the cause, with Retry and Cancel (default Retry) where trying
// again can help, else Ok; unattended, a log line and the notice named
// notice with "Path" and "Message". True when the user chose Retry.
bool sv_tell_not_opened(MainWindow& w, const QString& path, const sv_open_failure& why, const QString& notice);

// What the window holds of the photo it shows (its picture, masks,
// markings, AI channels, polygons, crop, every control as the settings
// packet holds it, its brush-file record and its folder), taken when another
// photo takes its place during an open (sv_take_photo_place), to be put back
// whole should that open fail.
struct sv_photo_kept;

// The photo the window shows as an open begins, to be put back should the
// open fail once the new photo has taken its place. The outermost open
// under way keeps the photo (MainWindow::photo_kept); an open inside it
// shares what it keeps. Not copied: the window knows it by its place.
class sv_photo_before
{
public:
    explicit sv_photo_before(MainWindow& w);
    ~sv_photo_before();
    sv_photo_before(const sv_photo_before&) = delete;
    sv_photo_before& operator=(const sv_photo_before&) = delete;

    QString path;
    std::uint64_t counter = 0;
    std::shared_ptr<sv_photo_kept> kept;
};

// The photo shown now, as sv_photo_before keeps it.
sv_photo_before sv_photo_shown(MainWindow& w);

// The new photo takes the window's place: loaded becomes image_input, path
// and modified its file (photo_file), and the photo counts as another
// (photo_replaced). What the window held of the photo before is moved,
// never copied, into what the open under way keeps (its picture; its
// markings and channels are copied only where the new photo may start from
// them: a kept brush, or reads_own_brush false, an open that reads no brush
// file), and the turned photo made from it is let go.
void sv_take_photo_place(MainWindow& w, olv::image_unified<olv::image_freeimage>&& loaded, const QString& path,
    const QDateTime& modified, bool reads_own_brush);

// An open of path that memory could not serve, at any of its steps (the
// picture, its 32-bit form, the turn, the masks, the brush file, the first
// pass of the window's images; a thread that could not start): told as that
// (sv_tell_not_opened, notice "ImageNotOpened") and noted among what a run
// leaves out. Where the new photo had already taken the window's place, it
// goes whole: nothing of it is written, and the photo shown before comes
// back as the window held it (sv_put_photo_before_back). Never throws for
// memory. path is taken as a value: the put-back changes the window's own
// record of the photo shown, which a caller may have passed.
void sv_open_failed_for_memory(MainWindow& w, QString path, const sv_photo_before& before);

// An open of path that stopped with the exception error: memory (see
// olv::is_memory_exception) as sv_open_failed_for_memory; anything else is
// told with its text (the box "Error: Couldn't open <base name>", unattended
// a log line and the notice "ActionFailed"), noted among what a run leaves
// out, and the photo before comes back as well.
void sv_open_failed(MainWindow& w, QString path, const sv_photo_before& before, const std::exception_ptr& error);

// The second half of sv_open_failed_for_memory, for a caller that tells the
// failure itself: the half-opened photo goes, the photo before comes back as
// the window held it when the new photo took its place (never read again
// from its files). Only where nothing was kept of it (no open under way
// kept it) is it opened again from its file, or the window left without a
// photo. Leaving the half-opened photo drops every buffer sized by it, so
// the photo before asks for no more memory than it held.
//
// Returns what the person has to hear where the photo before could not be
// shown again (the memory it needed could not be had; its unsaved changes
// lost), for the caller to tell with its own failure; empty otherwise.
QString sv_put_photo_before_back(MainWindow& w, const sv_photo_before& before);

// The window without a photo, as every leave leaves it: no picture, no name,
// nothing of the photo's own to be written, and no buffer sized by the photo
// that went (its picture and turned picture, masks, AI channels, the pass's
// working masks, result and external view). The controls stay as they are.
void sv_leave_without_photo(MainWindow& w);

// While one lives (GUI thread), MainWindow::load_lut does not tell a table
// that memory cannot read or expand: std::bad_alloc goes on to the open
// that loads it with a photo's settings, which fails for it (no table in
// use where the expansion failed).
class sv_lut_memory_fails_open
{
public:
    sv_lut_memory_fails_open();
    ~sv_lut_memory_fails_open();
    sv_lut_memory_fails_open(const sv_lut_memory_fails_open&) = delete;
    sv_lut_memory_fails_open& operator=(const sv_lut_memory_fails_open&) = delete;
};

// The photo the next start is to open: while an open goes on that has put
// a new photo in the window's place, the photo it started from; otherwise
// the photo the path field names.
QString sv_photo_to_reopen(const MainWindow& w);

// The controls of the photo shown, as a brush file's settings packet holds
// them (hexadecimal text, no thumbnail): the background picture and the
// lookup table in use, not the references of files that did not open.
QByteArray sv_shown_settings_text(const MainWindow& w);

// For a folder run that starts over folder: the photos there whose names no
// path can open (sv_unnamable_images) are each noted among what the run left
// out and told once with sv_tell_not_opened (notice "ImageNotOpened"), under
// the folder's path and the name as sv_escaped_name shows it, with the
// advice to rename the file. Returns how many there are, for the run's
// count of photos.
int sv_account_unnamable_photos(MainWindow& w, const QString& folder);


// Puts the marks of unsaved changes (MainWindow::controls_changed, and with
// with_markings MainWindow::brush_markings_changed) back as they were when it
// was made. A load applies the brush file's values through the controls,
// whose handlers mark what they set as changed; what the file set is not a
// change. The markings' mark is kept only around code that processes no
// events, so that no stroke can come in between and lose its mark.
class sv_file_values_scope
{
public:
    sv_file_values_scope(MainWindow& w, bool with_markings);
    ~sv_file_values_scope();
    sv_file_values_scope(const sv_file_values_scope&) = delete;
    sv_file_values_scope& operator=(const sv_file_values_scope&) = delete;

private:
    MainWindow& w_;
    bool with_markings_;
    bool controls_;
    bool markings_;
};

// Before another photo takes the place of the current one: when this photo's
// brush file was written as it was left (save_brush ran for it) and a stroke
// has marked it since (the steps process events between the leave and the
// load), the brush file is written again, so the stroke is not lost. A write
// that fails is handled as at any leave (sv_write_brush_before_leaving):
// false when the person chose to stay on the photo, and the new photo is
// then not put in its place.
bool sv_write_late_markings(MainWindow& w);

// A photo, background or theme picture from the drive (with its tags; the
// EXIF orientation applied when asked): read only when path names a regular
// file, so that a FIFO or a device never blocks the window, and empty when it
// is none, cannot be read or does not fit in memory. An empty image tells
// why with its load failure (sv_why_not_opened): memory found short anywhere
// in the read, the turn by the orientation included, is a memory failure
// (olv::image_freeimage::memory_failure_kind, naming the address-space
// limit where there is one), with a warning line of the same text.
olv::image_unified<olv::image_freeimage> sv_read_outside_image(const QString& path, bool apply_orientation);

// Brings image to its 32-bit form, in which every photo and background is
// used. True when it has that form; false for an image without a picture,
// one of a form without a 32-bit one (image left as it is) and one whose
// 32-bit form found no memory (image then emptied with a memory failure,
// which sv_why_not_opened tells as memory).
bool sv_to_32_bits(olv::image_unified<olv::image_freeimage>& image);

// What became of reading a photo for the window.
enum class sv_photo_fetch { ready, cancelled };

// The photo at path from the window's decoded-image cache, or else from the
// drive with the EXIF orientation applied unless the window ignores it. A
// file that cannot be read is told with sv_tell_not_opened (notice
// "ImageNotOpened") until it reads or the user (or, unattended, nobody)
// does not retry; when nobody is there, a decode stopped at its time limit
// is tried once more first. A picture refused by its depth (1 and 4 bits) is told with
// sv_tell_refused_depth, one refused by its pixel count with
// sv_tell_refused_size. All give cancelled and note the photo among what
// a running folder run left out. A damaged file that loaded as far as it
// could be read (from the drive, or from the cache after such a read: see
// sv_note_photo_damage) is told with sv_tell_damaged_photo. A folder gives an empty
// photo without asking. On ready, photo, modified (the file's time) and
// source ("from buffered images" or "from drive") are set.
sv_photo_fetch sv_fetch_photo(MainWindow& w, const QString& path, olv::image_unified<olv::image_freeimage>& photo,
    QDateTime& modified, const char*& source);

// Tells that the file is damaged or incomplete and shown as far as it could
// be read, naming the reader's first message: the warning box "Warning:
// <file name> is damaged" when a person is there (sv_tell), once per photo
// path (MainWindow::damaged_photos_told); otherwise, each time, a warning
// line in the log and the notice "ActionDone" with "Name" "ImageDamaged",
// "Path" and "Message" (the box still comes when a person opens it).
void sv_tell_damaged_photo(MainWindow& w, const QString& path, const QString& reader_messages);

// Tells that the photo at path is a bits-bit image and photos need 8 bits
// per channel: the critical box "Error: Couldn't open <base name>" with Ok
// only (no Retry: reading it again cannot help); unattended (sv_tell) a warning
// line and the notice "ActionDone" with "Name" "ImageRefused", "Path" and
// "Message".
void sv_tell_refused_depth(MainWindow& w, const QString& path, int bits);

// Tells that the picture at path, of the given declared size, has more
// pixels than this machine opens (olv::image_pixel_limit()): "<path> is
// <w> x <h> (<m> megapixels); this machine opens photos up to <n>
// megapixels." in the box and the notice of sv_tell_refused_depth.
void sv_tell_refused_size(MainWindow& w, const QString& path, QSize size);

// The background image at path, read with its tags and the EXIF orientation
// applied, in its 32-bit form. A file that cannot be read or has no 32-bit
// form is told with sv_tell_not_opened (notice "BackgroundNotOpened"): Retry
// reads it again, anything else gives an empty image. A folder gives an
// empty image without asking; a picture of more pixels than this machine
// opens gives one after sv_tell_refused_size.
olv::image_unified<olv::image_freeimage> sv_read_background(MainWindow& w, const QString& path);

// The window's image_input_rotated from its image_input, turned by the
// rotation dial's value / 1000 plus rotation_correction_angle: sv_turn_photo
// with that angle.
void sv_make_rotated_photo(MainWindow& w);

// The one place that makes the window's image_input_rotated: image_input
// turned by angle (bilinear when cb_rotation_bilinear is checked), or a plain
// copy when the angle is 0 or there is no photo. An angle that is not a
// number counts as a turn (the rotation gives an unturned copy). Either way
// the result carries image_input's ICC profile, tags, load flags and
// resolution, and its transforms to display_profile are built (when the
// window has one).
void sv_turn_photo(MainWindow& w, float angle);

// What sv_turn_photo makes the window's image_input_rotated, made apart:
// nothing of w changes. Throws std::bad_alloc where memory cannot hold it.
olv::image_unified<olv::image_freeimage> sv_turned_photo(const MainWindow& w, float angle);

// The AI shadow in image_ai_shadow (a photo's own, restored from a brush
// file, or none) lies at the total angle given, the angle its photo opens
// at: the rotation update turns it from there, and keeps nothing of a shadow
// shown before.
void sv_take_ai_shadow_at(MainWindow& w, float angle);

// The window's images of one background picture, every one made before any
// of the window's images changes (sv_background_copies_of), then put in
// place by moves alone (sv_install_background).
struct sv_background_copies
{
    // The picture in its 32-bit form with its display transforms.
    olv::image_unified<olv::image_freeimage> original;
    // The picture in the display profile.
    olv::image_unified<olv::image_freeimage> shown;
    // Its QImage form for the view (null when there is none), which the
    // view's image shares, and the tags the view's image takes with it (a
    // QImage moves without copying its pixels, the view's image does not).
    QImage view;
    olv::exif_tag_map view_tags;
    // Whether the picture was read damaged (sv_background_damage_of).
    QString damage;
};

// The copies of image (tags and flags included) that the window's
// background is made of. Throws std::bad_alloc where memory cannot hold one
// of them; nothing of w changes either way.
sv_background_copies sv_background_copies_of(const MainWindow& w, olv::image_unified<olv::image_freeimage> image);

// Makes copies the window's background, asking for no memory of a picture's
// size: image_background_original, image_background and
// image_background_view (with the picture's tags and load flags) taken from
// them, background_changed set, background_damage set and the external
// view's copy refreshed (MainWindow::update_external_image, which copies
// only where the external view is colour-managed: nothing in the
// application switches that on).
void sv_install_background(MainWindow& w, sv_background_copies&& copies);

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
