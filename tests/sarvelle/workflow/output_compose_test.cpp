// The output composition: over the background image and on a plain ground,
// both builds (preview: crossbreed output; saving: FreeImage output) on the
// same inputs.

#include "support/window_fixture.h"

#include "olv/image/image_compose.h"
#include "workflow/sv_output_compose.h"

#include "../../support/message_recorder.h"
#include "../../support/rgb_profile.h"

#include <gtest/gtest.h>

#include <lcms2.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

namespace {

using crossbreed = olv::image_unified<olv::image_crossbreed>;
using freeimage = olv::image_unified<olv::image_freeimage>;
using option = sv_output_options::size_option;

// Reads a whole pixel as one 32-bit word, so the image must hold 32 bits per pixel. x and y are
// not checked here; tests that loop over pixels assert the size first.
std::uint32_t word_at(const crossbreed& image, int x, int y)
{
    return reinterpret_cast<const std::uint32_t*>(image.constScanLine(y))[x];
}

std::uint32_t word_at(const freeimage& image, int x, int y)
{
    return reinterpret_cast<const std::uint32_t*>(image.data_row(y))[x];
}

std::vector<std::uint32_t> words(const crossbreed& image)
{
    return sarvelle_test::pixels_of(image);
}

// Collects the pixels row by row, left to right. run_both compares this vector directly with the
// one from the preview image, so both must list pixels in the same order. An empty image gives an
// empty vector, which lets two empty outputs compare equal.
std::vector<std::uint32_t> words(const freeimage& image)
{
    std::vector<std::uint32_t> out;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            out.push_back(word_at(image, x, y));
        }
    }
    return out;
}

// An ARGB32 source whose pixel (x, y) is value(x, y).
crossbreed make_source(int w, int h, const std::function<std::uint32_t(int, int)>& value = sarvelle_test::colour_at)
{
    crossbreed image(w, h, false);
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(image.scanLine(y));
        for (int x = 0; x < w; ++x) {
            row[x] = value(x, y);
        }
    }
    return image;
}

// The fixed seed makes the random pixels the same on every run. The mask is ORed in, so it can
// only set alpha bits: 0xFF000000 makes every pixel opaque, 0 leaves the alpha random, and
// 0x7F000000 gives an alpha of 127 or 255.
freeimage make_background(int w, int h, std::uint32_t seed, std::uint32_t alpha_mask = 0xFF000000u)
{
    std::mt19937 generator(seed);
    freeimage image(w, h, false);
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(image.data_row(y));
        for (int x = 0; x < w; ++x) {
            row[x] = static_cast<std::uint32_t>(generator()) | alpha_mask;
        }
    }
    return image;
}

// The profile bytes embedded in a FreeImage image (empty without one).
std::vector<unsigned char> profile_bytes(const freeimage& image)
{
    const FIICCPROFILE* profile = image.get_icc_profile();
    if (profile == nullptr || profile->data == nullptr || profile->size == 0) {
        return {};
    }
    // The bytes are copied into a vector, so the result stays usable after the image is gone and
    // two profiles can be compared by value.
    const auto* bytes = static_cast<const unsigned char*>(profile->data);
    return std::vector<unsigned char>(bytes, bytes + profile->size);
}

// A rotated photo that carries the sRGB profile.
freeimage srgb_photo(int w, int h)
{
    freeimage photo = sarvelle_test::make_photo(w, h);
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    // The profile handle has to be open for this call. It was created here and is closed right
    // after it, so the returned photo is used without it.
    photo.set_icc_profile(static_cast<void*>(srgb));
    cmsCloseProfile(srgb);
    return photo;
}

// Both builds on the same input: same status, same name, same pixels.
struct composed
{
    // The status of the saving build. run_both has already checked that the preview build returned
    // the same one.
    sv_compose_status status;
    // Goes in as the caller's file name and comes out as the composition left it, with or without
    // a suffix.
    QString name;
    crossbreed preview;
    freeimage saved;
};

// Calls run once with a preview image and once with a saving image, so run must accept both output
// types; the callers pass a lambda with an auto& parameter. The expectations here are not fatal,
// so a mismatch is reported and the calling test goes on.
template <typename Run>
void run_both(composed& out, const QString& name, Run run)
{
    // Each build gets its own copy of the name. With a shared one the second run would start from
    // the name the first had already extended, and the suffix would appear twice.
    QString preview_name = name;
    out.name = name;
    const sv_compose_status preview_status = run(out.preview, preview_name);
    out.status = run(out.saved, out.name);
    EXPECT_EQ(preview_status, out.status);
    EXPECT_EQ(preview_name, out.name);
    // The sizes are compared on their own because the flat pixel lists cannot tell a 2 x 3 image
    // from a 3 x 2 one with the same words.
    EXPECT_EQ(out.preview.width(), out.saved.width());
    EXPECT_EQ(out.preview.height(), out.saved.height());
    EXPECT_EQ(words(out.preview), words(out.saved)) << "preview and saving differ";
    // Failed compositions are expected to leave a null preview, which has no pixel format, so the
    // format is checked only when there are pixels.
    if (!out.preview.isNull()) {
        EXPECT_EQ(out.preview.format(), QImage::Format_ARGB32);
    }
    EXPECT_TRUE(out.saved.exif_tags.empty());
}

// The default icc is an empty image, that is, a photo without a profile. Since run_both starts
// from name each time, a test may pass the same composed object to several calls without suffixes
// piling up.
void compose_plain(composed& out, const sv_output_options& options, const crossbreed& source,
    const freeimage& icc = freeimage(), const QString& name = QStringLiteral("photo"))
{
    run_both(out, name, [&](auto& output, QString& n) { return sv_compose_plain(options, source, icc, output, n); });
}

void compose_over(composed& out, const sv_output_options& options, const sv_background_inputs& background,
    const crossbreed& source, const freeimage& icc = freeimage(), const QString& name = QStringLiteral("photo"))
{
    run_both(out, name, [&](auto& output, QString& n) {
        return sv_compose_over_background(options, background, source, icc, output, n);
    });
}

