/*
 * Turns the format settings into the list of files that a save writes. from() reads the settings
 * into a plain struct, and sv_output_targets() appends one entry for each enabled format, pairing
 * its path with a quality and a writer. Nothing is written here, and with no format enabled the
 * list is empty.
 */
#include "workflow/sv_output_targets.h"

#include "window/sv_settings_table.h"

sv_output_formats sv_output_formats::from(const QSettings& settings)
{
    // The struct's own initial values serve as defaults for the on/off settings; the two numbers
    // go through sv_setting_value instead.
    sv_output_formats f;
    f.png = settings.value(QStringLiteral("settings_format_png"), f.png).toBool();
    f.png_compression = sv_setting_value(settings, "settings_format_png_compression").toInt();
    f.tiff = settings.value(QStringLiteral("settings_format_tiff"), f.tiff).toBool();
    f.jpeg = settings.value(QStringLiteral("settings_format_jpeg"), f.jpeg).toBool();
    f.jpeg_quality = sv_setting_value(settings, "settings_format_jpeg_quality").toInt();
    f.bmp = settings.value(QStringLiteral("settings_format_bmp"), f.bmp).toBool();
    return f;
}

std::vector<sv_output_target> sv_output_targets(const QString& name, const sv_output_formats& formats)
{
    using olv::save_libraries;
    std::vector<sv_output_target> targets;
    const auto add = [&](const QString& base, const char* extension, int quality, save_libraries writer) {
        const QString ext = QString::fromLatin1(extension);
        targets.push_back(sv_output_target{base + ext, ext, quality, writer});
    };
    if (formats.png) {
        const int level = formats.png_compression;
        if (level == 0) {
            add(name, ".png", 100, save_libraries::fpng);
        } else if (level == 1) {
            add(name, ".png", 0, save_libraries::fpng);
        } else {
            // Level 5, for example, gives quality 55.
            add(name, ".png", 11 * level, save_libraries::freeimage);
        }
    }
    if (formats.tiff) {
        add(name, ".tif", -1, save_libraries::freeimage);
    }
    // Done on a copy, since PNG and TIFF keep the full name: "a_transparent_background" gives
    // "a.jpg" beside "a_transparent_background.png".
    QString reduced = name;
    reduced.remove(QStringLiteral("_transparent_background"));
    if (formats.jpeg) {
        add(reduced, ".jpg", formats.jpeg_quality, save_libraries::freeimage);
    }
    if (formats.bmp) {
        add(reduced, ".bmp", -1, save_libraries::freeimage);
    }
    return targets;
}
