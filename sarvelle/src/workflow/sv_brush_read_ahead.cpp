// A brush file's settings text, lookup table and background picture, read
// before anything of the photo changes.

#include "workflow/sv_brush_read_ahead.h"

#include "window/sv_mainwindow.h"
#include "workflow/sv_brush_file.h"
#include "workflow/sv_controls.h"
#include "workflow/sv_damaged_background.h"
#include "workflow/sv_hex_text.h"
#include "workflow/sv_photo_loading.h"

#include "olv/core/exception.h"
#include "olv/core/regular_file.h"
#include "olv/metadata/exiftool.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <new>
#include <string_view>
#include <utility>

namespace {

// What the load under way takes instead of reading; null while none.
sv_brush_read_ahead* in_use = nullptr;

// The files the settings text names: its table and its background picture
// (as the load applies them, only from a packet with its strings).
struct named_files
{
    QString table;
    QString background;
};

named_files named_by(const QByteArray& description)
{
    const QByteArray text = sv_brush_file::find_packet_text(description);
    if (text.isEmpty()) {
        return {};
    }
    const olv::packet packet(hex_decode(std::string_view(text.constData(), static_cast<std::size_t>(text.size()))));
    const sv_brush_file::stored_settings read = sv_brush_file::from_packet(packet);
    if (read.string_length < 3) {
        return {};
    }
    return {read.values.lut_path, read.values.background_path};
}

// Why the table at path cannot be taken; empty once it is in read.
QString read_table(const QString& path, sv_table_read& read)
{
    if (olv::nothing_at(path)) {
        return QCoreApplication::translate("MainWindow", "the lookup table %1 it names is missing").arg(path);
    }
    try {
        sv_read_table(path, read);
    } catch (const olv::exception& e) {
        return QCoreApplication::translate("MainWindow", "the lookup table %1 it names cannot be read (%2)")
            .arg(path, QString::fromUtf8(e.what()));
    } catch (const std::bad_alloc&) {
        qWarning("LoadBrush: not enough memory to read the lookup table '%s'.", qUtf8Printable(path));
        return QCoreApplication::translate("MainWindow", "there is not enough memory to read the lookup table %1 it names")
            .arg(path);
    }
    return QString();
}

// Why the background picture at path cannot be taken; empty once it is in
// picture, whole and in its 32-bit form.
QString read_background(const QString& path, olv::image_unified<olv::image_freeimage>& picture)
{
    olv::image_unified<olv::image_freeimage> loaded = sv_read_outside_image(path, true);
    if (!loaded.refused_size().isEmpty() || !sv_to_32_bits(loaded)) {
        const sv_open_failure why =
            loaded && loaded.refused_size().isEmpty() ? sv_no_32_bit_form() : sv_why_not_opened(path, loaded);
        return QCoreApplication::translate("MainWindow", "the background picture %1 it names cannot be opened (%2)")
            .arg(path, why.reason);
    }
    const QString damage = sv_background_damage_of(loaded);
    if (!damage.isEmpty()) {
        return QCoreApplication::translate("MainWindow", "the background picture %1 it names is damaged (%2)")
            .arg(path, damage);
    }
    picture = std::move(loaded);
    return QString();
}

} // namespace

QString sv_read_brush_ahead(MainWindow& w, const QString& path, sv_brush_read_ahead& ahead)
{
    ahead.brush = path;
    const olv::exif_tag_map tags = olv::exiftool::read_tags(path);
    const auto found = tags.find(QStringLiteral("Description"));
    ahead.description = found != tags.end() ? found->second.toUtf8() : QByteArray();

    const named_files named = named_by(ahead.description);
    if (!named.background.isEmpty() && named.background != sv_controls::text(w.le_background)) {
        const QString why = read_background(named.background, ahead.background);
        if (!why.isEmpty()) {
            return why;
        }
        ahead.background_path = named.background;
    }
    if (!named.table.isEmpty() && !sv_table_in_use(w, named.table)) {
        const QString why = read_table(named.table, ahead.table);
        if (!why.isEmpty()) {
            return why;
        }
    }
    return QString();
}

sv_brush_read_ahead_in_use::sv_brush_read_ahead_in_use(sv_brush_read_ahead& ahead)
    : before_(in_use)
{
    in_use = &ahead;
}

sv_brush_read_ahead_in_use::~sv_brush_read_ahead_in_use()
{
    in_use = before_;
}

bool sv_description_read_ahead(const QString& path, QByteArray& description)
{
    if (in_use == nullptr || in_use->brush.isEmpty() || in_use->brush != path) {
        return false;
    }
    description = in_use->description;
    return true;
}

sv_table_read* sv_table_read_ahead(const QString& path)
{
    if (in_use == nullptr || !in_use->table.held || in_use->table.path != path) {
        return nullptr;
    }
    return &in_use->table;
}

bool sv_take_background_read_ahead(const QString& path, olv::image_unified<olv::image_freeimage>& picture)
{
    if (in_use == nullptr || in_use->background_path.isEmpty() || in_use->background_path != path ||
        !in_use->background) {
        return false;
    }
    picture = std::move(in_use->background);
    in_use->background_path.clear();
    return true;
}