// The reference blend of pixel p on an opaque ground. Each channel is (p * a + ground * (255 - a))
// / 255, rounded down, and the result is opaque. For 0x80646464 on white: (100 * 128 + 255 * 127)
// / 255 = 45185 / 255 = 177, so 0xFFB1B1B1. Alpha 0 gives the ground and alpha 255 gives p itself.
std::uint32_t over(std::uint32_t p, std::uint32_t colour)
{
    const std::uint32_t a = p >> 24;
    std::uint32_t out = 0xFF000000u;
    for (int shift = 0; shift < 24; shift += 8) {
        out |= ((((p >> shift) & 0xFFu) * a + ((colour >> shift) & 0xFFu) * (255u - a)) / 255u) << shift;
    }
    return out;
}

// GoogleTest builds a new fixture for each test, so every test starts with the core count at 3,
// whatever the machine has. Only the band split test changes it, through cores.
class OutputCompose : public ::testing::Test
{
protected:
    OutputCompose() { cores.set(3); }
    sarvelle_test::core_count_guard cores;
};

// A 200 x 460 source with a 100 x 400 subject box at (50, 40).
const QRect subject_100x400(50, 40, 100, 400);

// Options with a size rule, the fill flag and the shared subject box. The size and border texts
// stay at their defaults, so a test that needs them sets them afterwards.
sv_output_options sized(option size, bool fill = false)
{
    sv_output_options options;
    options.size = size;
    options.fill = fill;
    options.subject_rect = subject_100x400;
    return options;
}

// ---------------------------------------------------------------------------
// Ground and names

TEST_F(OutputCompose, GroundsComposeEveryPixelAndNameTheOutput)
{
    // Alphas 0, 1, 128 and 255 among the pixels.
    const std::uint32_t alphas[] = {0x00u, 0x01u, 0x80u, 0xFFu};
    // The alpha follows the diagonals, so all four values occur many times in the 7 x 5 image. The
    // mask drops the alpha of colour_at so that only the listed values remain.
    const crossbreed source = make_source(7, 5, [&](int x, int y) {
        return (alphas[(x + y) % 4] << 24) | (sarvelle_test::colour_at(x, y) & 0x00FFFFFFu);
    });
    const std::vector<std::uint32_t> before = words(source);
    struct row
    {
        int kind;
        bool append;
        bool white_fill;
        const char* name;
        // Maps a source pixel to the output pixel it must become.
        std::function<std::uint32_t(std::uint32_t)> expected;
    };
    // Kind 0 keeps the pixels. With white fill, those of alpha 0 become 0x00FFFFFF: the colour
    // changes but they stay transparent. Kinds 1 and 2 blend onto white and black and come out
    // opaque. The append flag changes the name and leaves the pixels alone, as the last two rows
    // show.
    const row rows[] = {
        {0, true, false, "photo_transparent_background", [](std::uint32_t p) { return p; }},
        {0, true, true, "photo_transparent_background",
            [](std::uint32_t p) { return (p >> 24) == 0 ? 0x00FFFFFFu : p; }},
        {1, true, false, "photo_white_background", [](std::uint32_t p) { return over(p, 0xFFFFFFFFu); }},
        {2, true, false, "photo_black_background", [](std::uint32_t p) { return over(p, 0xFF000000u); }},
        {1, false, false, "photo", [](std::uint32_t p) { return over(p, 0xFFFFFFFFu); }},
        {0, false, true, "photo", [](std::uint32_t p) { return (p >> 24) == 0 ? 0x00FFFFFFu : p; }},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << "kind " << r.kind << ", append " << r.append << ", white " << r.white_fill);
        sv_output_options options;
        options.background_kind = r.kind;
        options.append_background_name = r.append;
        options.fill_transparent_with_white = r.white_fill;
        composed out;
        compose_plain(out, options, source);
        EXPECT_EQ(out.status, sv_compose_status::composed);
        EXPECT_EQ(out.name, QString::fromLatin1(r.name));
        // These are fatal, because the loop below would read outside a smaller image.
        ASSERT_EQ(out.preview.width(), 7);
        ASSERT_EQ(out.preview.height(), 5);
        for (int y = 0; y < 5; ++y) {
            for (int x = 0; x < 7; ++x) {
                ASSERT_EQ(word_at(out.preview, x, y), r.expected(word_at(source, x, y))) << x << "," << y;
            }
        }
        EXPECT_EQ(words(source), before) << "the source was written";
    }
}

TEST_F(OutputCompose, PreviewRecomposedIntoItsPreviousOutputLeavesTheSourceAlone)
{
    // The snapshot below is taken before any composition, so a later write through pixel storage
    // shared between source and preview would show up as a difference.
    const crossbreed source = make_source(9, 6);
    const std::vector<std::uint32_t> before = words(source);
    std::vector<std::uint32_t> white;
    for (std::uint32_t p : before) {
        white.push_back(over(p, 0xFFFFFFFFu));
    }
    // The transparent kind's preview is the source's pixels; the white
    // kind's then goes into an output that held them.
    crossbreed preview;
    QString name;
    sv_output_options options;
    ASSERT_EQ(sv_compose_plain(options, source, freeimage(), preview, name), sv_compose_status::composed);
    options.background_kind = 1;
    ASSERT_EQ(sv_compose_plain(options, source, freeimage(), preview, name), sv_compose_status::composed);
    EXPECT_EQ(words(preview), white);
    EXPECT_EQ(words(source), before);
    // And again into its own previous output.
    const uchar* pixels = preview.constBits();
    // The preview now has its own pixels of the right size, so composing again must write into
    // that same buffer. constBits does not detach in Qt, which makes comparing the two pointers
    // meaningful.
    options.background_kind = 2;
    ASSERT_EQ(sv_compose_plain(options, source, freeimage(), preview, name), sv_compose_status::composed);
    EXPECT_EQ(preview.constBits(), pixels);
    EXPECT_EQ(word_at(preview, 2, 3), over(word_at(source, 2, 3), 0xFF000000u));
    EXPECT_EQ(words(source), before);
}

