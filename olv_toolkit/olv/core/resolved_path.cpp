/*
 * Resolves a path by cutting it at its slashes from the right until a leading part exists, then
 * joins the remaining names to that part's canonical form. For "/a/b/new.txt" with only "/a/b"
 * present, end goes from 12 to 4 and "new.txt" is appended.
 */
#include "olv/core/resolved_path.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

namespace olv {

QString resolved_file_path(const QString& path)
{
    if (path.isEmpty()) {
        return QString();
    }
    const QString absolute = QDir::isAbsolutePath(path) ? path : QDir::currentPath() + QLatin1Char('/') + path;
    // From the whole path back to "/", which always exists: the first
    // leading part that exists is resolved by the system (realpath).
    int end = absolute.size();
    while (end >= 0) {
        const QString head = end == 0 ? QStringLiteral("/") : absolute.left(end);
        // canonicalFilePath gives an empty string for something that does not exist, which serves
        // as the existence test.
        const QString canonical = QFileInfo(head).canonicalFilePath();
        if (!canonical.isEmpty()) {
            QStringList rest;
            for (const QString& part : absolute.mid(end).split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
                if (part != QLatin1String(".")) {
                    rest << part;
                }
            }
            if (rest.isEmpty()) {
                return canonical;
            }
            // The root already ends in a slash; adding another would give "//name".
            return (canonical.endsWith(QLatin1Char('/')) ? canonical : canonical + QLatin1Char('/')) +
                   rest.join(QLatin1Char('/'));
        }
        // A cut at the leading slash gives 0, which is tried as "/"; after that -1 ends the loop.
        end = end == 0 ? -1 : absolute.lastIndexOf(QLatin1Char('/'), end - 1);
    }
    return QDir::cleanPath(absolute);
}

} // namespace olv
