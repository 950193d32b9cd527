// A brush file's settings text, lookup table and background picture, read
// before anything of the photo changes.

#include "workflow/sv_brush_read_ahead.h"

#include "compute/sv_bounds.h"
#include "window/olv_dial.h"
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

#include <cstdint>
#include <new>
#include <string_view>
#include <utility>

namespace {

// What the load under way takes instead of reading; null while none.
sv_brush_read_ahead* in_use = nullptr;

// The files the settings text names, its table and its background picture
// (as the load applies them, only from a packet with its strings), and the
// angle it sets the rotation dial to (none when it holds no angle).
struct named_files
{
    QString table;
    QString background;
    bool has_rotation = false;
    std::int32_t rotation = 0;
};

named_files named_by(const QByteArray& description)
{
    namespace bf = sv_brush_file;
    const QByteArray text = bf::find_packet_text(description);
    if (text.isEmpty()) {
        return {};
    }
    const olv::packet packet(hex_decode(std::string_view(text.constData(), static_cast<std::size_t>(text.size()))));
    const bf::stored_settings read = bf::from_packet(packet);
    named_files named;
    if (read.string_length >= 3) {
        named.table = read.values.lut_path;
        named.background = read.values.background_path;
    }
    if (read.int32_length > bf::rotation) {
        named.has_rotation = true;
        named.rotation = read.values.int32_values[bf::rotation];
    }
    return named;
}

// The angle the photo stands at once the settings named are in: the dial's
// value as MainWindow::apply_settings_text sets it (put into its range, on
// its slider's position), plus the correction angle.
float angle_after(const MainWindow& w, const named_files& named)
{
    if (!named.has_rotation || w.dial_rotation == nullptr) {
        return sv_bounds::rotation_angle(w);
    }
    const olv_dial& dial = *w.dial_rotation;
    const int position = dial.position_of(dial.in_range(named.rotation / 1000.0));
    return static_cast<float>(static_cast<double>(position) / 1000.0) + w.rotation_correction_angle;
}

// Makes what the load derives from the brush file for the photo shown (see
// sv_brush_copies). Throws std::bad_alloc where memory cannot hold it.
void make_copies(const MainWindow& w, const QImage& picture, const named_files& named, sv_brush_copies& copies)
{
    const QSize fitted(w.image_input_rotated.width(), w.image_input_rotated.height());
    const QSize photo = w.image_input ? QSize(w.image_input.width(), w.image_input.height()) : fitted;
    if (!picture.isNull()) {
        sv_masks_of_picture(picture, copies.markings, copies.ai, copies.shadow);
        sv_fit_brush_masks(fitted, photo, copies.markings, copies.ai, copies.shadow);
    }
    copies.stain = sv_mask_image(fitted.width(), fitted.height(), false);
    copies.stain.fill(olv::pixel<1, unsigned char>{127});
    copies.angle = angle_after(w, named);
    if (copies.angle != sv_bounds::rotation_angle(w)) {
        copies.turned = sv_turned_photo(w, copies.angle);
    }
    copies.combined = sv_bounds::combined_rotated(w, copies.ai, copies.angle);
    copies.held = true;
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

QString sv_read_brush_ahead(MainWindow& w, const QString& path, const QImage& picture, sv_brush_read_ahead& ahead)
{
    ahead.brush = path;
    const olv::exif_tag_map tags = olv::exiftool::read_tags(path);
    const auto found = tags.find(QStringLiteral("Description"));
    ahead.description = found != tags.end() ? found->second.toUtf8() : QByteArray();

    const named_files named = named_by(ahead.description);
    if (!named.background.isEmpty() && named.background != sv_controls::text(w.le_background)) {
        olv::image_unified<olv::image_freeimage> read;
        const QString why = read_background(named.background, read);
        if (!why.isEmpty()) {
            return why;
        }
        try {
            ahead.background = sv_background_copies_of(w, std::move(read));
        } catch (const std::bad_alloc&) {
            qWarning("LoadBrush: not enough memory for the copies of the background picture '%s'.",
                qUtf8Printable(named.background));
            return QCoreApplication::translate(
                "MainWindow", "there is not enough memory for the copies of the background picture %1 it names")
                .arg(named.background);
        }
        ahead.background_path = named.background;
        ahead.display_profile = w.display_profile;
    }
    if (!named.table.isEmpty() && !sv_table_in_use(w, named.table)) {
        const QString why = read_table(named.table, ahead.table);
        if (!why.isEmpty()) {
            return why;
        }
    }
    try {
        make_copies(w, picture, named, ahead.copies);
    } catch (const std::bad_alloc&) {
        qWarning("LoadBrush: not enough memory to lay the markings of '%s' on the photo.", qUtf8Printable(path));
        return QCoreApplication::translate(
            "MainWindow", "there is not enough memory to lay its markings and settings on the photo");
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

bool sv_take_background_read_ahead(const MainWindow& w, const QString& path, sv_background_copies& copies)
{
    if (in_use == nullptr || in_use->background_path.isEmpty() || in_use->background_path != path ||
        !in_use->background.original || in_use->display_profile != static_cast<const void*>(w.display_profile)) {
        return false;
    }
    copies = std::move(in_use->background);
    in_use->background_path.clear();
    return true;
}

sv_brush_copies* sv_brush_copies_read_ahead(const QString& path)
{
    if (in_use == nullptr || !in_use->copies.held || in_use->brush.isEmpty() || in_use->brush != path) {
        return nullptr;
    }
    return &in_use->copies;
}