TEST_F(OutputCompose, BackgroundSuffixIsTheFileNameBeforeItsLastDot)
{
    struct row
    {
        const char* path;
        const char* base;
    };
    // The folder is cut off before the dot is looked for, so the dot in "/pic.tures/plain" does
    // not count. Only the part after the last dot goes: "sea.side.v2.png" gives "sea.side.v2". A
    // name without a dot stays whole and an empty path gives an empty name.
    const row rows[] = {
        {"/pictures/beach.jpg", "beach"},
        {"/pictures/sea.side.v2.png", "sea.side.v2"},
        {"/pictures/plain", "plain"},
        {"/pic.tures/plain", "plain"},
        {"beach.tif", "beach"},
        {"", ""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.path);
        EXPECT_EQ(sv_background_base_name(QString::fromUtf8(r.path)), QString::fromUtf8(r.base));
    }

    const crossbreed source = make_source(20, 10);
    const freeimage background = make_background(40, 20, 1u);
    sv_background_inputs inputs{&background, QSize(40, 20), 20};
    sv_output_options options;
    options.background_kind = 3;
    options.background_path = QStringLiteral("/pictures/sea.side.v2.png");
    composed out;
    compose_over(out, options, inputs, source);
    EXPECT_EQ(out.name, QStringLiteral("photo_sea.side.v2"));

    // Switching the suffix off must change the name only, so the pixels are compared with those of
    // the named output.
    options.append_background_name = false;
    composed unnamed;
    compose_over(unnamed, options, inputs, source);
    EXPECT_EQ(unnamed.name, QStringLiteral("photo"));
    EXPECT_EQ(words(unnamed.preview), words(out.preview));
}

// ---------------------------------------------------------------------------
// Sizes

