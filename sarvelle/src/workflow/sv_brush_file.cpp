/*
 * Reads and checks brush files, whose picture comes with the settings as a hexadecimal packet in
 * the Description tag. read_picture walks the rows before Qt decodes them and keeps what it can of
 * a damaged picture. Its verdict is shared through last_walk with picture_decodes_whole, and
 * note_written sets the same record after a write. Damaged files are renamed aside, or back, under
 * names not yet in use. For the settings, find_packet_text cuts the packet out of the description,
 * and from_packet turns the decoded packet into settings, the reverse of to_packet.
 */
#include "workflow/sv_brush_file.h"

#include "compute/sv_compute_pass.h"
#include "olv/core/json.h"
#include "olv/core/regular_file.h"
#include "olv/image/bounded_image_read.h"
#include "olv/image/png_rows.h"
#include "olv/metadata/exiftool.h"
#include "workflow/sv_hex_text.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <new>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int hex_digit_value(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

// Walks hexadecimal text as a packet's entries, from the character start.
class packet_walk
{
public:
    packet_walk(const QByteArray& text, qint64 start) : text_(text), pos_(start) {}

    // The character position just after the string entry "end", or -1 when
    // the text ends first or holds a character that is not a hexadecimal
    // digit before it.
    qint64 end_of_packet()
    {
        // Bytes per value, indexed by tag - 1 for a single value and by tag - 17 for a counted
        // list: tag 5 is followed by 4 bytes, and tag 21 with a count of 3 by 1 + 3 * 4 = 13
        // bytes.
        static constexpr int value_sizes[10] = {1, 1, 2, 2, 4, 4, 8, 8, 4, 8};
        for (;;) {
            std::uint64_t tag = 0;
            if (!read(1, tag)) {
                return -1;
            }
            if (tag >= 1 && tag <= 10) {
                if (!skip(static_cast<std::uint64_t>(value_sizes[tag - 1]))) {
                    return -1;
                }
            } else if (tag >= 17 && tag <= 26) {
                std::uint64_t count = 0;
                if (!read(1, count) || !skip(count * static_cast<std::uint64_t>(value_sizes[tag - 17]))) {
                    return -1;
                }
            } else if (tag == 12) {
                std::uint64_t length = 0;
                if (!read(4, length)) {
                    return -1;
                }
                // A string of length 3 is read rather than skipped, as only its content tells it
                // from the terminator: 0C 03 00 00 00 65 6E 64 ends the walk, while three other
                // bytes are passed over and the walk goes on.
                if (length == 3) {
                    std::uint64_t content = 0;
                    if (!read(3, content)) {
                        return -1;
                    }
                    // "end", little-endian.
                    if (content == 0x646E65u) {
                        return pos_;
                    }
                } else if (!skip(length)) {
                    return -1;
                }
            } else if (tag == 11 || tag == 27) {
                // These two tags have an 8-byte length before their data. A tag that matches no
                // branch is passed over as a single byte, and the loop still ends because each
                // turn consumes at least the tag.
                std::uint64_t length = 0;
                if (!read(8, length) || !skip(length)) {
                    return -1;
                }
            }
        }
    }

private:
    // The bytes left in the text, counting whole character pairs.
    std::uint64_t bytes_left() const { return static_cast<std::uint64_t>(text_.size() - pos_) / 2; }

    // A little-endian number of count bytes (1 to 8).
    bool read(int count, std::uint64_t& value)
    {
        // Checked before the loop, so both digits of each byte lie inside the text. The first pair
        // is the lowest byte: 03 00 00 00 gives 3.
        if (bytes_left() < static_cast<std::uint64_t>(count)) {
            return false;
        }
        value = 0;
        for (int i = 0; i < count; ++i) {
            const int high = hex_digit_value(text_[static_cast<int>(pos_)]);
            const int low = hex_digit_value(text_[static_cast<int>(pos_ + 1)]);
            if (high < 0 || low < 0) {
                return false;
            }
            value |= static_cast<std::uint64_t>(high * 16 + low) << (8 * i);
            pos_ += 2;
        }
        return true;
    }

