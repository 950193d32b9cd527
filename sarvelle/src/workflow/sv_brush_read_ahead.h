#pragma once

// A brush file taken whole (the companion's LoadBrush): what it holds and
// names (its settings text, its lookup table, its background picture) is
// read before anything of the photo changes, so that a file that cannot be
// taken whole changes nothing. The load then takes what was read ahead
// instead of reading the files again, and nothing it puts in place needs
// reading or a table's memory any more.

#include "compute/lut_full.h"

#include "olv/image/image_freeimage.h"
#include "olv/image/lut_rgba_variable.h"

#include <QByteArray>
#include <QDateTime>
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

// What a brush file holds and names, read ahead of the load that uses it.
struct sv_brush_read_ahead
{
    // The brush file and its "Description" text.
    QString brush;
    QByteArray description;
    // The table its settings name, when another than the one in use.
    sv_table_read table;
    // The background picture its settings name, when another than the one
    // shown (its 32-bit form).
    QString background_path;
    olv::image_unified<olv::image_freeimage> background;
};

// Reads into ahead what the brush file at path holds and names: its settings
// text, and the lookup table and background picture its settings name (each
// unless it is the one in use). Empty when every one of them could be read
// whole; otherwise why not, as a clause for "The brush file ... was not
// loaded: <why>": a table or picture that is missing, that cannot be read,
// that is damaged or too large, or that memory cannot hold. Nothing of the
// window changes.
QString sv_read_brush_ahead(MainWindow& w, const QString& path, sv_brush_read_ahead& ahead);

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

// The background picture read ahead for path, moved into picture; whether
// there was one.
bool sv_take_background_read_ahead(const QString& path, olv::image_unified<olv::image_freeimage>& picture);
