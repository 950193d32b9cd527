/*
 * Finds the outputs of one photo by building the names a save could have given them and keeping
 * the folder's entries that match. The same names are built for the other photos of the folder; a
 * name claimed twice, or a file that is itself a photo, is left out, so that a deletion spares
 * what may belong to another photo.
 */
#include "workflow/sv_delete.h"

#include "workflow/sv_file_identity.h"

#include "workflow/sv_output_compose.h"
#include "workflow/sv_output_targets.h"

#include <QDir>
#include <QFileInfo>

#include <set>

namespace {

void add_candidates(const QString& base, const QStringList& suffixes, const QStringList& extensions,
    std::set<QString>& names)
{
    for (const QString& suffix : suffixes) {
        for (const QString& extension : extensions) {
            names.insert(base + suffix + extension);
        }
    }
}

} // namespace

QStringList sv_output_suffixes(const QString& background_path)
{
    QStringList suffixes{QString(), QStringLiteral("_transparent_background"), QStringLiteral("_white_background"),
        QStringLiteral("_black_background")};
    const QString background = sv_background_base_name(background_path);
    if (!background.isEmpty()) {
        suffixes.append(QLatin1Char('_') + background);
    }
    return suffixes;
}

QStringList sv_output_extensions()
{
    // All four formats are switched on so that outputs are found whichever formats are selected
    // now.
    sv_output_formats every;
    every.png = every.tiff = every.jpeg = every.bmp = true;
    QStringList extensions;
    for (const sv_output_target& target : sv_output_targets(QString(), every)) {
        extensions.append(target.extension);
    }
    return extensions;
}

QStringList sv_outputs_of(const QString& output_name, const QString& background_path, const QString& postfix,
    const QString& photo_path, const QStringList& folder_photos)
{
    // "/p/out/a_cut" splits into "/p/out/" and "a_cut". "/p/out/" has an empty base and gives no
    // file; otherwise a file named just "_white_background.png" would match.
    const int slash = output_name.lastIndexOf(QLatin1Char('/'));
    const QString base = output_name.mid(slash + 1);
    if (slash < 0 || base.isEmpty()) {
        return {};
    }
    const QString folder = output_name.left(slash + 1);

    const QStringList suffixes = sv_output_suffixes(background_path);
    const QStringList extensions = sv_output_extensions();
    std::set<QString> own;
    add_candidates(base, suffixes, extensions, own);

    const QString photo = sv_file_identity(photo_path);
    // With an empty postfix, "a.jpg" and "a_white_background.jpg" both claim
    // "a_white_background.png"; the name lands in both sets and the file is kept.
    std::set<QString> others;
    std::set<QString> pictures;
    for (const QString& other : folder_photos) {
        const QString identity = sv_file_identity(other);
        pictures.insert(identity);
        // Compared by identity, so that another spelling of the photo's own path does not put its
        // names among the others, which would leave no output to return.
        if (identity != photo) {
            // That photo's output name: its file name up to the last "." and the postfix.
            add_candidates(sv_background_base_name(other) + postfix, suffixes, extensions, others);
        }
    }

    QStringList outputs;
    const QDir dir(folder);
    const QFileInfoList entries = dir.entryInfoList(QDir::Files | QDir::NoSymLinks | QDir::Hidden, QDir::Name);
    for (const QFileInfo& entry : entries) {
        const QString name = entry.fileName();
        if (own.count(name) == 0 || others.count(name) != 0 || !entry.isFile() || entry.isSymLink()) {
            continue;
        }
        const QString path = entry.absoluteFilePath();
        if (pictures.count(sv_file_identity(path)) == 0) {
            outputs.append(path);
        }
    }
    return outputs;
}