    bool skip(std::uint64_t count)
    {
        // The comparison comes before the doubling, so a huge length read from the text is refused
        // while still unsigned, and count * 2 cannot overflow.
        if (bytes_left() < count) {
            return false;
        }
        const qint64 end = pos_ + static_cast<qint64>(count) * 2;
        for (; pos_ < end; ++pos_) {
            if (hex_digit_value(text_[static_cast<int>(pos_)]) < 0) {
                return false;
            }
        }
        return true;
    }

    // Held by reference, so the text must outlive the walk.
    const QByteArray& text_;
    qint64 pos_;
};

} // namespace

namespace sv_brush_file {

QString key_for(const QString& path)
{
    // The dot counts only inside the file name: "/a.b/photo" has its name at 5 and its last dot at
    // 2 and stays whole, while "/a/p.x.nef" becomes "/a/p.x".
    const int name_start = path.lastIndexOf(QLatin1Char('/')) + 1;
    const int dot = path.lastIndexOf(QLatin1Char('.'));
    return dot >= name_start ? path.left(dot) : path;
}

QString path_for(const QString& photo_path)
{
    if (photo_path.isEmpty() || photo_path.endsWith(QLatin1Char('/')) || QFileInfo(photo_path).isDir()) {
        return QString();
    }
    return key_for(photo_path) + QStringLiteral(".brush");
}

bool has_settings_packet(const QString& description)
{
    // Tests only that both markers are there in this order, the second past the first one's four
    // characters. Unlike find_packet_text, it does not walk the entries between them.
    const int start = description.indexOf(QLatin1String("0142"), 0, Qt::CaseInsensitive);
    return start >= 0 && description.indexOf(QLatin1String("656E64"), start + 4, Qt::CaseInsensitive) >= 0;
}

QSize picture_bound(QSize photo_size)
{
    if (photo_size.width() <= 0 || photo_size.height() <= 0) {
        return QSize(0, 0);
    }
    // Tested against INT_MAX / 2 before doubling, as signed overflow is undefined: 6000 gives
    // 12000, and 1500000000 gives INT_MAX.
    const auto twice = [](int side) { return side > INT_MAX / 2 ? INT_MAX : 2 * side; };
    return QSize(twice(photo_size.width()), twice(photo_size.height()));
}

namespace {

// Opens path for reading when it is a regular file and tells whether the
// picture's declared size lies within bound; a warning line otherwise.
bool open_within(const QString& path, QSize bound, QFile& file, QImageReader& reader)
{
    if (!olv::open_regular_file(path, file)) {
        qWarning("load_brush: '%s' is no regular file that can be opened; its picture is not read.",
            qUtf8Printable(path));
        return false;
    }
    reader.setDevice(&file);
    const QSize declared = reader.size();
    if (!declared.isValid()) {
        qWarning("load_brush: the size of the brush picture in '%s' cannot be read; it is not read.",
            qUtf8Printable(path));
        return false;
    }
    if (declared.width() > bound.width() || declared.height() > bound.height()) {
        qWarning("load_brush: the brush picture in '%s' is %d x %d, larger than %d x %d (twice the photo's "
                 "sides); it is not read.",
            qUtf8Printable(path), declared.width(), declared.height(), bound.width(), bound.height());
        return false;
    }
    return true;
}

// The last walk's verdict on a file as it then was (device, inode, size and
// time of change), so that the save right after a load, or after a write,
// does not walk the same bytes again. Brush files are read and written on the GUI thread only.
struct walk_memo
{
    QByteArray path;
    struct stat identity {};
    QSize bound;
    bool decodes_whole = false;
    bool valid = false;
};

walk_memo last_walk;

bool same_file(const struct stat& a, const struct stat& b)
{
    // The change time is compared as well as the modification time, since a program can set the
    // modification time back after altering the bytes, but that itself moves the change time.
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
           a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// Notes the verdict on the open file.
void remember_walk(const QString& path, const QFile& file, QSize bound, bool decodes_whole)
{
    // fstat asks the open handle, so the identity belongs to the file that was walked even if the
    // path names another one by now. A failed fstat leaves the record invalid, and the next
    // question walks again.
    last_walk.valid = ::fstat(file.handle(), &last_walk.identity) == 0;
    last_walk.path = QFile::encodeName(path);
    last_walk.bound = bound;
    last_walk.decodes_whole = decodes_whole;
}

// The damaged picture's rows after the ones that decoded made blank; a blank
// grey picture of the sides where none could be placed.
QImage blank_after(QImage image, int rows_read, QSize sides)
{
    // Without an image there are no rows to keep, so rows_read is reset and the loop below fills
    // the new picture from the top. The result is null when no such picture can be made.
    if (image.isNull()) {
        image = QImage(sides, QImage::Format_Grayscale8);
        rows_read = 0;
        if (image.isNull()) {
            return image;
        }
    }
    const bool grey = image.format() == QImage::Format_Grayscale8;
    // Rows before rows_read stay as decoded: with 40 of 100 rows read, rows 40 to 99 are filled. A
    // format other than Grayscale8 is written as 32-bit QRgb, so callers must pass no other kind.
    for (int y = std::max(0, rows_read); y < image.height(); ++y) {
        if (grey) {
            std::memset(image.scanLine(y), 127, static_cast<std::size_t>(image.width()));
        } else {
            std::fill_n(reinterpret_cast<QRgb*>(image.scanLine(y)), image.width(), qRgb(127, 0, 0));
        }
    }
    return image;
}

} // namespace

picture_outcome read_picture(const QString& path, QSize bound, QImage& picture, picture_damage* damage)
{
    picture = QImage();
    // Fills damage if the caller asked for it and gives the outcome to return, so the two cannot
    // disagree.
    const auto damaged_with = [damage](int rows_read, int rows, const QString& problem) {
        if (damage != nullptr) {
            *damage = picture_damage{rows_read, rows, problem};
        }
        return picture_outcome::damaged;
    };
    const auto larger = [&path, bound](QSize declared) {
        qWarning("load_brush: the brush picture in '%s' is %d x %d, larger than %d x %d (twice the photo's "
                 "sides); it is not read.",
            qUtf8Printable(path), declared.width(), declared.height(), bound.width(), bound.height());
        return QStringLiteral("its picture is %1 x %2, larger than twice the photo's sides")
            .arg(declared.width())
            .arg(declared.height());
    };
    if (bound.isEmpty()) {
        // No photo to read it for.
        return picture_outcome::absent;
    }
    QFile file;
    if (!olv::open_regular_file(path, file)) {
        qWarning("load_brush: '%s' is no regular file that can be opened; its picture is not read.",
            qUtf8Printable(path));
        return picture_outcome::absent;
    }
    // A whole picture (the usual case) is walked without its rows, which Qt's
    // reader then decodes; a damaged one is walked again for them.
    olv::png_rows rows = olv::check_png_rows(file, bound, false);
    // This must follow the same rule as picture_decodes_whole, which returns the noted verdict in
    // place of its own walk. A file that is no PNG counts as whole in both.
    remember_walk(path, file, bound,
        rows.outcome == olv::png_rows::verdict::whole || rows.outcome == olv::png_rows::verdict::not_png);
    if (rows.outcome == olv::png_rows::verdict::beyond_bound) {
        return damaged_with(0, rows.height, larger(QSize(rows.width, rows.height)));
    }
    // The first walk has moved the read position, so the second needs the file back at its start.
    // If seeking fails, the first result stands, and without rows the picture becomes a blank one
    // of its sides.
    if (rows.outcome == olv::png_rows::verdict::damaged && file.seek(0)) {
        rows = olv::check_png_rows(file, bound, true);
    }
    if (rows.outcome == olv::png_rows::verdict::damaged) {
        // Rows the walk cannot place (interlaced or 16-bit rows, a palette)
        // count as not read.
        const int kept = rows.image.isNull() ? 0 : rows.rows_read;
        qWarning("load_brush: the picture of '%s' is damaged (%s); %d of its %d rows could be read.",
            qUtf8Printable(path), qUtf8Printable(rows.problem), kept, rows.height);
        // This damaged return can still hand out a picture, with the missing rows blanked, whereas
        // the others leave picture null. The outcome alone therefore does not tell whether there
        // is one.
        picture = blank_after(std::move(rows.image), kept, QSize(rows.width, rows.height));
        return damaged_with(kept, rows.height, rows.problem);
    }
    // A whole PNG, or another kind of picture: Qt's reader, within the bound.
    QImageReader reader;
    if (!file.seek(0)) {
        return damaged_with(0, 0, QStringLiteral("it cannot be read"));
    }
    reader.setDevice(&file);
    const QSize declared = reader.size();
    if (!declared.isValid()) {
        qWarning("load_brush: the size of the brush picture in '%s' cannot be read; it is not read.",
            qUtf8Printable(path));
        return damaged_with(0, 0, QStringLiteral("the size of its picture cannot be read"));
    }
    if (declared.width() > bound.width() || declared.height() > bound.height()) {
        return damaged_with(0, declared.height(), larger(declared));
    }
    // Asking for the size may have read the header, so the file is wound back once more and a
    // fresh reader decodes it from the start.
    if (!file.seek(0)) {
        return damaged_with(0, declared.height(), QStringLiteral("it cannot be read"));
    }
    QImageReader whole(&file);
    // Asked before read(), so that the probe below can try to allocate a picture of the same
    // format and sides.
    const QImage::Format format = whole.imageFormat();
    picture = whole.read();
    if (picture.isNull()) {
        // Qt's reader gives no picture also when it finds no memory for it:
        // a PNG whose rows the walk decoded whole, or a picture whose size
        // cannot be had, is sound, and is told as memory, never as damaged.
        if (rows.outcome == olv::png_rows::verdict::whole ||
            QImage(declared, format != QImage::Format_Invalid ? format : QImage::Format_ARGB32).isNull()) {
            qWarning("load_brush: there is not enough memory to decode the brush picture of %d x %d in '%s'.",
                declared.width(), declared.height(), qUtf8Printable(path));
            throw std::bad_alloc();
        }
        qWarning("load_brush: the brush picture in '%s' cannot be decoded (%s).", qUtf8Printable(path),
            qUtf8Printable(whole.errorString()));
        return damaged_with(0, declared.height(), QStringLiteral("its picture cannot be decoded"));
    }
    return picture_outcome::read;
}

bool picture_within(const QString& path, QSize bound)
{
    QFile file;
    QImageReader reader;
    return open_within(path, bound, file, reader);
}

// Returns an empty string when the picture can serve as a template, otherwise the reason to show.
// With a photo, the picture is decoded within twice its sides; a damaged one is refused although
// read_picture may have kept rows of it, and picture is null after each refusal. Without a photo
// the file is only checked, and picture stays null.
QString read_template(const QString& path, QSize photo_size, QImage& picture)
{
    picture = QImage();
    const QFileInfo info(path);
    if (!info.exists()) {
        return QCoreApplication::translate("MainWindow", "there is no file at this path");
    }
    if (!info.isFile()) {
        return QCoreApplication::translate("MainWindow", "it is not a regular file");
    }
    if (photo_size.isEmpty()) {
        // With no photo there is nothing to measure against: INT_MAX lets each declared size
        // through, and the empty QSize() makes picture_decodes_whole accept a PNG that the walk
        // calls beyond the bound.
        const QSize any_size(INT_MAX, INT_MAX);
        if (!picture_within(path, any_size) || !picture_decodes_whole(path, QSize())) {
            return QCoreApplication::translate("MainWindow", "its picture cannot be read whole");
        }
        return QString();
    }
    picture_damage damage;
    picture_outcome outcome = picture_outcome::absent;
    try {
        outcome = read_picture(path, picture_bound(photo_size), picture, &damage);
    } catch (const std::bad_alloc&) {
        picture = QImage();
        return QCoreApplication::translate("MainWindow", "there is not enough memory to read its picture");
    }
    switch (outcome) {
    case picture_outcome::read:
        return QString();
    case picture_outcome::damaged:
        picture = QImage();
        return damage.problem;
    case picture_outcome::absent:
        break;
    }
    picture = QImage();
    return QCoreApplication::translate("MainWindow", "it cannot be opened");
}

bool picture_decodes_whole(const QString& path, QSize bound)
{
    QFile file;
    if (!olv::open_regular_file(path, file)) {
        // A file that cannot be opened is reported as whole, so false comes only from the walk of
        // an opened file.
        return true;
    }
    struct stat now {};
    // The noted verdict counts only for the same bound, path and identity, the last taken from the
    // file opened just now. Another bound needs a new walk: a side of 9000 is beyond 8000 but
    // within 12000.
    if (last_walk.valid && last_walk.bound == bound && last_walk.path == QFile::encodeName(path) &&
        ::fstat(file.handle(), &now) == 0 && same_file(now, last_walk.identity)) {
        return last_walk.decodes_whole;
    }
    const olv::png_rows::verdict verdict = olv::check_png_rows(file, bound, false).outcome;
    // Without a photo (a bound without sides) no size is judged.
    const bool whole = verdict == olv::png_rows::verdict::whole || verdict == olv::png_rows::verdict::not_png ||
                       (verdict == olv::png_rows::verdict::beyond_bound && bound.isEmpty());
    remember_walk(path, file, bound, whole);
    return whole;
}

void note_written(const QString& path, QSize bound)
{
    const QByteArray name = QFile::encodeName(path);
    // Nothing is walked here: the caller vouches that the file was written whole. The call must
    // follow the last change to the file, since a later one alters its size or times and same_file
    // then rejects the record.
    last_walk.valid = ::stat(name.constData(), &last_walk.identity) == 0 && S_ISREG(last_walk.identity.st_mode);
    last_walk.path = name;
    last_walk.bound = bound;
    last_walk.decodes_whole = true;
}

namespace {

const unsigned char png_signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

} // namespace

bool cut_png(const QString& path)
{
    QFile file;
    unsigned char head[8];
    // pread leaves the handle's position alone. A file under 8 bytes fails the length test and
    // another kind of file the signature test, so neither counts as a cut PNG.
    return olv::open_regular_file(path, file) && file.handle() >= 0 && ::pread(file.handle(), head, 8, 0) == 8 &&
           std::memcmp(head, png_signature, 8) == 0 && !whole_png(path);
}

// Follows the chunk lengths from IHDR to IEND without unpacking data or checking a CRC, so true
// means that no chunk is cut off, not that the rows decode. Bytes after IEND are ignored.
bool whole_png(const QString& path)
{
    const unsigned char* signature = png_signature;
    QFile file;
    if (!olv::open_regular_file(path, file)) {
        return false;
    }
    const int fd = file.handle();
    const qint64 size = file.size();
    unsigned char head[8];
    if (fd < 0 || ::pread(fd, head, 8, 0) != 8 || std::memcmp(head, signature, 8) != 0) {
        return false;
    }
    // Each chunk: its length, its type, the data and the CRC.
    qint64 at = 8;
    bool first = true;
    while (size - at >= 12) {
        if (::pread(fd, head, 8, static_cast<off_t>(at)) != 8) {
            return false;
        }
        // The length is stored high byte first, and widening to qint64 before the shift keeps a
        // first byte of 0x80 or more from overflowing an int. For 00 00 00 0D it is 13, so a chunk
        // at 8 is followed by one at 8 + 12 + 13 = 33.
        const qint64 length = (qint64(head[0]) << 24) | (qint64(head[1]) << 16) | (qint64(head[2]) << 8) | head[3];
        // Comparing with what is left after the 12 fixed bytes rejects a chunk that runs past the
        // end of the file. PNG itself limits a length to 0x7FFFFFFF.
        if (length > 0x7FFFFFFF || size - at - 12 < length) {
            return false;
        }
        if (first && std::memcmp(head + 4, "IHDR", 4) != 0) {
            return false;
        }
        first = false;
        if (std::memcmp(head + 4, "IEND", 4) == 0) {
            return true;
        }
        at += 12 + length;
    }
    return false;
}

namespace {

// Renames from to to unless to exists (also a dangling link); errno tells
// why not. File systems without an atomic form get a hard link, and those
// without hard links a check right before the rename.
bool rename_no_replace(const QByteArray& from, const QByteArray& to)
{
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0) {
        return true;
    }
    // These codes can mean that the kernel or the file system lacks RENAME_NOREPLACE, so the other
    // ways are tried. Another code, EEXIST among them, is a real refusal and reaches the caller in
    // errno.
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
        return false;
    }
    // link fails with EEXIST rather than replace an existing name. The old name is removed only
    // once the new one exists, so the file has a name throughout.
    if (::link(from.constData(), to.constData()) == 0) {
        ::unlink(from.constData());
        return true;
    }
    if (errno == EEXIST) {
        return false;
    }
    struct stat info;
    // errno is set by hand because a successful lstat reports no error, and callers tell a taken
    // name by EEXIST.
    if (::lstat(to.constData(), &info) == 0) {
        errno = EEXIST;
        return false;
    }
    return ::rename(from.constData(), to.constData()) == 0;
}


// The n-th name a damaged file at path is kept as.
QString aside_name(const QString& path, int n)
{
    // For "p.brush" the names run "p.brush.damaged", "p.brush.2.damaged" and so on, up to the
    // number aside_names.
    return n == 1 ? path + QStringLiteral(".damaged") : path + QStringLiteral(".%1.damaged").arg(n);
}

constexpr int aside_names = 1000;

} // namespace

