/*
 * Decides whether a path named by the remote peer may be written to, and gives the reason when
 * not. Each full check runs its text check first and passes a refusal on unchanged, so the drive
 * is looked at only for an absolute path without a NUL character.
 */
#include "workflow/sv_remote_paths.h"

#include "workflow/sv_brush_file.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

sv_path_verdict allowed()
{
    return sv_path_verdict{true, QString()};
}

sv_path_verdict refused(const char* reason)
{
    return sv_path_verdict{false, QString::fromLatin1(reason)};
}

// The writers hand paths to the system as C strings: a NUL would cut the
// name short, and the file written would be another one than the one
// checked.
bool holds_nul(const QString& path)
{
    return path.contains(QChar(u'\0'));
}

} // namespace

sv_path_verdict check_brush_write_text(const QString& path)
{
    if (path.isEmpty()) {
        return refused("the name is empty");
    }
    if (holds_nul(path)) {
        return refused("the name holds a NUL character");
    }
    if (!QDir::isAbsolutePath(path)) {
        return refused("the name is not absolute");
    }
    if (path.endsWith(QLatin1Char('/'))) {
        return refused("the name names a folder");
    }
    return allowed();
}

sv_path_verdict check_brush_write(const QString& path)
{
    const sv_path_verdict text = check_brush_write_text(path);
    if (!text.allowed) {
        return text;
    }
    const QFileInfo info(path);
    // Asked before exists(), which follows links: a link whose target is gone would read as
    // missing and be allowed as a new name.
    if (info.isSymLink()) {
        return refused("the target is a symbolic link");
    }
    if (!info.exists()) {
        return allowed();
    }
    if (info.isDir()) {
        return refused("the target is a folder");
    }
    if (!info.isFile()) {
        return refused("the target is not a regular file");
    }
    if (!sv_starts_with_png_signature(path)) {
        return refused("the existing file is not a PNG brush file");
    }
    // The suffix is tested first, so a file named "a.brush" is allowed without its settings packet
    // being looked for.
    if (info.suffix().compare(QLatin1String("brush"), Qt::CaseInsensitive) == 0 ||
        sv_brush_file::holds_settings_packet(path)) {
        return allowed();
    }
    return refused("the existing file is a PNG file without brush settings");
}

QString sv_export_folder(const QString& value)
{
    if (value.isEmpty()) {
        return QString();
    }
    const QString cleaned = QDir::cleanPath(value);
    // "/out/./a//" is cleaned to "/out/a" and becomes "/out/a/"; the root "/" keeps its single
    // slash.
    return cleaned.endsWith(QLatin1Char('/')) ? cleaned : cleaned + QLatin1Char('/');
}

sv_path_verdict check_export_dir_text(const QString& value)
{
    const QString folder = sv_export_folder(value);
    if (folder.isEmpty()) {
        return refused("the path is empty");
    }
    if (holds_nul(folder)) {
        return refused("the path holds a NUL character");
    }
    if (!QDir::isAbsolutePath(folder)) {
        return refused("the path is not absolute");
    }
    return allowed();
}

sv_path_verdict check_export_dir(const QString& value)
{
    const sv_path_verdict text = check_export_dir_text(value);
    if (!text.allowed) {
        return text;
    }
    // Uses the cleaned path without the added "/", as an existing file asked for with a slash at
    // its end can read as missing.
    const QFileInfo info(QDir::cleanPath(value));
    if (info.exists() && !info.isDir()) {
        return refused("the path is an existing file that is not a folder");
    }
    return allowed();
}

bool sv_starts_with_png_signature(const QString& path)
{
    static const QByteArray signature("\x89PNG\r\n\x1a\n", 8);
    QFile file(path);
    // A file that cannot be opened, or that is shorter than the signature, gives false and is then
    // refused as a brush target.
    return file.open(QIODevice::ReadOnly) && file.read(signature.size()) == signature;
}
