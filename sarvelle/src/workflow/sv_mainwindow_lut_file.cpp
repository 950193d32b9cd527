// Reading a colour lookup table file into MainWindow::lut (the LUT field's
// path), then expanding it for the compute pass; a file that cannot be used
// is told through sv_tell.

#include "window/sv_mainwindow.h"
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

} // namespace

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
    // The modification time of the last LUT file read; at the first call,
    // that of the file the line edit names (invalid when it names none).
    static QDateTime last_read_time = le_lut != nullptr && !le_lut->text().isEmpty()
        ? QFileInfo(le_lut->text()).lastModified()
        : QDateTime();

    for (;;) {
        const QString shown = le_lut != nullptr ? le_lut->text() : QString();
        const QDateTime shown_time = shown.isEmpty() ? QDateTime() : QFileInfo(shown).lastModified();

        if (path.isEmpty()) {
            reset_lut();
            return true;
        }

        if (!olv::nothing_at(path)) {
            // Loaded and unchanged since.
            if (!read_again && shown == path && last_read_time.isValid() && shown_time.isValid() &&
                !(last_read_time < shown_time)) {
                return true;
            }
            // The field and the stored "path_lut" take the path once the
            // file is read: a file that cannot be read leaves them, the
            // table and its expansion as they were.
            try {
                // By the end of the UTF-8 name, case-sensitively.
                const QByteArray name = path.toUtf8();
                if (name.endsWith(".olvlut")) {
                    lut.load_olvlut(path);
                } else if (name.endsWith(".cube")) {
                    olv::load_cube_lut(lut, path);
                } else {
                    olv::load_3dl_lut(lut, path);
                }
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
            if (le_lut != nullptr) {
                le_lut->setText(path);
            }
            settings.setValue(QStringLiteral("path_lut"), path);
            // Entries just read replace an earlier packed table (kept by the
            // readers, which fill only the entries).
            if (lut.has_complete_entries()) {
                lut.packed = olv::aligned_word_block();
            }
            last_read_time = QFileInfo(path).lastModified();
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