QString damaged_path_for(const QString& path)
{
    for (int n = 1; n <= aside_names; ++n) {
        struct stat info;
        const QString aside = aside_name(path, n);
        // Only ENOENT shows that a name is free; after another lstat error the next number is
        // tried. The name is not reserved, so another program may take it before it is used.
        if (::lstat(QFile::encodeName(aside).constData(), &info) != 0 && errno == ENOENT) {
            return aside;
        }
    }
    return QString();
}

QString move_aside_damaged(const QString& path, int* error)
{
    const QByteArray from = QFile::encodeName(path);
    for (int n = 1; n <= aside_names; ++n) {
        const QString aside = aside_name(path, n);
        // The rename itself finds out whether the name is free, so a taken one just leads to the
        // next number.
        if (rename_no_replace(from, QFile::encodeName(aside))) {
            return aside;
        }
        // Copied at once, since the calls that build the warning may change errno.
        const int failed = errno;
        if (failed != EEXIST) {
            qWarning("save_brush: '%s' could not be moved aside (%s).", qUtf8Printable(path), std::strerror(failed));
            if (error != nullptr) {
                *error = failed;
            }
            return QString();
        }
    }
    qWarning("save_brush: '%s' could not be moved aside: no free name left.", qUtf8Printable(path));
    if (error != nullptr) {
        *error = EEXIST;
    }
    return QString();
}

