#include "olv/image/lut_files.h"

#include "olv/core/exception.h"
#include "olv/core/regular_file.h"

#include <QFileInfo>

#include <cerrno>
#include <cstring>

namespace olv {
namespace detail {

void open_lut_file(const QString& path, const std::string& error_prefix, QFile& file)
{
    const std::string name = "'" + path.toStdString() + "'";
    // Opening a FIFO blocks and a device may never end: only regular files
    // (Qt resources count as such) are read.
    int failure = 0;
    if (!open_regular_file(path, file, &failure)) {
        if (failure == EISDIR || failure == EINVAL) {
            throw exception(error_prefix + name + " is not a regular file.");
        }
        throw exception(error_prefix + name + " could not be opened: " + std::strerror(failure) + ".");
    }
    if (file.size() > max_lut_file_bytes) {
        file.close();
        throw exception(error_prefix + "The file is larger than 256 MiB.");
    }
}

void read_lut_file(const QString& path, const std::string& error_prefix, QByteArray& bytes)
{
    QFile file;
    open_lut_file(path, error_prefix, file);
    // The file may grow while it is read.
    QByteArray content = file.read(max_lut_file_bytes + 1);
    if (content.size() > max_lut_file_bytes) {
        throw exception(error_prefix + "The file is larger than 256 MiB.");
    }
    if (file.error() != QFileDevice::NoError) {
        throw exception(error_prefix + "'" + path.toStdString() + "' could not be read: " +
                        file.errorString().toStdString() + ".");
    }
    bytes = std::move(content);
}

lut_file_writer::lut_file_writer(const QString& path)
{
    const QFileInfo info(path);
    if (info.exists() && !info.isFile() && !info.isDir()) {
        direct_ = std::make_unique<QFile>(path);
        device_ = direct_.get();
    } else {
        save_ = std::make_unique<QSaveFile>(path);
        device_ = save_.get();
    }
}

bool lut_file_writer::open()
{
    // A direct target is written in place: truncating a device or a pipe
    // changes nothing, and no temporary file can stand in for it.
    const QIODevice::OpenMode mode = direct_ ? QIODevice::WriteOnly : QIODevice::WriteOnly | QIODevice::Truncate;
    failed_ = !device_->open(mode);
    return !failed_;
}

bool lut_file_writer::write(const char* data, std::int64_t size)
{
    std::int64_t done = 0;
    while (done < size) {
        const std::int64_t written = device_->write(data + done, size - done);
        if (written <= 0) {
            failed_ = true;
            return false;
        }
        done += written;
    }
    return true;
}

bool lut_file_writer::flush()
{
    if (!device_->flush()) {
        failed_ = true;
        return false;
    }
    return true;
}

bool lut_file_writer::commit()
{
    if (save_) {
        if (failed_) {
            save_->cancelWriting();
        }
        // commit() refuses after cancelWriting(), so a failed save never
        // replaces the target.
        return save_->commit() && !failed_;
    }
    const bool flushed = direct_->flush();
    direct_->close();
    return flushed && !failed_ && direct_->error() == QFileDevice::NoError;
}

QString lut_file_writer::error_string() const
{
    return device_->errorString();
}

int lut_file_writer::error_code() const
{
    return static_cast<int>(device_->error());
}

bool write_lut_file(const QString& path, const QByteArray& bytes)
{
    lut_file_writer writer(path);
    if (!writer.open()) {
        return false;
    }
    writer.write(bytes.constData(), bytes.size());
    writer.flush();
    return writer.commit();
}

} // namespace detail
} // namespace olv
