#pragma once

// File access shared by the LUT readers and writers: whole-file reads with
// the checks every LUT reader makes, and writes that replace a file only
// once all of it was written.

#include <QByteArray>
#include <QFile>
#include <QSaveFile>
#include <QString>

#include <cstdint>
#include <memory>
#include <string>

namespace olv {
namespace detail {

// LUT files larger than this are refused.
constexpr std::int64_t max_lut_file_bytes = std::int64_t(256) << 20;

// Opens the LUT file at path (a file path or a Qt resource path) for reading.
// A file that cannot be opened throws olv::exception whose message begins
// with error_prefix and names the path with the system's reason ("could not
// be opened: Permission denied."): a missing one, one without the right to
// read it. A path that is not a regular file (a directory, a FIFO, a device)
// is never opened (the open does not block either, should the name be
// replaced in between) and throws "... is not a regular file."; a file larger
// than max_lut_file_bytes throws too.
void open_lut_file(const QString& path, const std::string& error_prefix, QFile& file);

// Reads the LUT file at path whole into bytes; a file that cannot be opened
// or read whole throws as for open_lut_file, and bytes is then unchanged.
void read_lut_file(const QString& path, const std::string& error_prefix, QByteArray& bytes);

// Writes one file: through a QSaveFile, so an existing file is replaced only
// by commit(), or, for an existing target that is not a regular file (such as
// /dev/full), straight into it. A temporary file is never renamed over
// something that is not a regular file.
class lut_file_writer
{
public:
    explicit lut_file_writer(const QString& path);

    bool open();
    // Writes all of bytes; false when not everything was written.
    bool write(const char* data, std::int64_t size);
    bool flush();
    // Makes the written file the target's content; false when that fails.
    // After a failed step nothing replaces the target.
    bool commit();

    QString error_string() const;
    int error_code() const;

private:
    std::unique_ptr<QSaveFile> save_;
    std::unique_ptr<QFile> direct_;
    QFileDevice* device_ = nullptr;
    bool failed_ = false;
};

// Opens, writes bytes, commits: true only when every step succeeded.
bool write_lut_file(const QString& path, const QByteArray& bytes);

} // namespace detail
} // namespace olv