bool move_back(const QString& aside, const QString& path)
{
    // Replaces nothing: when a new file already stands at path, the damaged one stays aside.
    if (rename_no_replace(QFile::encodeName(aside), QFile::encodeName(path))) {
        return true;
    }
    qWarning("save_brush: '%s' stays as '%s' (%s).", qUtf8Printable(path), qUtf8Printable(aside),
        std::strerror(errno));
    return false;
}

bool holds_settings_packet(const QString& path)
{
    // The cheaper checks come first, so exiftool is asked only about a regular file that Qt
    // recognises as PNG.
    if (!QFileInfo(path).isFile() || QImageReader::imageFormat(path) != "png") {
        return false;
    }
    const olv::exif_tag_map tags = olv::exiftool::read_specific_tags(path, {QStringLiteral("Description")});
    const auto found = tags.find(QStringLiteral("Description"));
    return found != tags.end() && has_settings_packet(found->second);
}


olv::packet to_packet(const settings& values)
{
    olv::packet packet;
    packet.int8_values.push_back(66);
    packet.uint8_values.assign(values.uint8_values.begin(), values.uint8_values.end());
    packet.int32_values.assign(values.int32_values.begin(), values.int32_values.end());
    packet.float_values.assign(values.float_values.begin(), values.float_values.end());
    // from_packet picks these strings by position, so their order must not change, and "end" must
    // stay last because packet_walk stops there.
    packet.string_values.push_back(utf16le_bytes(values.background_path));
    packet.string_values.push_back(utf16le_bytes(values.lut_path));
    packet.string_values.push_back(values.thumbnail);
    packet.string_values.push_back(values.polygons);
    packet.string_values.push_back("end");
    return packet;
}

