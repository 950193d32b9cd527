#include "workflow/sv_file_identity.h"

#include <QDir>
#include <QFileInfo>

namespace {

QString with_slash(const QString& folder)
{
    return folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
}

} // namespace

QString sv_file_identity(const QString& path)
{
    if (path.isEmpty()) {
        return QString();
    }
    const QFileInfo info(path);
    const QString canonical = info.canonicalFilePath();
    if (!canonical.isEmpty()) {
        return canonical;
    }
    const QString folder = QFileInfo(info.absolutePath()).canonicalFilePath();
    if (!folder.isEmpty()) {
        return with_slash(folder) + info.fileName();
    }
    return QDir::cleanPath(info.absoluteFilePath());
}

QString sv_folder_identity(const QString& folder)
{
    if (folder.isEmpty()) {
        return QString();
    }
    return with_slash(sv_file_identity(folder));
}

bool sv_same_file(const QString& a, const QString& b)
{
    return !a.isEmpty() && !b.isEmpty() && sv_file_identity(a) == sv_file_identity(b);
}