TEST_F(OutputCompose, BorderWidthFollowsTheSizeOptionAndUnit)
{
    struct row
    {
        const char* what;
        option size;
        const char* x;
        const char* y;
        const char* border;
        bool pixels;
        QRect box;
        int expected;
    };
    // Percent borders are rounded down. A 300 x 100 box is wider than 1000 x 500, so 20 % is taken
    // of X: 200. A 100 x 300 box is taller, so it is taken of Y: 100. Without a full size the
    // longer side of the box counts: 20 % of 301 is 60. 10.5 % of 999 is 104.895, so 104. In
    // pixels only whole numbers are read, so "10.5" and "ten" both give 0.
    const row rows[] = {
        {"pixels", option::specific, "800", "600", "10", true, QRect(0, 0, 100, 400), 10},
        {"wider subject: percent of X", option::specific, "1000", "500", "20", false, QRect(0, 0, 300, 100), 200},
        {"taller subject: percent of Y", option::specific, "1000", "500", "20", false, QRect(0, 0, 100, 300), 100},
        {"no size: percent of the longer side", option::specific, "1000", "", "20", false, QRect(0, 0, 100, 301),
            60},
        {"fraction truncated", option::specific, "999", "500", "10.5", false, QRect(0, 0, 300, 100), 104},
        {"text that is not a number", option::specific, "800", "600", "ten", true, QRect(0, 0, 100, 400), 0},
        {"decimal text in pixels", option::specific, "800", "600", "10.5", true, QRect(0, 0, 100, 400), 0},
        {"keep subject, pixels", option::keep_subject, "", "", "7", true, QRect(0, 0, 100, 400), 7},
        {"keep subject, percent", option::keep_subject, "", "", "10", false, QRect(0, 0, 100, 405), 40},
        {"keep original", option::keep_original, "", "", "10", true, QRect(0, 0, 100, 400), 0},
        {"only centre", option::only_center, "", "", "10", true, QRect(0, 0, 100, 400), 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        sv_output_options options;
        options.size = r.size;
        options.size_x = QString::fromLatin1(r.x);
        options.size_y = QString::fromLatin1(r.y);
        options.size_border = QString::fromLatin1(r.border);
        options.size_border_pixels = r.pixels;
        // The same text and unit go into both pairs of border fields, and the size option of the
        // row decides which pair counts. Options that use neither must give 0.
        options.keep_subject_border = QString::fromLatin1(r.border);
        options.keep_subject_border_pixels = r.pixels;
        EXPECT_EQ(sv_border_width(options, r.box), r.expected);
    }
}

// Each row checks the size actually composed and the size sv_asked_output_size reports for the
// same options. The two differ when a picture is fitted inside the typed size.
TEST_F(OutputCompose, OutputSizesOfEveryOption)
{
    const crossbreed source = make_source(200, 460);
    const freeimage background = make_background(300, 200, 2u);
    const sv_background_inputs inputs{&background, QSize(300, 200), 200};
    struct row
    {
        const char* what;
        option size;
        bool fill;
        int kind;
        const char* x;
        const char* y;
        const char* border;
        int width;
        int height;
        // A save that memory cannot serve names the size typed (whatever
        // the fit gives the picture inside it), else the size composed.
        bool named_as_typed = false;
    };
    // For "specific, fit" the border of 10 leaves 780 x 580. The 100 x 400 subject is scaled by
    // the smaller of 7.8 and 1.45 to 145 x 580, and with the border that makes 165 x 600. Fill
    // extends it to 800 x 600. A missing or zero side means no scaling: 100 x 400 plus the border
    // is 120 x 420. Over a 300 x 200 background, 400 x 400 gives 400 x 266, with 266.67 rounded
    // down and the border of 50 ignored.
    const row rows[] = {
        {"keep original", option::keep_original, false, 1, "", "", "", 200, 460},
        {"only centre", option::only_center, false, 1, "", "", "", 200, 460},
        {"keep subject", option::keep_subject, false, 1, "", "", "7", 114, 414},
        {"specific, fit", option::specific, false, 1, "800", "600", "10", 165, 600, true},
        {"specific, fill", option::specific, true, 1, "800", "600", "10", 800, 600, true},
        {"specific, fill, no border", option::specific, true, 2, "640", "480", "0", 640, 480, true},
        {"specific, no size", option::specific, true, 0, "800", "", "10", 120, 420},
        {"specific, size 0", option::specific, false, 0, "0", "600", "10", 120, 420},
        {"background, keep original", option::keep_original, false, 3, "", "", "", 300, 200},
        {"background, specific", option::specific, false, 3, "400", "400", "50", 400, 266, true},
        {"background, specific taller", option::specific, false, 3, "300", "100", "", 150, 100, true},
        {"background, already that size", option::specific, false, 3, "300", "200", "", 300, 200, true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        sv_output_options options = sized(r.size, r.fill);
        options.background_kind = r.kind;
        options.size_x = QString::fromLatin1(r.x);
        options.size_y = QString::fromLatin1(r.y);
        options.size_border = QString::fromLatin1(r.border);
        options.keep_subject_border = QString::fromLatin1(r.border);
        composed out;
        if (r.kind == 3) {
            compose_over(out, options, inputs, source);
        } else {
            compose_plain(out, options, source);
        }
        EXPECT_EQ(out.status, sv_compose_status::composed);
        EXPECT_EQ(out.preview.width(), r.width);
        EXPECT_EQ(out.preview.height(), r.height);
        const QSizeF named = r.named_as_typed
                                 ? QSizeF(QString::fromLatin1(r.x).toDouble(), QString::fromLatin1(r.y).toDouble())
                                 : QSizeF(r.width, r.height);
        // The two sizes passed are those of the source and of the background, the same as the
        // images composed above.
        EXPECT_EQ(sv_asked_output_size(options, QSize(200, 460), QSize(300, 200)), named);
    }
}

TEST_F(OutputCompose, FillPlacesTheScaledSubjectInTheMiddleOfTheCanvas)
{
    const crossbreed source = make_source(200, 460);
    // The expected subject: the box is cropped out first and then scaled to 145 x 580. The size
    // follows from a height of 600 less two borders of 10, which is 580, or 1.45 times the 400
    // rows of the box.
    const crossbreed scaled
        = source.cropped(50, 40, 100, 400, olv::pixel_argb(0xFF000000u)).scaled_bilinear(145, 580);
    // Without Fill the output is the bordered subject, 165 wide, and the subject starts at column
    // 10. With Fill the spare width is shared: (800 - 165) / 2 = 317.5, which ends up as 318, so
    // the subject starts at column 328.
    for (bool fill : {true, false}) {
        SCOPED_TRACE(fill ? "fill" : "fit");
        sv_output_options options = sized(option::specific, fill);
        options.size_x = QStringLiteral("800");
        options.size_y = QStringLiteral("600");
        options.size_border = QStringLiteral("10");
        composed out;
        compose_plain(out, options, source);
        ASSERT_EQ(out.status, sv_compose_status::composed);
        // The canvas offset (318, 0) with Fill, plus the border.
        const int left = (fill ? 318 : 0) + 10;
        ASSERT_EQ(out.preview.width(), fill ? 800 : 165);
        // Steps of 7 and 3 sample the whole subject area without comparing each of its 84100
        // pixels.
        for (int i = 0; i < 580; i += 7) {
            for (int j = 0; j < 145; j += 3) {
                ASSERT_EQ(word_at(out.preview, left + j, 10 + i), word_at(scaled, j, i)) << j << "," << i;
            }
        }
        // Border and the rest of the canvas are transparent for kind 0.
        EXPECT_EQ(word_at(out.preview, 5, 5), 0u);
        // The columns directly beside the subject are checked, so a placement one pixel off to
        // either side would be noticed where the source is not transparent.
        EXPECT_EQ(word_at(out.preview, left - 1, 300), 0u);
        if (fill) {
            EXPECT_EQ(word_at(out.preview, left + 145, 300), 0u);
            EXPECT_EQ(word_at(out.preview, 799, 599), 0u);
        }
    }
}

TEST_F(OutputCompose, FillCanvasAndBorderTakeTheGroundColour)
{
    const crossbreed source = make_source(200, 460);
    sv_output_options options = sized(option::specific, true);
    options.background_kind = 1;
    options.size_x = QStringLiteral("800");
    options.size_y = QStringLiteral("600");
    options.size_border = QStringLiteral("10");
    composed out;
    compose_plain(out, options, source);
    ASSERT_EQ(out.preview.width(), 800);
    EXPECT_EQ(word_at(out.preview, 3, 3), 0xFFFFFFFFu);
    // The bordered subject starts at column 318, so (200, 300) lies on the bare canvas. The next
    // check, at column 400, falls inside the subject, which spans columns 328 to 472; there only
    // the alpha is fixed, as the colour depends on the source.
    EXPECT_EQ(word_at(out.preview, 200, 300), 0xFFFFFFFFu);
    EXPECT_EQ(word_at(out.preview, 400, 300) >> 24, 0xFFu);
    EXPECT_EQ(out.name, QStringLiteral("photo_white_background"));
}

// When the border or the scaling leaves no pixel for the subject, the composition ends with the
// unscaled crop. It gets no ground, no name suffix and no profile, and the status tells the caller
// so.
TEST_F(OutputCompose, SpecificSizeStopsEarlyWhenNothingIsLeftForTheSubject)
{
    const crossbreed source = make_source(200, 460);
    const freeimage photo = srgb_photo(200, 460);
    struct row
    {
        const char* what;
        const char* x;
        const char* y;
        const char* border;
        QRect box;
        int width;
        int height;
    };
    // 100 less two borders of 50 leaves 0, and 100 less two of 60 leaves -20. An empty box leaves
    // the whole 200 x 460 source. In the last row the height left is 3 - 2 = 1, a scale of 1/400,
    // and the 2 pixel wide box would shrink to 0.005 pixels.
    const row rows[] = {
        {"border takes the whole size", "100", "100", "50", subject_100x400, 100, 400},
        {"border takes the whole height", "1000", "100", "60", subject_100x400, 100, 400},
        {"subject box empty", "800", "600", "10", QRect(), 200, 460},
        {"under one pixel wide", "800", "3", "1", QRect(0, 0, 2, 400), 2, 400},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        sv_output_options options = sized(option::specific, true);
        options.subject_rect = r.box;
        options.background_kind = 1;
        options.size_x = QString::fromLatin1(r.x);
        options.size_y = QString::fromLatin1(r.y);
        options.size_border = QString::fromLatin1(r.border);
        composed out;
        // The photo passed here does have a profile, so the empty profile checked below comes from
        // stopping early and not from an input without one.
        compose_plain(out, options, source, photo);
        EXPECT_EQ(out.status, sv_compose_status::stopped_early);
        EXPECT_EQ(out.name, QStringLiteral("photo"));
        ASSERT_EQ(out.preview.width(), r.width);
        ASSERT_EQ(out.preview.height(), r.height);
        // No ground: the crop as it is.
        EXPECT_EQ(word_at(out.preview, 1, 1), word_at(source, r.box.x() + 1, r.box.y() + 1));
        EXPECT_TRUE(profile_bytes(out.saved).empty());
    }
}

// The crop is either the subject box or the rounded shrink rectangle, but a percent margin is
// taken of the automatic box in both cases. That is why 10 % adds 40 pixels a side even to the 21
// x 30 crop, which becomes 101 x 110.
TEST_F(OutputCompose, KeepSizeOfSubjectAddsAMarginOfTheAutomaticSubjectBox)
{
    const crossbreed source = make_source(200, 460);
    struct row
    {
        const char* what;
        bool shrink_rect;
        const char* margin;
        bool pixels;
        int width;
        int height;
        QPoint origin;
    };
    // The shrink-mask rectangle (60.4, 50.5, 20.5, 30.4) rounds to (60, 51)
    // 21 x 30; the automatic box is 100 x 400, so 10 % is 40 pixels.
    const row rows[] = {
        {"pixels", false, "7", true, 114, 414, QPoint(50, 40)},
        {"percent", false, "10", false, 180, 480, QPoint(50, 40)},
        {"shrink rectangle, pixels", true, "7", true, 35, 44, QPoint(60, 51)},
        {"shrink rectangle, percent of the automatic box", true, "10", false, 101, 110, QPoint(60, 51)},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        sv_output_options options = sized(option::keep_subject);
        options.shrink_rect_as_subject_size = r.shrink_rect;
        options.rect_crop = QRectF(60.4, 50.5, 20.5, 30.4);
        options.mask_shift = QPoint(5, 5); // not applied by this option
        options.keep_subject_border = QString::fromLatin1(r.margin);
        options.keep_subject_border_pixels = r.pixels;
        composed out;
        compose_plain(out, options, source);
        ASSERT_EQ(out.preview.width(), r.width);
        ASSERT_EQ(out.preview.height(), r.height);
        // Works the margin back from the output width: (114 - 100) / 2 = 7 and (101 - 21) / 2 =
        // 40. The pixel at (border, border) is then the first one of the crop and must match the
        // source at origin.
        const int border = (r.width - (r.shrink_rect ? 21 : 100)) / 2;
        EXPECT_EQ(word_at(out.preview, border, border), word_at(source, r.origin.x(), r.origin.y()));
        EXPECT_EQ(word_at(out.preview, border + 3, border + 2), word_at(source, r.origin.x() + 3, r.origin.y() + 2));
        // The margin of kind 0 is fully transparent, not white, as white fill is off.
        EXPECT_EQ(word_at(out.preview, 0, 0), 0u);
    }
}

// The shift is subtracted from the rectangle's corner: 60 - (-4) = 64 and 50 - 6 = 44. No size is
// typed, so the 20 x 30 crop is neither scaled nor bordered and its first pixel can be compared
// directly.
TEST_F(OutputCompose, SpecificSizeWithTheShrinkRectangleCropsAtTheMaskShift)
{
    const crossbreed source = make_source(200, 460);
    sv_output_options options = sized(option::specific);
    options.shrink_rect_as_subject_size = true;
    options.rect_crop = QRectF(60.0, 50.0, 20.0, 30.0);
    options.mask_shift = QPoint(-4, 6);
    composed out;
    compose_plain(out, options, source);
    ASSERT_EQ(out.preview.width(), 20);
    EXPECT_EQ(word_at(out.preview, 0, 0), word_at(source, 64, 44));
    // A crop reaching outside the source is opaque black there.
    options.mask_shift = QPoint(70, 0);
    // The corner is now at 60 - 70 = -10, left of the source, so the first output pixel has no
    // source pixel behind it.
    compose_plain(out, options, source);
    EXPECT_EQ(word_at(out.preview, 0, 0), 0xFF000000u);
}

// The whole picture moves, not just the subject: the middle of the box goes to the middle of the
// canvas, the canvas keeps its size, and the strips left free show the ground.
TEST_F(OutputCompose, OnlyCentreMovesTheSubjectBoxToTheMiddle)
{
    const crossbreed source = make_source(200, 460);
    sv_output_options options = sized(option::only_center);
    options.background_kind = 2;
    options.append_background_name = false;
    composed out;
    compose_plain(out, options, source);
    // dx = 100 - (50 + 149) / 2 = 1, dy = 230 - (40 + 439) / 2 = -9.
    ASSERT_EQ(out.preview.width(), 200);
    // An output pixel comes from the source pixel at (x - dx, y - dy), so (11, 20) is taken from
    // (10, 29).
    EXPECT_EQ(word_at(out.preview, 11, 20), over(word_at(source, 10, 29), 0xFF000000u));
    // Column 0 would come from source column -1 and row 459 from source row 468. Neither exists,
    // so both show the black ground.
    EXPECT_EQ(word_at(out.preview, 0, 20), 0xFF000000u);
    EXPECT_EQ(word_at(out.preview, 50, 459), 0xFF000000u);

    // Already centred: unmoved.
    options.subject_rect = QRect(50, 30, 101, 401);
    // QRect counts its right and bottom edges as inside: (50 + 150) / 2 = 100 and (30 + 430) / 2 =
    // 230, exactly half of 200 and 460. Both shifts are 0, yet the ground is still blended in.
    compose_plain(out, options, source);
    EXPECT_EQ(word_at(out.preview, 0, 0), over(word_at(source, 0, 0), 0xFF000000u));
}

TEST_F(OutputCompose, CentreImageCopiesOrMovesOntoTheGround)
{
    const crossbreed source = make_source(6, 5);
    // The same pixels as a FreeImage image, so that the saving variant of sv_center_image can be
    // compared with the preview one.
    const freeimage saved_source = sv_image_from_qimage(source);
    for (int kind : {0, 1, 2}) {
        SCOPED_TRACE(kind);
        crossbreed copy;
        // A zero shift copies the source for every kind. Even the white and black kinds leave the
        // pixels unblended.
        sv_center_image(source, 0, 0, kind, copy);
        EXPECT_EQ(words(copy), words(source));

        crossbreed moved;
        freeimage moved_saved;
        sv_center_image(source, 3, -2, kind, moved);
        sv_center_image(saved_source, 3, -2, kind, moved_saved);
        EXPECT_EQ(words(moved), words(moved_saved));
        const std::uint32_t ground = kind == 1 ? 0xFFFFFFFFu : (kind == 0 ? 0u : 0xFF000000u);
        for (int y = 0; y < 5; ++y) {
            for (int x = 0; x < 6; ++x) {
                // The output pixel comes from (x - 3, y + 2). Moving right and up can only run out
                // of source at the left and the bottom, so the other two edges need no test.
                // Pixels that do come from the source are copied as they are, alpha included.
                const bool from_inside = x - 3 >= 0 && y + 2 < 5;
                EXPECT_EQ(word_at(moved, x, y), from_inside ? word_at(source, x - 3, y + 2) : ground) << x << "," << y;
            }
        }
    }
    // Moved wholly out of the canvas.
    crossbreed gone;
    // A shift of 9 rows exceeds the height of 5, so no source pixel is left and all 6 * 5 = 30
    // pixels are ground.
    sv_center_image(source, 0, 9, 1, gone);
    EXPECT_EQ(words(gone), std::vector<std::uint32_t>(30, 0xFFFFFFFFu));
}

TEST_F(OutputCompose, AddBorderCopiesOrBlendsKeepingAlpha)
{
    // One half transparent pixel at (0, 0); the others have alpha 0 but a colour of their own,
    // which shows whether a step keeps or replaces the colour of invisible pixels.
    const crossbreed source = make_source(3, 2, [](int x, int y) { return x == 0 && y == 0 ? 0x80646464u : 0x00102030u; });
    crossbreed white;
    // A border of 2 on each side makes 3 x 2 into 7 x 6, and source pixel (0, 0) lands at (2, 2).
    // On white its channels become (100 * 128 + 255 * 127) / 255 = 177 = 0xB1 while the alpha
    // stays 0x80. A pixel of alpha 0 takes the white colour and stays transparent.
    sv_add_border(source, 2, 1, false, white);
    ASSERT_EQ(white.width(), 7);
    ASSERT_EQ(white.height(), 6);
    EXPECT_EQ(word_at(white, 0, 0), 0xFFFFFFFFu);
    EXPECT_EQ(word_at(white, 2, 2), 0x80B1B1B1u);
    EXPECT_EQ(word_at(white, 3, 2), 0x00FFFFFFu);

    crossbreed transparent;
    // For kind 0 the flag makes the new border transparent white, 0x00FFFFFF. Pixels of the source
    // are copied unchanged, so 0x00102030 keeps its colour here.
    sv_add_border(source, 1, 0, true, transparent);
    EXPECT_EQ(word_at(transparent, 0, 0), 0x00FFFFFFu);
    EXPECT_EQ(word_at(transparent, 1, 1), 0x80646464u);
    EXPECT_EQ(word_at(transparent, 2, 1), 0x00102030u);

    crossbreed unframed;
    // With no border to add, the source is copied without blending, even for the white kind.
    sv_add_border(source, 0, 1, false, unframed);
    EXPECT_EQ(words(unframed), words(source));
}

// ---------------------------------------------------------------------------
// Over the background image

TEST_F(OutputCompose, PhotoLayerIsScaledAndPlacedByScaleAndOffset)
{
    const crossbreed source = make_source(40, 30);
    const freeimage background = make_background(80, 60, 3u);
    // The photo as loaded is as wide as the rotated one: r = 2.
    const sv_background_inputs inputs{&background, QSize(80, 60), 40};
    const olv::pixel_argb clear(0u);
    struct row
    {
        const char* what;
        float scale;
        QPoint offset;
        // Builds the photo layer the composition is expected to produce, at the size of the
        // background, with transparent pixels where the photo does not reach.
        std::function<freeimage()> layer;
    };
    // The total scale k is r times photo_scale. Up to scale 1 the photo is scaled first: k = 1.4
    // turns 40 x 30 into 56 x 42, and the crop starts at the negated offset. Above 1 the visible
    // part is cropped first: with k = 4 and offset (-10, -6) it starts at (2, 1), from 2.5 and
    // 1.5, and measures 80 / 4 by 60 / 4. The order matters because bilinear scaling mixes
    // neighbours at the crop's edge.
    const row rows[] = {
        {"scale 1: scaled first, then cropped", 1.0f, QPoint(5, -4),
            [&] { return sv_image_from_qimage(source.scaled_bilinear(80, 60)).cropped(-5, 4, 80, 60, clear); }},
        {"scale below 1, negative offset", 0.7f, QPoint(-6, -3),
            [&] { return sv_image_from_qimage(source.scaled_bilinear(56, 42)).cropped(6, 3, 80, 60, clear); }},
        {"scale above 1: cropped first", 2.0f, QPoint(-10, -6),
            [&] { return sv_image_from_qimage(source.cropped(2, 1, 20, 15, clear)).scaled_bilinear(80, 60); }},
        {"scale above 1, positive offset", 1.5f, QPoint(9, 4),
            // k = 3: x = -3, y = -1 (truncated), 26 x 20.
            [&] { return sv_image_from_qimage(source.cropped(-3, -1, 26, 20, clear)).scaled_bilinear(80, 60); }},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        sv_output_options options;
        options.background_kind = 3;
        options.photo_scale = r.scale;
        options.photo_offset = r.offset;
        composed out;
        compose_over(out, options, inputs, source);
        ASSERT_EQ(out.status, sv_compose_status::composed);
        crossbreed expected;
        olv::image_blend_alpha<olv::policy_alpha_mul>(background, r.layer(), expected);
        EXPECT_EQ(words(out.preview), words(expected));
    }
}

TEST_F(OutputCompose, BackgroundIsConvertedIntoThePhotosProfileAndBlurredFiveTimes)
{
    // The photo lies wholly outside, so the output is the background layer.
    const crossbreed source = make_source(20, 10);
    const freeimage photo = srgb_photo(20, 10);
    // The zero mask keeps random alpha values, so the test also covers how conversion and blur
    // treat pixels that are not opaque.
    freeimage background = make_background(50, 40, 4u, 0u);
    cmsHPROFILE linear = olv_test::make_linear_rgb_profile();
    background.set_icc_profile(static_cast<void*>(linear));

    // The expected layer is built by hand in the order the composition must follow: conversion
    // into the photo's profile first, then the blur. Blurring first would average values of the
    // other profile and give different pixels.
    freeimage expected = background;
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsHTRANSFORM transform = cmsCreateTransform(linear, TYPE_BGRA_8, srgb, TYPE_BGRA_8, INTENT_PERCEPTUAL, 0);
    for (int y = 0; y < 40; ++y) {
        // Converts each row in place. The alpha is an extra channel that lcms leaves untouched
        // without a copy flag, so the background's own alpha values stay in the row.
        cmsDoTransform(transform, expected.data_row(y), expected.data_row(y), 50);
    }
    cmsDeleteTransform(transform);
    cmsCloseProfile(srgb);
    cmsCloseProfile(linear);
    for (int pass = 0; pass < 5; ++pass) {
        expected.blur_box(3, true, true);
    }

    sv_output_options options;
    options.background_kind = 3;
    options.background_blur = 3;
    // The background is 50 x 40, so an offset of 1000 puts the photo wholly outside it.
    options.photo_offset = QPoint(1000, 1000);
    const sv_background_inputs inputs{&background, QSize(50, 40), 20};
    composed out;
    compose_over(out, options, inputs, source, photo);
    ASSERT_EQ(out.status, sv_compose_status::composed);
    EXPECT_EQ(words(out.preview), words(expected));
    // The output is in the photo's colour space, so it must carry the photo's profile and not the
    // linear one of the background. The next check keeps two empty profiles from passing as equal.
    EXPECT_EQ(profile_bytes(out.saved), profile_bytes(photo));
    EXPECT_FALSE(profile_bytes(out.saved).empty());

    // White for fully transparent pixels.
    options.fill_transparent_with_white = true;
    // Blur is off for this part, because averaging with opaque neighbours would keep the single
    // hole from staying fully transparent.
    options.background_blur = 0;
    freeimage holes = make_background(50, 40, 5u);
    *reinterpret_cast<std::uint32_t*>(holes.data_row(3)) = 0x00123456u;
    const sv_background_inputs hole_inputs{&holes, QSize(50, 40), 20};
    compose_over(out, options, hole_inputs, source);
    EXPECT_EQ(word_at(out.preview, 0, 3), 0x00FFFFFFu);
}

// Compares with the full 80 x 60 composition scaled afterwards, so the resize must come last and
// apply to photo and background together. 40 x 40 allows a factor of 0.5, which gives 40 x 30.
TEST_F(OutputCompose, SpecificSizeOverTheBackgroundScalesTheWholeOutput)
{
    const crossbreed source = make_source(40, 30);
    const freeimage background = make_background(80, 60, 6u);
    const sv_background_inputs inputs{&background, QSize(80, 60), 40};
    sv_output_options options;
    options.background_kind = 3;
    composed full;
    compose_over(full, options, inputs, source);

    options.size = option::specific;
    options.size_x = QStringLiteral("40");
    options.size_y = QStringLiteral("40");
    options.size_border = QStringLiteral("5"); // no border over a background
    composed small;
    compose_over(small, options, inputs, source);
    ASSERT_EQ(small.preview.width(), 40);
    ASSERT_EQ(small.preview.height(), 30);
    EXPECT_EQ(words(small.preview), words(full.preview.scaled_bilinear(40, 30)));
}

// ---------------------------------------------------------------------------
// Guards

TEST_F(OutputCompose, NoBackgroundImageIsAFailureWithAnEmptyOutput)
{
    const crossbreed source = make_source(20, 10);
    const freeimage none;
    sv_output_options options;
    options.background_kind = 3;
    options.background_path = QStringLiteral("/pictures/beach.jpg");
    // Either fault alone must be caught: an image object without pixels, and a null pointer that
    // comes with a plausible size.
    for (const sv_background_inputs& inputs :
        {sv_background_inputs{&none, QSize(0, 0), 20}, sv_background_inputs{nullptr, QSize(40, 20), 20}}) {
        composed out;
        // Starts with a picture in the preview, so that finding it null afterwards proves the
        // failed composition cleared the old output.
        out.preview = make_source(3, 3);
        compose_over(out, options, inputs, source);
        EXPECT_EQ(out.status, sv_compose_status::no_background);
        EXPECT_TRUE(out.preview.isNull());
        EXPECT_FALSE(static_cast<bool>(out.saved));
        // The background path would give the suffix "beach", but a failed composition leaves the
        // name as it was.
        EXPECT_EQ(out.name, QStringLiteral("photo"));
    }
}

TEST_F(OutputCompose, SizesBeyondMemoryEndWithAnEmptyOutput)
{
    const crossbreed source = make_source(200, 460);
    struct row
    {
        const char* what;
        option size;
        bool fill;
        const char* x;
        const char* y;
        const char* border;
    };
    // Each row makes a different step too large. The canvas of 60000000 x 400 needs 96 GB at 4
    // bytes a pixel, although the subject on it stays 100 x 400. In the second row the subject
    // itself would be 500000000 x 2000000000. In the third, two margins of 2000000000 add up to
    // more than a 32-bit int can hold.
    const row rows[] = {
        {"fill canvas", option::specific, true, "60000000", "400", "0"},
        {"scaled subject", option::specific, false, "2000000000", "2000000000", "0"},
        {"border canvas", option::keep_subject, false, "", "", "2000000000"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        sv_output_options options = sized(r.size, r.fill);
        options.background_kind = 1;
        options.size_x = QString::fromLatin1(r.x);
        options.size_y = QString::fromLatin1(r.y);
        options.size_border = QString::fromLatin1(r.border);
        options.keep_subject_border = QString::fromLatin1(r.border);
        composed out;
        out.preview = make_source(3, 3);
        compose_plain(out, options, source);
        EXPECT_EQ(out.status, sv_compose_status::no_memory);
        EXPECT_TRUE(out.preview.isNull());
        EXPECT_FALSE(static_cast<bool>(out.saved));
    }

    // Here the 80 x 60 composition itself is small; it is the final scaling to the typed size that
    // cannot be served.
    const freeimage background = make_background(80, 60, 7u);
    sv_output_options options;
    options.background_kind = 3;
    options.size = option::specific;
    options.size_x = QStringLiteral("2000000000");
    options.size_y = QStringLiteral("2000000000");
    composed out;
    compose_over(out, options, sv_background_inputs{&background, QSize(80, 60), 40}, source);
    EXPECT_EQ(out.status, sv_compose_status::no_memory);
    EXPECT_TRUE(out.preview.isNull());
}

TEST_F(OutputCompose, NegativeBordersAreClampedToZeroWithOneWarning)
{
    const crossbreed source = make_source(200, 460);
    struct row
    {
        const char* what;
        option size;
        const char* border;
        bool pixels;
        int width;
        int height;
    };
    // A border clamped to 0 leaves the subject at 100 x 400 for the margin option. For the
    // specific size the whole 800 x 600 is then available, and the scale of 600 / 400 = 1.5 gives
    // 150 x 600.
    const row rows[] = {
        {"negative margin", option::keep_subject, "-5", true, 100, 400},
        {"negative percent margin", option::keep_subject, "-10", false, 100, 400},
        {"negative padding", option::specific, "-20", true, 150, 600},
        {"negative percent padding", option::specific, "-3.5", false, 150, 600},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        sv_output_options options = sized(r.size);
        options.size_x = QStringLiteral("800");
        options.size_y = QStringLiteral("600");
        options.size_border = QString::fromLatin1(r.border);
        options.size_border_pixels = r.pixels;
        options.keep_subject_border = QString::fromLatin1(r.border);
        options.keep_subject_border_pixels = r.pixels;
        // Called before the recorder exists, so that a warning from this call is not counted among
        // those of the composition.
        EXPECT_EQ(sv_border_width(options, subject_100x400), 0);
        olv_test::message_recorder recorder;
        QString name;
        crossbreed preview;
        // Composes the preview alone and not through compose_plain, which would run both builds
        // and so mix the messages of two compositions into the count.
        EXPECT_EQ(sv_compose_plain(options, source, freeimage(), preview, name), sv_compose_status::composed);
        EXPECT_EQ(recorder.all().size(), 1) << recorder.all().join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(preview.width(), r.width);
        EXPECT_EQ(preview.height(), r.height);
    }
}

TEST_F(OutputCompose, SavingOutputCarriesThePhotosProfile)
{
    const crossbreed source = make_source(200, 460);
    const freeimage photo = srgb_photo(200, 460);
    // Under each of these options the saved output must keep the whole profile, also when its
    // pixels were cropped or moved. No size is typed, so the specific option composes its crop
    // normally and does not stop early.
    for (option size : {option::keep_original, option::keep_subject, option::only_center, option::specific}) {
        SCOPED_TRACE(static_cast<int>(size));
        sv_output_options options = sized(size);
        composed out;
        compose_plain(out, options, source, photo);
        EXPECT_EQ(out.status, sv_compose_status::composed);
        EXPECT_EQ(profile_bytes(out.saved), profile_bytes(photo));
    }
}

TEST_F(OutputCompose, BandSplitDoesNotChangeTheOutput)
{
    // Heights of 461, 97 and 211 rows do not divide evenly by 2, 3 or 7, so the bands come out
    // unequal and errors at their borders have a chance to show.
    const crossbreed source = make_source(203, 461);
    const freeimage background = make_background(151, 97, 8u, 0x7F000000u);
    const sv_background_inputs inputs{&background, QSize(151, 97), 203};
    std::vector<std::vector<std::uint32_t>> first;
    for (int count : {1, 2, 3, 7}) {
        SCOPED_TRACE(count);
        // Replaces the 3 cores set by the fixture, for this round only.
        cores.set(count);
        std::vector<std::vector<std::uint32_t>> results;
        for (int kind : {0, 1, 2}) {
            sv_output_options options = sized(option::specific, true);
            options.background_kind = kind;
            options.fill_transparent_with_white = true;
            options.size_x = QStringLiteral("333");
            options.size_y = QStringLiteral("211");
            options.size_border = QStringLiteral("9");
            composed out;
            compose_plain(out, options, source);
            results.push_back(words(out.preview));
            // The same options are used again with only the size rule changed, so each kind adds
            // two results: one scaled onto a filled canvas and one moved to the centre.
            options.size = option::only_center;
            compose_plain(out, options, source);
            results.push_back(words(out.preview));
        }
        // No blur: the box blur itself may differ by one level between band
        // splits.
        sv_output_options options;
        options.background_kind = 3;
        options.fill_transparent_with_white = true;
        options.photo_scale = 0.8f;
        options.photo_offset = QPoint(7, -3);
        composed out;
        compose_over(out, options, inputs, source);
        results.push_back(words(out.preview));
        // The round with one core, where nothing is split, becomes the reference. Later rounds
        // must match all seven results exactly: two for each of the three plain kinds and one over
        // the background.
        if (first.empty()) {
            first = results;
        } else {
            EXPECT_EQ(results, first);
        }
    }
}

} // namespace