std::string hex_text(const olv::packet& packet)
{
    return hex_encode(packet.serialize(false));
}

std::string utf16le_bytes(const QString& text)
{
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(text.size()) * 2);
    for (const QChar c : text) {
        const char16_t unit = c.unicode();
        bytes.push_back(static_cast<char>(unit & 0xFF));
        bytes.push_back(static_cast<char>(unit >> 8));
    }
    return bytes;
}

std::string polygons_json(const std::vector<mask_polygon>& polygons, int width, int height)
{
    if (polygons.empty() || width <= 0 || height <= 0) {
        return "[]";
    }
    olv::json::array shapes;
    shapes.reserve(polygons.size());
    for (const mask_polygon& polygon : polygons) {
        olv::json::array points;
        points.reserve(polygon.points.size());
        for (const std::pair<float, float>& p : polygon.points) {
            // Stored in pixels, so polygons_from_json needs the same sides to get the fractions
            // back: 0.25 * 4000 = 1000, and 1000 / 4000 = 0.25.
            points.emplace_back(olv::json::array{static_cast<double>(p.first) * width,
                static_cast<double>(p.second) * height});
        }
        olv::json::object shape;
        shape.emplace_back("white", polygon.white);
        shape.emplace_back("points", std::move(points));
        shapes.emplace_back(std::move(shape));
    }
    return olv::json::value(std::move(shapes)).to_json(true, 0, "%f");
}

