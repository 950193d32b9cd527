/*
 * Brings the spellings of a path to one resolved form, so that files and folders can be compared
 * as plain strings.
 */
#include "workflow/sv_file_identity.h"

#include "olv/core/resolved_path.h"

namespace {

QString with_slash(const QString& folder)
{
    return folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
}

} // namespace

QString sv_file_identity(const QString& path)
{
    return olv::resolved_file_path(path);
}

QString sv_folder_identity(const QString& folder)
{
    // Without this test an empty path would become "/", the root folder.
    if (folder.isEmpty()) {
        return QString();
    }
    return with_slash(sv_file_identity(folder));
}

bool sv_same_file(const QString& a, const QString& b)
{
    return !a.isEmpty() && !b.isEmpty() && sv_file_identity(a) == sv_file_identity(b);
}
