// Reading a colour lookup table file into MainWindow::lut (the LUT field's
// path), then expanding it for the compute pass; a file that cannot be used
// is told through sv_tell. A table can also be read and expanded beside the
// one in use (sv_read_table), for a brush file taken whole, and then put in
// its place by load_lut without reading or allocating anything.

#include "window/sv_mainwindow.h"
#include "workflow/sv_brush_read_ahead.h"
#include "workflow/sv_photo_loading.h"
#include "workflow/sv_tell.h"

#include "olv/core/exception.h"
#include "olv/core/regular_file.h"
#include "olv/image/lut_io.h"

#include <QByteArray>
#include <QDateTime>
#include <QFileInfo>
#include <QMessageBox>

#include <new>
#include <utility>

namespace {

// A lookup table that cannot be used, told with the notice "LutNotOpened"
// and its path; the box of a file that was read is Qt's own over the
// window. The button chosen.
QMessageBox::StandardButton tell_lut_failure(MainWindow& w, const QString& path, const QString& title,
    const QString& text, QMessageBox::StandardButtons buttons = QMessageBox::Ok)
{
    sv_failure told = sv_failure_with(title, text, QStringLiteral("LutNotOpened"), path, buttons);
    if (!buttons.testFlag(QMessageBox::Retry)) {
        told.plain_box = true;
        told.parent = &w;
    }
    return sv_tell(w, told);
}

// Scopes of sv_lut_memory_fails_open alive.
int lut_memory_fails_open = 0;

// The modification time of the last LUT file read; until the first read,
// that of the file the LUT field names (invalid when it names none).
QDateTime& last_read_time(const MainWindow& w)
{
    static QDateTime time = w.le_lut != nullptr && !w.le_lut->text().isEmpty()
        ? QFileInfo(w.le_lut->text()).lastModified()
        : QDateTime();
    return time;
}

// Whether the table at path is the one in use, loaded and unchanged since:
// nothing to read.
bool in_use_unchanged(const MainWindow& w, const QString& path)
{
    const QString shown = w.le_lut != nullptr ? w.le_lut->text() : QString();
    const QDateTime shown_time = shown.isEmpty() ? QDateTime() : QFileInfo(shown).lastModified();
    const QDateTime& read_at = last_read_time(w);
    return shown == path && read_at.isValid() && shown_time.isValid() && !(read_at < shown_time);
}

// Reads the table file into table, by the end of its UTF-8 name,
// case-sensitively. Throws olv::exception for a file that holds no table and
// std::bad_alloc; the readers change the table only once all of it is read.
void read_table_file(olv::lut_rgba_variable& table, const QString& path)
{
    const QByteArray name = path.toUtf8();
    if (name.endsWith(".olvlut")) {
        table.load_olvlut(path);
    } else if (name.endsWith(".cube")) {
        olv::load_cube_lut(table, path);
    } else {
        olv::load_3dl_lut(table, path);
    }
}

// The field and the stored "path_lut" name the table just put in use, read
// from a file of that time.
void took_table(MainWindow& w, const QString& path, const QDateTime& modified)
{
    if (w.le_lut != nullptr) {
        w.le_lut->setText(path);
    }
    w.settings.setValue(QStringLiteral("path_lut"), path);
    last_read_time(w) = modified;
}

} // namespace

bool sv_table_in_use(const MainWindow& w, const QString& path)
{
    return in_use_unchanged(w, path);
}

void sv_read_table(const QString& path, sv_table_read& read)
{
    olv::lut_rgba_variable table;
    read_table_file(table, path);
    lut_full_table expanded(0);
    lut_expand(table, expanded);
    read.path = path;
    read.modified = QFileInfo(path).lastModified();
    read.table = std::move(table);
    read.expanded.swap(expanded);
    read.held = true;
}

sv_lut_memory_fails_open::sv_lut_memory_fails_open()
{
    ++lut_memory_fails_open;
}

sv_lut_memory_fails_open::~sv_lut_memory_fails_open()
{
    --lut_memory_fails_open;
}

bool MainWindow::load_lut(QString path, bool read_again)
{
    const bool memory_throws = lut_memory_fails_open > 0;
    // Taken at the first call, before the field changes.
    static_cast<void>(last_read_time(*this));

    for (;;) {
        if (path.isEmpty()) {
            reset_lut();
            return true;
        }
        // Loaded and unchanged since.
        if (!read_again && in_use_unchanged(*this, path)) {
            return true;
        }
        // Read and expanded before anything of the photo changed (a brush
        // file taken whole): put in place, with nothing left to read or to
        // allocate.
        if (sv_table_read* ahead = sv_table_read_ahead(path)) {
            lut = std::move(ahead->table);
            lut_full.swap(ahead->expanded);
            ahead->held = false;
            took_table(*this, path, ahead->modified);
            return true;
        }

        if (!olv::nothing_at(path)) {
            // The field and the stored "path_lut" take the path once the
            // file is read: a file that cannot be read leaves them, the
            // table and its expansion as they were.
            try {
                read_table_file(lut, path);
            } catch (const olv::exception& e) {
                // The readers change the table only once all of it is read:
                // the table in use stays, with the time it was read at.
                tell_lut_failure(*this, path, tr("Error"),
                    tr("%1\nThe lookup table %2 was not loaded.").arg(QString::fromUtf8(e.what()), path));
                return false;
            } catch (const std::bad_alloc&) {
                qWarning("load_lut: not enough memory to read '%s'.", qUtf8Printable(path));
                if (memory_throws) {
                    // The table in use stays; the caller tells it.
                    throw;
                }
                tell_lut_failure(
                    *this, path, tr("Error"), tr("There is not enough memory to read the lookup table %1.").arg(path));
                return false;
            }
            took_table(*this, path, QFileInfo(path).lastModified());
            // Entries just read replace an earlier packed table (kept by the
            // readers, which fill only the entries).
            if (lut.has_complete_entries()) {
                lut.packed = olv::aligned_word_block();
            }
            try {
                calc_lut_full();
            } catch (const std::bad_alloc&) {
                // No expansion to look colours up in: no LUT at all.
                qWarning("load_lut: not enough memory to expand '%s'; no lookup table is used.",
                    qUtf8Printable(path));
                if (memory_throws) {
                    reset_lut();
                    throw;
                }
                tell_lut_failure(
                    *this, path, tr("Error"), tr("There is not enough memory to use the lookup table %1.").arg(path));
                reset_lut();
                return false;
            }
            return true;
        }

        const QMessageBox::StandardButton answer = tell_lut_failure(*this, path,
            tr("Error: Couldn't open %1").arg(path),
            tr("Couldn't open: %1\nDoes it still exist? Is the drive plugged in / reachable?").arg(path),
            QMessageBox::StandardButtons(QMessageBox::Retry | QMessageBox::Cancel));
        if (answer != QMessageBox::Retry) {
            reset_lut();
            return false;
        }
    }
}
