#pragma once

// A brush file taken whole (the companion's LoadBrush): what it holds and
// names (its settings text, its lookup table, its background picture) is
// read, and every copy the load derives from them for the photo shown is
// made, before anything of the photo changes, so that a file that cannot be
// taken whole changes nothing. The load then takes what was made ahead
// instead of reading the files again, and nothing it puts in place needs
// reading or the memory of a table or a picture any more.

#include "compute/lut_full.h"
#include "workflow/sv_photo_loading.h"

#include "olv/image/image_freeimage.h"
#include "olv/image/image_simple.h"
#include "olv/image/lut_rgba_variable.h"

#include <QByteArray>
#include <QDateTime>
#include <QImage>
#include <QSize>
#include <QString>

class MainWindow;

// A lookup table read and expanded beside the one in use.
struct sv_table_read
{
    QString path;
    // The file's time when it was read.
    QDateTime modified;
    olv::lut_rgba_variable table;
    lut_full_table expanded{0};
    // Read and not yet put in use.
    bool held = false;
};

// Reads the table file at path and expands it into read, leaving the
// window's table alone. Throws olv::exception for a file that holds no
// table, std::bad_alloc where memory cannot hold the table or its
// expansion.
void sv_read_table(const QString& path, sv_table_read& read);

// Whether the table at path is the one in use, unchanged since it was read:
// MainWindow::load_lut reads nothing for it.
bool sv_table_in_use(const MainWindow& w, const QString& path);

using sv_mask_image = olv::image_unified<olv::image_simple<1, unsigned char>>;

// What the load of a brush file derives from it for the photo shown, made
// ahead so that the load only moves it into place: the file's markings, AI
// mask and AI shadow fitted to the photo, the blank stain mask, and, for the
// angle the file's settings turn the photo to, the turned photo (when that
// angle is another than the photo's now) and the turned combined mask.
struct sv_brush_copies
{
    // Made, and not yet put in place.
    bool held = false;
    sv_mask_image markings;
    sv_mask_image ai;
    sv_mask_image shadow;
    sv_mask_image stain;
    // The angle the photo stands at once the file's settings are in (the
    // rotation dial's value as they set it, plus the correction angle).
    float angle = 0.0f;
    // The photo turned by angle; empty when angle is the photo's angle now.
    olv::image_unified<olv::image_freeimage> turned;
    // The AI mask turned by angle (MainWindow::image_mask_rotated).
    sv_mask_image combined;
};

// What a brush file holds and names, read ahead of the load that uses it.
struct sv_brush_read_ahead
{
    // The brush file and its "Description" text.
    QString brush;
    QByteArray description;
    // The table its settings name, when another than the one in use.
    sv_table_read table;
    // The background picture its settings name, when another than the one
    // shown, with every copy the window's background is made of, for the
    // display profile they were made for.
    QString background_path;
    sv_background_copies background;
    const void* display_profile = nullptr;
    // What the load derives from the file's picture for the photo shown.
    sv_brush_copies copies;
};

// Reads into ahead what the brush file at path holds and names: its settings
// text, and the lookup table and background picture its settings name (each
// unless it is the one in use), and makes what the load derives from them
// and from picture (the file's picture as sv_brush_file::read_template read
// it; null for none) for the photo shown: the background picture's copies
// and sv_brush_copies. Empty when every one of them could be read whole and
// made; otherwise why not, as a clause for "The brush file ... was not
// loaded: <why>": a table or picture that is missing, that cannot be read,
// that is damaged or too large, or that memory cannot hold, or memory that
// cannot hold a copy. Nothing of the window changes.
QString sv_read_brush_ahead(MainWindow& w, const QString& path, const QImage& picture, sv_brush_read_ahead& ahead);

// The markings, AI mask and AI shadow a brush file's picture holds: an 8-bit
// picture holds markings alone (the AI channels are then blank, of its
// size), a colour picture all three. Throws std::bad_alloc where memory
// cannot hold them; the masks given change only once all three are made.
void sv_masks_of_picture(const QImage& picture, sv_mask_image& markings, sv_mask_image& ai, sv_mask_image& shadow);

// Masks read from a brush file whose picture has another size than the
// photo (it was resized since): the markings scaled to fitted (the turned
// photo's size), the AI channels that hold pixels to photo (the photo's).
// Whether anything was scaled. Throws std::bad_alloc where memory cannot
// hold a scaled mask.
bool sv_fit_brush_masks(
    QSize fitted, QSize photo, sv_mask_image& markings, sv_mask_image& ai, sv_mask_image& shadow);

// While one lives, the load of its brush file takes what was read ahead:
// the settings text for that file, the table and the background picture for
// their paths (each once), instead of reading them again.
class sv_brush_read_ahead_in_use
{
public:
    explicit sv_brush_read_ahead_in_use(sv_brush_read_ahead& ahead);
    ~sv_brush_read_ahead_in_use();
    sv_brush_read_ahead_in_use(const sv_brush_read_ahead_in_use&) = delete;
    sv_brush_read_ahead_in_use& operator=(const sv_brush_read_ahead_in_use&) = delete;

private:
    sv_brush_read_ahead* before_;
};

// The settings text read ahead for the brush file at path into description;
// whether there was one.
bool sv_description_read_ahead(const QString& path, QByteArray& description);

// The table read ahead for path and not yet put in use; null when none.
sv_table_read* sv_table_read_ahead(const QString& path);

// The copies of the background picture read ahead for path, made for the
// window's display profile now, moved into copies; whether there were such.
bool sv_take_background_read_ahead(const MainWindow& w, const QString& path, sv_background_copies& copies);

// What was derived ahead for the load of the brush file at path and is not
// yet put in place; null when nothing was.
sv_brush_copies* sv_brush_copies_read_ahead(const QString& path);
