#pragma once
// Where a test finds the source tree (its data, scripts, fixtures) and the
// build tree (the programs it starts). Nothing of either path is compiled in,
// so the objects of a clone at one path serve a clone at another (ccache).
//
// The build tree is the nearest folder at or above the running binary that
// holds CMakeCache.txt. The source tree is the folder OLV_SOURCE_DIR names
// (CTest sets it for every test), else the one that build tree was configured
// from (CMAKE_HOME_DIRECTORY in its CMakeCache.txt). Header-only
// ("../../support/test_paths.h").

#include "olv/image/decoder_program.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace olv_test {

inline QString build_tree()
{
    static const QString tree = [] {
        const QString binary_folder =
            QFileInfo(QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget()).absolutePath();
        const std::string root = olv::build_tree_root(binary_folder.toStdString());
        if (root.empty()) {
            std::fprintf(stderr, "the test binary is not inside a build tree (no CMakeCache.txt above it)\n");
        }
        return QString::fromStdString(root);
    }();
    return tree;
}

inline QString source_tree()
{
    static const QString tree = [] {
        const QByteArray named = qgetenv("OLV_SOURCE_DIR");
        if (!named.isEmpty()) {
            return QDir(QString::fromLocal8Bit(named)).absolutePath();
        }
        QFile cache(build_tree() + QStringLiteral("/CMakeCache.txt"));
        if (cache.open(QIODevice::ReadOnly)) {
            const QByteArray key("CMAKE_HOME_DIRECTORY:INTERNAL=");
            while (!cache.atEnd()) {
                const QByteArray line = cache.readLine().trimmed();
                if (line.startsWith(key)) {
                    return QString::fromLocal8Bit(line.mid(key.size()));
                }
            }
        }
        std::fprintf(stderr, "no source tree: set OLV_SOURCE_DIR\n");
        return QString();
    }();
    return tree;
}

// A file or folder of the source tree, as "tests/data/x.json".
inline QString source_path(const QString& relative)
{
    return source_tree() + QLatin1Char('/') + relative;
}

// A file or folder of the build tree, as "tools/ipc_peer/ipc_peer".
inline QString build_path(const QString& relative)
{
    return build_tree() + QLatin1Char('/') + relative;
}

} // namespace olv_test