QByteArray find_packet_text(QByteArray description)
{
    // Serves only the searches, so that digits of either case are found. It is as long as
    // description, so a position in one fits the other.
    const QByteArray upper = description.toUpper();
    const int start = upper.indexOf("0142");
    if (start < 0) {
        return QByteArray();
    }
    // The walk is tried first because "656E64" can also occur inside an earlier value, such as the
    // thumbnail's bytes, where a plain search would cut the packet short.
    const qint64 walked = packet_walk(description, start).end_of_packet();
    if (walked > start) {
        return description.mid(start, static_cast<int>(walked - start));
    }
    // The walk failed: the text up to the first "656E64", if it is whole.
    const int marker = upper.indexOf("656E64", start + 4);
    if (marker < 0) {
        return QByteArray();
    }
    // The 6 takes in the marker itself: start 10 and marker 50 give 46 characters. An odd length
    // means that the marker was matched across byte borders, and such text is refused.
    const QByteArray text = description.mid(start, marker + 6 - start);
    const bool all_digits =
        std::all_of(text.begin(), text.end(), [](char c) { return hex_digit_value(c) >= 0; });
    return text.size() % 2 == 0 && all_digits ? text : QByteArray();
}

bool packet_in_tags(const olv::exif_tag_map& tags, olv::packet& packet)
{
    const auto found = tags.find(QStringLiteral("Description"));
    if (found == tags.end()) {
        return false;
    }
    const QByteArray text = find_packet_text(found->second.toUtf8());
    if (text.isEmpty()) {
        return false;
    }
    // packet is touched only here, so a false return leaves it as the caller passed it.
    packet.deserialize(hex_decode(std::string_view(text.constData(), static_cast<std::size_t>(text.size()))));
    return true;
}

