/*
 * Loads picture files into the unified image kinds and supplies the name patterns for file
 * filters. A full load derives flags from the suffix, reads the tags, decodes, turns the picture
 * and applies the camera-raw tone step; a resource or pixels-only load goes straight to decoding.
 * The shared load template leaves the differences between kinds to overloads of decode,
 * turned_by_decoder and holds_picture. Flags and tags belong to the image and outlast a load
 * unless a step overwrites them. Tags must be read before decoding, and turned_by_decoder asked
 * after it.
 */
#include "olv/image/image_load.h"

#include "olv/metadata/exiftool.h"
#include "olv/image/image_freeimage.h"

#include <QFileInfo>
#include <QLatin1String>

#include <utility>
#include <vector>

namespace olv {

namespace freeimage_file_extensions {

const QStringList& filter_raw()
{
    // set_raw compares suffixes with these entries after cutting off two characters, so a new
    // entry must be "*." plus a lower-case extension or it will never match.
    static const QStringList patterns{
        QStringLiteral("*.3fr"), QStringLiteral("*.arw"), QStringLiteral("*.bay"), QStringLiteral("*.bmq"),
        QStringLiteral("*.cap"), QStringLiteral("*.cine"), QStringLiteral("*.cr2"), QStringLiteral("*.crw"),
        QStringLiteral("*.cs1"), QStringLiteral("*.dc2"), QStringLiteral("*.dcr"), QStringLiteral("*.dng"),
        QStringLiteral("*.drf"), QStringLiteral("*.dsc"), QStringLiteral("*.erf"), QStringLiteral("*.fff"),
        QStringLiteral("*.hdr"), QStringLiteral("*.ia"), QStringLiteral("*.iiq"), QStringLiteral("*.k25"),
        QStringLiteral("*.kc2"), QStringLiteral("*.kdc"), QStringLiteral("*.mdc"), QStringLiteral("*.mef"),
        QStringLiteral("*.mos"), QStringLiteral("*.mrw"), QStringLiteral("*.nef"), QStringLiteral("*.nrw"),
        QStringLiteral("*.orf"), QStringLiteral("*.pef"), QStringLiteral("*.ptx"), QStringLiteral("*.pxn"),
        QStringLiteral("*.qtk"), QStringLiteral("*.raf"), QStringLiteral("*.raw"), QStringLiteral("*.rdc"),
        QStringLiteral("*.rw2"), QStringLiteral("*.rwz"), QStringLiteral("*.sr2"), QStringLiteral("*.srf"),
        QStringLiteral("*.sti"), QStringLiteral("*.x3f"),
    };
    return patterns;
}

// load does not consult this list: a file with another suffix still goes to the decoder.
const QStringList& filter_normal()
{
    static const QStringList patterns{
        QStringLiteral("*.png"), QStringLiteral("*.jpg"), QStringLiteral("*.jpeg"), QStringLiteral("*.jif"),
        QStringLiteral("*.jfif"), QStringLiteral("*.jfi"), QStringLiteral("*.jpe"), QStringLiteral("*.gif"),
        QStringLiteral("*.bmp"), QStringLiteral("*.tif"), QStringLiteral("*.tiff"), QStringLiteral("*.psd"),
        QStringLiteral("*.tga"), QStringLiteral("*.targa"), QStringLiteral("*.jp2"), QStringLiteral("*.j2k"),
        QStringLiteral("*.j2c"), QStringLiteral("*.ico"), QStringLiteral("*.hdr"), QStringLiteral("*.cut"),
        QStringLiteral("*.dds"), QStringLiteral("*.exr"), QStringLiteral("*.g3"), QStringLiteral("*.iff"),
        QStringLiteral("*.lbm"), QStringLiteral("*.jng"), QStringLiteral("*.jxr"), QStringLiteral("*.wdp"),
        QStringLiteral("*.hdp"), QStringLiteral("*.koa"), QStringLiteral("*.mng"), QStringLiteral("*.pbm"),
        QStringLiteral("*.pcd"), QStringLiteral("*.pcx"), QStringLiteral("*.pfm"), QStringLiteral("*.pgm"),
        QStringLiteral("*.pct"), QStringLiteral("*.pict"), QStringLiteral("*.pic"), QStringLiteral("*.ppm"),
        QStringLiteral("*.ras"), QStringLiteral("*.sgi"), QStringLiteral("*.wap"), QStringLiteral("*.wbmp"),
        QStringLiteral("*.wbm"), QStringLiteral("*.webp"), QStringLiteral("*.xbm"), QStringLiteral("*.xpm"),
    };
    return patterns;
}

QString save_filter_normal(bool with_png)
{
    struct entry
    {
        QString name;
        QStringList patterns;
    };
    static const std::vector<entry> entries{
        {QStringLiteral("JPEG"), {QStringLiteral("*.jpg"), QStringLiteral("*.jpeg")}},
        {QStringLiteral("PNG"), {QStringLiteral("*.png")}},
        {QStringLiteral("TIFF"), {QStringLiteral("*.tif"), QStringLiteral("*.tiff")}},
        {QStringLiteral("Bitmap"), {QStringLiteral("*.bmp")}},
        {QStringLiteral("Tagra"), {QStringLiteral("*.tga"), QStringLiteral("*.tagra")}},
    };
    QString filter;
    for (const entry& e : entries) {
        // The entry is recognised by its name, so renaming it above means changing this test too.
        if (!with_png && e.name == QLatin1String("PNG")) {
            continue;
        }
        // The first entry gives "JPEG(*.jpg *.jpeg);;".
        filter += e.name + QLatin1Char('(') + e.patterns.join(QLatin1Char(' ')) + QStringLiteral(");;");
    }
    // Drops the separator after the last entry. At least the JPEG entry has been added by now, so
    // there is one to drop.
    filter.chop(2);
    return filter;
}

} // namespace freeimage_file_extensions

int orientation_code_from_text(const QString& text)
{
    // "Mirror horizontal" is part of the texts of codes 5 and 7, so it is
    // tried last.
    static const std::pair<QLatin1String, int> parts[] = {
        {QLatin1String("Rotate 180"), 3},
        {QLatin1String("Mirror vertical"), 4},
        {QLatin1String("Mirror horizontal and rotate 270 CW"), 5},
        {QLatin1String("Rotate 270 CW"), 6},
        {QLatin1String("Mirror horizontal and rotate 90 CW"), 7},
        {QLatin1String("Rotate 90 CW"), 8},
        {QLatin1String("Mirror horizontal"), 2},
    };
    // Case matters as well as order: "Mirror horizontal and rotate 90 CW" does not contain "Rotate
    // 90 CW" with its capital R, so it gives 7 and not 8.
    for (const auto& [part, code] : parts) {
        if (text.contains(part, Qt::CaseSensitive)) {
            return code;
        }
    }
    return 0;
}

namespace {

// Only the text after the last dot counts, so "a.b.JPG" gives "jpg" and a name without a dot gives
// an empty suffix. Lower-casing here lets the callers compare exactly.
QString lower_suffix(const QString& path)
{
    return QFileInfo(path).suffix().toLower();
}

void set_jpeg_and_tiff(const QString& suffix, bool& is_jpeg, bool& is_tiff)
{
    is_jpeg = suffix == QLatin1String("jpg") || suffix == QLatin1String("jpeg");
    is_tiff = suffix == QLatin1String("tif") || suffix == QLatin1String("tiff");
}

// Leaves is_raw as it was when nothing matches, whereas set_jpeg_and_tiff overwrites both of its
// flags.
void set_raw(const QString& suffix, bool& is_raw)
{
    for (const QString& pattern : freeimage_file_extensions::filter_raw()) {
        // Skips the "*." of the pattern, so "*.cr2" is compared as "cr2".
        if (suffix == pattern.midRef(2)) {
            is_raw = true;
            return;
        }
    }
}

// ---- decoders: each replaces the pixels of the image

template <int N>
void decode(image_unified<image_simple<N, unsigned char>>& image, const QString& path, const exif_tag_map&)
{
    // Assigns only the base part of the image, so the flags and exif_tags, which image_unified
    // itself holds, survive the new pixels.
    static_cast<image_simple<N, unsigned char>&>(image) = image_simple<N, unsigned char>(path);
}

void decode(image_unified<image_freeimage>& image, const QString& path, const exif_tag_map& tags)
{
    // The loader releases the old bitmap, profile and transforms first.
    static_cast<image_freeimage&>(image).load(path, tags);
}

void decode(image_unified<image_crossbreed>& image, const QString& path, const exif_tag_map&)
{
    static_cast<image_crossbreed&>(image) = image_crossbreed(path);
}

// ---- what each kind can do

template <typename Impl>
constexpr bool turns_tiff_files()
{
    return std::is_same<Impl, image_freeimage>::value;
}

// True when the decoder has already turned the picture by the file's
// orientation (FreeImage's raw reader, the fallback for camera raw).
template <int N>
bool turned_by_decoder(const image_unified<image_simple<N, unsigned char>>&)
{
    return false;
}

// The answer describes the latest decode, so load asks only after decoding; otherwise it could
// turn a picture a second time.
bool turned_by_decoder(const image_unified<image_freeimage>& image)
{
    return image.turned_by_decoder();
}

bool turned_by_decoder(const image_unified<image_crossbreed>&)
{
    return false;
}

template <int N>
bool holds_picture(const image_unified<image_simple<N, unsigned char>>& image)
{
    return image.data != nullptr;
}

bool holds_picture(const image_unified<image_freeimage>& image)
{
    // The cast selects the conversion to bool that image_freeimage itself defines.
    return static_cast<bool>(static_cast<const image_freeimage&>(image));
}

bool holds_picture(const image_unified<image_crossbreed>& image)
{
    return !image.isNull();
}

} // namespace

void set_file_flags_from_name(const QString& path, bool& is_jpeg, bool& is_tiff, bool& is_raw)
{
    const QString suffix = lower_suffix(path);
    set_jpeg_and_tiff(suffix, is_jpeg, is_tiff);
    set_raw(suffix, is_raw);
}

template <typename Impl>
bool image_unified<Impl>::load(const QString& path, bool pixels_only, bool, bool apply_orientation)
{
    // The emptiness test must come first, because at(0) is not valid on an empty string.
    const bool resource = !path.isEmpty() && path.at(0) == QLatin1Char(':');
    if (resource || pixels_only) {
        decode(*this, path, exif_tags);
    } else {
        set_file_flags_from_name(path, is_jpeg, is_tiff, is_raw);
        // Replaces the tags of any earlier picture before decoding, since the FreeImage decoder
        // works with them.
        exif_tags = exiftool::read_tags(path, false, false);
        // Indexing adds an empty "Orientation" when the file has none.
        const QString orientation = exif_tags[QStringLiteral("Orientation")];
        decode(*this, path, exif_tags);
        // For example, a JPEG with "Rotate 180" is turned with code 3, while a TIFF with the same
        // text is left alone by the image_simple and crossbreed kinds.
        if (apply_orientation && (turns_tiff_files<Impl>() || !is_tiff) && !turned_by_decoder(*this)) {
            const int code = orientation_code_from_text(orientation);
            if (code != 0) {
                correct_orientation(code);
            }
        }
    }
    // Stands outside both branches, so a pixels-only load into an image whose is_raw is already
    // set is toned too. It also runs when decoding gave no picture.
    if (is_raw) {
        gamma(raw_tone_gamma);
        adjust_black_white(raw_tone_black_white_percent);
    }
    return holds_picture(*this);
}

template <typename Impl>
template <typename, typename>
image_unified<Impl>::image_unified(const QString& path, bool pixels_only, bool unused, bool apply_orientation)
    : Impl()
{
    // load skips the flags for resource paths and pixels-only loads, so these two are set here.
    // is_raw is not, so a pixels-only construction from "x.nef" gets no tone step.
    set_jpeg_and_tiff(lower_suffix(path), is_jpeg, is_tiff);
    // The result is dropped, so a caller has to check the image itself to learn whether loading
    // worked.
    load(path, pixels_only, unused, apply_orientation);
}

// The template bodies are visible only in this source file, so other sources can link only to the
// kinds instantiated here. A new kind needs a line here and its own decode, turned_by_decoder and
// holds_picture.
template bool image_unified<image_simple<1, unsigned char>>::load(const QString&, bool, bool, bool);
template bool image_unified<image_simple<3, unsigned char>>::load(const QString&, bool, bool, bool);
template bool image_unified<image_simple<4, unsigned char>>::load(const QString&, bool, bool, bool);
template bool image_unified<image_freeimage>::load(const QString&, bool, bool, bool);
template bool image_unified<image_crossbreed>::load(const QString&, bool, bool, bool);

template image_unified<image_freeimage>::image_unified(const QString&, bool, bool, bool);

} // namespace olv
