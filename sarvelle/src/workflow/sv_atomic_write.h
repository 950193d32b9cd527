#pragma once

// Every file the program writes goes through sv_atomic_write: the file is
// made complete under a hidden name in the target's folder and then renamed
// over the target in one step, so a failed or interrupted write never leaves
// a half-written file under the target's name and never removes the file
// that was there.

#include "olv/image/image_freeimage.h"
#include "olv/image/image_save.h"
#include "olv/image/image_simple.h"

#include <QImage>
#include <QString>

#include <functional>
#include <type_traits>

// What a failed metadata step does to the write.
enum class sv_metadata_failure
{
    logged, // one warning; the file is still renamed into place
    aborts, // the write fails: the staged file is removed, the target kept
    // The write fails (as with aborts) where a limit of the machine stopped
    // the step: no room on the disk or in the quota (the tag writer's copy
    // of the file did not fit), the file-size limit, or memory the step
    // could not have; any other failure is logged (as with logged). A file
    // that fits only without its tags never replaces a complete one.
    aborts_at_a_limit,
};

// One step of a write; it works on the staged file, whose path it is given,
// and returns true when it succeeded. A step that fails leaves in errno the
// system's error that stopped it, where there is one; a step that memory
// cannot serve may also throw std::bad_alloc (or the std::system_error of a
// thread that could not start), which fails it with ENOMEM.
using sv_write_step = std::function<bool(const QString& staged_path)>;

// Writes target in these steps:
//   1. reserves a new hidden file in the target's folder whose name keeps the
//      target's extension last (".X_sv.png.tmp-<7 random>.png" for
//      "X_sv.png"), so that writers choosing the format by the ending still
//      choose it; a target that is a symbolic link to a file is replaced
//      through the link, in the folder of the file it points to, and the
//      target's folder is the one the system reaches ("link/../a.brush"
//      through a link to a folder elsewhere is made beside that folder);
//   2. write_pixels writes the staged file;
//   3. write_metadata, when given, adds to it; on failure, by
//      on_metadata_failure;
//   4. takes over the permissions of a file already at the target, syncs the
//      staged file and renames it over the target with POSIX rename.
// The first write into a folder in a run sweeps that folder's staged files
// older than a day (sv_sweep_staged_files) before it stages its own.
// A failed step or rename removes the staged file (and a backup ExifTool
// left beside it) and leaves the target as it was; the result is then
// false. The staged file is never left behind.
// still_wanted, when given, is asked before the pixels are written and again
// right before the rename (the steps may process events): false abandons
// the write like a failed step.
bool sv_atomic_write(const QString& target, const sv_write_step& write_pixels,
    const sv_write_step& write_metadata = sv_write_step(),
    sv_metadata_failure on_metadata_failure = sv_metadata_failure::logged,
    const std::function<bool()>& still_wanted = std::function<bool()>());

// For tests of what a failed write leads to: the next count writes (on the
// GUI thread) whose target's path ends with ending fail at their pixel step
// with error, as a writer that met it fails (ENOMEM: memory the writer could
// not have); the target stays as it was. A count of 0 disarms it. Returns
// how many refusals armed before were still untaken.
int sv_refuse_atomic_writes(const QString& ending, int count, int error);

// Why the last sv_atomic_write of the calling thread failed, in the system's
// words ("Permission denied", "No space left on device"): the error of the
// call that failed (reserving the staged file, the sync or the rename), or
// for the pixel and the metadata step the error a write into the file fails
// with (a full disk, a file too large, an I/O or permission error), which
// the step leaves in errno (olv::exiftool::write_tags gives ENOSPC or
// EDQUOT where the tag writer found no room for its copy on the disk or in
// the user's quota), or ENOMEM ("Cannot allocate memory") where the step
// could not have the memory it asked for. Empty after a success, and when the failure has no
// such error (any other errno a step left, or the write no longer wanted).
// A metadata step that fails without aborting the write names its error in
// its warning line.
QString sv_atomic_write_failure();

// The system's error number behind sv_atomic_write_failure (EACCES, ENOSPC);
// 0 where that text is empty.
int sv_atomic_write_error();

// The folder the calling thread's last failed sv_atomic_write reached: the
// one its staged file was made in, as the system resolves the target's path
// (through a link to a file or a folder elsewhere, the folder it leads to),
// where a lack of room lies. Empty where the write reached no folder, and
// after a success.
QString sv_atomic_write_folder();

// A write step that copies the regular file at source into the staged file:
// a FIFO, a device or a folder is not opened (the open never blocks), and at
// most the size the open file had is read, so a file that grows while it is
// copied cannot fill the disk. False when source is no regular file, cannot
// be read whole or the staged file cannot be written.
bool sv_copy_file_into(const QString& source, const QString& staged);

// True when file_name is the name sv_atomic_write gives a staged file of a
// file the program writes (or ExifTool's backup of one, the name followed by
// "_original"): "." + the target's name + ".tmp-" + 7 lower-case base-36
// digits of a 32-bit number (zeros in front) + "." + the target's
// extension, where the target is a brush file (".brush") or an output
// format's file (the extensions of sv_output_targets). The names earlier
// versions wrote without the leading zeros are taken where they are six
// digits mixing digits and letters. Other hidden files that merely look
// alike (".notes.tmp-2024", ".x.txt.tmp-a.txt", ".holiday.jpg.tmp-final.jpg")
// are not taken.
bool sv_is_staged_name(const QString& file_name);

// Removes from folder the regular files (not symbolic links) whose names
// sv_is_staged_name accepts and which were last modified more than
// max_age_seconds before now: what a write that was killed left behind.
// Nothing else in the folder is touched. The number of files removed.
int sv_sweep_staged_files(const QString& folder, qint64 max_age_seconds = 24 * 60 * 60);

// The image model's save through sv_atomic_write: the kind's pixel writer
// with format, quality and library, then, unless no_metadata, the save's
// metadata step (olv::write_save_metadata with the image's own tags,
// copy_metadata and reset_orientation).
template <typename Impl>
bool sv_atomic_save(const olv::image_unified<Impl>& image, const QString& target, const QString& format,
    int quality, olv::save_libraries library, bool copy_metadata, bool reset_orientation, bool no_metadata,
    sv_metadata_failure on_metadata_failure = sv_metadata_failure::logged,
    const std::function<bool()>& still_wanted = std::function<bool()>())
{
    int width = 0;
    int height = 0;
    if constexpr (std::is_same<Impl, olv::image_freeimage>::value) {
        width = image.width();
        height = image.height();
    } else if constexpr (std::is_same<Impl, olv::image_crossbreed>::value) {
        width = static_cast<const QImage&>(image).width();
        height = static_cast<const QImage&>(image).height();
    } else {
        width = image.width;
        height = image.height;
    }
    const sv_write_step pixels = [&](const QString& staged) {
        return image.save(staged, format, quality, library, copy_metadata, reset_orientation, true);
    };
    if (no_metadata) {
        return sv_atomic_write(target, pixels, sv_write_step(), sv_metadata_failure::logged, still_wanted);
    }
    const sv_write_step metadata = [&](const QString& staged) {
        return olv::write_save_metadata(staged, image.exif_tags, width, height, copy_metadata, reset_orientation);
    };
    return sv_atomic_write(target, pixels, metadata, on_metadata_failure, still_wanted);
}