ai_flags ai_flags_in_description(const QByteArray& description)
{
    ai_flags flags;
    const QByteArray text = find_packet_text(description);
    if (text.isEmpty()) {
        return flags;
    }
    const olv::packet packet(hex_decode(std::string_view(text.constData(), static_cast<std::size_t>(text.size()))));
    // The size is tested before the flags are read, so a packet that is too short leaves both at
    // their defaults.
    if (packet.uint8_values.size() > static_cast<std::size_t>(ai_shadow_ready)) {
        flags.ai_mask = packet.uint8_values[ai_mask_ready] != 0;
        flags.ai_shadow = packet.uint8_values[ai_shadow_ready] != 0;
    }
    return flags;
}

ai_flags ai_flags_in_tags(const olv::exif_tag_map& tags)
{
    const auto found = tags.find(QStringLiteral("Description"));
    return found == tags.end() ? ai_flags() : ai_flags_in_description(found->second.toUtf8());
}

QString from_utf16le_bytes(const std::string& bytes)
{
    QString text;
    text.reserve(static_cast<int>(bytes.size() / 2));
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        // Without the unsigned casts, a low byte such as 0xE9 would be negative where char is
        // signed and would spoil the high half of the unit. The loop leaves out a lone last byte.
        const auto low = static_cast<unsigned char>(bytes[i]);
        const auto high = static_cast<unsigned char>(bytes[i + 1]);
        text.append(QChar(static_cast<char16_t>(low | (high << 8))));
    }
    return text;
}

stored_settings from_packet(const olv::packet& packet)
{
    stored_settings read;
    settings& s = read.values;
    // The lengths are those found in the packet, not those copied, so a caller can tell how many
    // values it really held. Shorter arrays leave the remaining settings at their defaults, and
    // values past uint8_count, int32_count or float_count are dropped.
    read.uint8_length = static_cast<int>(packet.uint8_values.size());
    read.int32_length = static_cast<int>(packet.int32_values.size());
    read.float_length = static_cast<int>(packet.float_values.size());
    read.string_length = static_cast<int>(packet.string_values.size());
    std::copy_n(packet.uint8_values.begin(), std::min<std::size_t>(packet.uint8_values.size(), uint8_count),
        s.uint8_values.begin());
    std::copy_n(packet.int32_values.begin(), std::min<std::size_t>(packet.int32_values.size(), int32_count),
        s.int32_values.begin());
    std::copy_n(packet.float_values.begin(), std::min<std::size_t>(packet.float_values.size(), float_count),
        s.float_values.begin());
    const std::vector<std::string>& strings = packet.string_values;
    if (strings.size() > background_path_string) {
        s.background_path = from_utf16le_bytes(strings[background_path_string]);
    }
    if (strings.size() > lut_path_string) {
        s.lut_path = from_utf16le_bytes(strings[lut_path_string]);
    }
    // to_packet writes the thumbnail third and the polygons fourth, with "end" after them. Asking
    // for one string more than that keeps the closing "end" of a shorter packet from being taken
    // for either.
    if (strings.size() >= 4) {
        s.thumbnail = strings[thumbnail_string];
    }
    if (strings.size() >= 5) {
        s.polygons = strings[polygons_string];
    }
    return read;
}

std::vector<mask_polygon> polygons_from_json(const QByteArray& json, int width, int height)
{
    std::vector<mask_polygon> polygons;
    if (width <= 0 || height <= 0) {
        return polygons;
    }
    const olv::json::value document = olv::json::interpret(json.toStdString());
    const auto* shapes = std::get_if<olv::json::array>(&document);
    if (shapes == nullptr) {
        return polygons;
    }
    const auto fraction = [](double pixels, int size) {
        // Points may lie outside the photo by up to half a side: on a width of 4000, 5000 gives
        // 1.25, while 8000 gives 2 and is held at 1.5.
        return std::clamp(static_cast<float>(pixels / size), -0.5f, 1.5f);
    };
    for (const olv::json::value& shape : *shapes) {
        const auto* members = std::get_if<olv::json::object>(&shape);
        if (members == nullptr) {
            continue;
        }
        mask_polygon polygon;
        // Members are matched by name in whatever order they come. One of the wrong type, or a
        // malformed point, is passed over without giving up the rest of the polygon.
        for (const auto& [name, member] : *members) {
            if (name == "white") {
                if (const bool* white = std::get_if<bool>(&member)) {
                    polygon.white = *white;
                }
            } else if (name == "points") {
                const auto* points = std::get_if<olv::json::array>(&member);
                if (points == nullptr) {
                    continue;
                }
                for (const olv::json::value& point : *points) {
                    const auto* pair = std::get_if<olv::json::array>(&point);
                    if (pair == nullptr || pair->size() < 2) {
                        continue;
                    }
                    const auto* x = std::get_if<double>(&(*pair)[0]);
                    const auto* y = std::get_if<double>(&(*pair)[1]);
                    if (x != nullptr && y != nullptr) {
                        polygon.points.emplace_back(fraction(*x, width), fraction(*y, height));
                    }
                }
            }
        }
        // A shape left without a usable point is dropped, so each polygon returned has at least
        // one.
        if (!polygon.points.empty()) {
            polygons.push_back(std::move(polygon));
        }
    }
    return polygons;
}

QSize thumbnail_size(QRect subject_box)
{
    return sv_compute::thumbnail_size(subject_box.width(), subject_box.height());
}

QImage thumbnail_picture(const std::string& png, const QString& path)
{
    if (png.empty()) {
        return QImage();
    }
    const olv::bounded_read read = olv::read_image_within(QByteArray::fromStdString(png), "png",
        olv::image_bound{thumbnail_max_side, 0});
    // path serves only this message; the picture itself comes from png.
    if (read.outcome == olv::bounded_read_outcome::too_large) {
        qWarning("The thumbnail in '%s' is %d x %d, larger than %d x %d; it is not shown.", qUtf8Printable(path),
            read.declared.width(), read.declared.height(), thumbnail_max_side, thumbnail_max_side);
    }
    return read.image;
}

} // namespace sv_brush_file
