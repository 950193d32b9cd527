// The main window's resources as the application has them compiled in: every
// icon, band, dial image, font and desaturation table the window names loads,
// icons have the traits their buttons rely on (the shape in the alpha channel
// for tinted icons, the key grey for icons shown in their own colours), the
// knob sheet turns its marker over the dial's travel, and the desaturation
// tables read back at edge 17 and desaturate only near their key hue.
#include "../../support/message_recorder.h"
#include "support/window_fixture.h"

#include "olv/image/lut_io.h"
#include "olv/image/lut_rgba_variable.h"
#include "olv/widgets/button_dark.h"

#include <QApplication>
#include <QFontDatabase>
#include <QIcon>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QRect>
#include <QString>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <vector>

namespace {

QImage load(const char* path)
{
    return QImage(QString::fromLatin1(path)).convertToFormat(QImage::Format_ARGB32);
}

const QRgb key = qRgb(129, 136, 133);

enum class icon_kind { tinted, own_colours };

struct icon_row
{
    const char* path;
    icon_kind kind;
    QSize button; // the icon is drawn at its natural size inside this
};

const QSize side_button(23, 22);

const std::vector<icon_row> icons = {
    {":/images/icon_open.png", icon_kind::tinted, side_button},
    {":/images/icon_arrow_up.png", icon_kind::tinted, side_button},
    {":/images/icon_arrow_down.png", icon_kind::tinted, side_button},
    {":/images/icon_arrow_left.png", icon_kind::tinted, side_button},
    {":/images/icon_arrow_right.png", icon_kind::tinted, side_button},
    {":/images/icon_undo.png", icon_kind::tinted, side_button},
    {":/images/icon_undo_small.png", icon_kind::tinted, QSize(17, 17)},
    {":/images/icon_copy.png", icon_kind::tinted, side_button},
    {":/images/icon_paste.png", icon_kind::tinted, side_button},
    {":/images/icon_brush_eraser.png", icon_kind::tinted, side_button},
    {":/images/icon_polygon_white.png", icon_kind::tinted, side_button},
    {":/images/icon_stain_off.png", icon_kind::tinted, side_button},
    {":/images/mask_active.png", icon_kind::tinted, side_button},
    {":/images/icon_external_view.png", icon_kind::tinted, QSize(31, 31)},
    {":/images/pipette.png", icon_kind::tinted, QSize(31, 31)},
    {":/images/auswahl.png", icon_kind::tinted, QSize(31, 31)},
    {":/images/trash.png", icon_kind::tinted, side_button},
    {":/images/icon_settings.png", icon_kind::tinted, side_button},
    {":/images/icon_about.png", icon_kind::tinted, side_button},
    {":/images/icon_help.png", icon_kind::tinted, side_button},
    {":/images/icon_mode_0.png", icon_kind::tinted, QSize(68, 46)},
    {":/images/icon_mode_1.png", icon_kind::tinted, QSize(68, 46)},
    {":/images/icon_trash_big.png", icon_kind::tinted, QSize(46, 46)},
    {":/images/icon_save_folder.png", icon_kind::tinted, QSize(90, 46)},
    {":/images/icon_mode_2.png", icon_kind::own_colours, QSize(68, 46)},
    {":/images/icon_mode_3.png", icon_kind::own_colours, QSize(68, 46)},
    {":/images/icon_mode_4.png", icon_kind::own_colours, QSize(68, 46)},
    {":/images/icon_save_picture.png", icon_kind::own_colours, QSize(90, 46)},
    {":/images/button_bg_transparent.png", icon_kind::own_colours, side_button},
    {":/images/button_bg_white.png", icon_kind::own_colours, side_button},
    {":/images/button_bg_black.png", icon_kind::own_colours, side_button},
    {":/images/button_bg_image.png", icon_kind::own_colours, side_button},
    {":/images/icon_brush_black.png", icon_kind::own_colours, side_button},
    {":/images/icon_brush_white.png", icon_kind::own_colours, side_button},
    {":/images/icon_eye.png", icon_kind::own_colours, side_button},
    {":/images/icon_eye_disabled.png", icon_kind::own_colours, side_button},
    {":/images/icon_stain_on.png", icon_kind::own_colours, side_button},
    {":/images/mask_inactive.png", icon_kind::own_colours, side_button},
};

TEST(main_window_resources, icons_load_fit_their_buttons_and_suit_their_colouring)
{
    for (const icon_row& row : icons) {
        SCOPED_TRACE(row.path);
        const QImage image = load(row.path);
        ASSERT_FALSE(image.isNull());
        EXPECT_LE(image.width(), row.button.width());
        EXPECT_LE(image.height(), row.button.height());
        int transparent = 0;
        int opaque = 0;
        int dark = 0;
        int keyed = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QRgb p = image.pixel(x, y);
                transparent += qAlpha(p) == 0;
                opaque += qAlpha(p) == 255;
                dark += qAlpha(p) > 0 && std::min({qRed(p), qGreen(p), qBlue(p)}) < 200;
                keyed += p == key;
            }
        }
        if (row.kind == icon_kind::tinted) {
            // The button keeps only the alpha: the shape must be there.
            EXPECT_TRUE(QImage(QString::fromLatin1(row.path)).hasAlphaChannel());
            EXPECT_GT(transparent, 0);
            EXPECT_GT(opaque, 0);
            EXPECT_EQ(dark, 0) << "a tinted icon is a light glyph";
        } else {
            // The highlight shifts every colour by the distance of the key
            // pixel from the highlight colour: the key must be there exactly.
            EXPECT_GT(keyed, 0);
        }
    }
}

// The window's icon buttons: the kit's button takes every icon without a
// missing-icon line; a multicolour icon's key pixel becomes exactly the
// highlight colour, and a tinted icon keeps its shape in the button's colour.
TEST(main_window_resources, icon_buttons_take_every_icon_and_recolour_it)
{
    const olv::pixel_argb highlight = 0xFFF0F0F0u;
    const olv::pixel_argb normal = 0xFF818885u;
    for (const icon_row& row : icons) {
        SCOPED_TRACE(row.path);
        const QString path = QString::fromLatin1(row.path);
        olv_test::message_recorder recorder;
        olv::button_dark button;
        if (row.kind == icon_kind::tinted) {
            button.set_icon(path, -1, -1, highlight, normal);
        } else {
            button.set_multicolor_icon(path, -1, -1, highlight, normal);
        }
        EXPECT_FALSE(recorder.contains(QStringLiteral("Can't open icon")));

        olv::button_dark::img_highlighter icon;
        icon.color_highlight = highlight;
        icon.color_normal = normal;
        icon.multicolor = row.kind == icon_kind::own_colours;
        icon.path = path;
        icon.update();
        ASSERT_TRUE(icon.image_normal && icon.image_highlight);
        const QImage& shown = *icon.image_normal;
        const QImage& lit = *icon.image_highlight;
        const QImage original = load(row.path);
        ASSERT_EQ(shown.size(), original.size());
        bool key_lit = false;
        for (int y = 0; y < shown.height(); ++y) {
            for (int x = 0; x < shown.width(); ++x) {
                if (row.kind == icon_kind::tinted) {
                    ASSERT_EQ(qAlpha(shown.pixel(x, y)), qAlpha(original.pixel(x, y))) << x << ", " << y;
                    if (qAlpha(shown.pixel(x, y)) != 0) {
                        ASSERT_EQ(shown.pixel(x, y) & 0xFFFFFFu, normal & 0xFFFFFFu) << x << ", " << y;
                    }
                } else if (shown.pixel(x, y) == key) {
                    key_lit = key_lit || lit.pixel(x, y) == highlight;
                }
            }
        }
        if (row.kind == icon_kind::own_colours) {
            EXPECT_TRUE(key_lit);
        }
    }
}

TEST(main_window_resources, bands_pictures_and_dial_backgrounds_have_their_sizes)
{
    struct row
    {
        const char* path;
        int width; // 0: any
        int height; // 0: any
    };
    const row rows[] = {
        {":/images/head_medium_dark_without_shadow.png", 0, 66},
        {":/images/logo_head.png", 217, 49},
        {":/images/Button_combo.png", 20, 0},
        {":/gui/poti/raster.png", 39, 41},
        {":/gui/poti/background.png", 77, 61},
        {":/gui/poti/gui.png", 69, 4209},
        {":/gui/graphics_view/background.png", 0, 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.path);
        const QImage image = load(r.path);
        ASSERT_FALSE(image.isNull());
        if (r.width != 0) {
            EXPECT_EQ(image.width(), r.width);
        }
        if (r.height != 0) {
            EXPECT_EQ(image.height(), r.height);
        }
    }

    // The view-mode bar's band repeats across the bar: every column alike.
    const QImage band = load(":/images/head_medium_dark_without_shadow.png");
    for (int x = 1; x < band.width(); ++x) {
        for (int y = 0; y < band.height(); ++y) {
            ASSERT_EQ(band.pixel(x, y), band.pixel(0, y)) << x << ", " << y;
        }
    }

    // The view's tile is a small opaque checkerboard of two colours that
    // repeats seamlessly.
    const QImage tile = load(":/gui/graphics_view/background.png");
    ASSERT_LE(tile.width(), 64);
    ASSERT_EQ(tile.width() % 2, 0);
    ASSERT_EQ(tile.width(), tile.height());
    const int half = tile.width() / 2;
    const QRgb a = tile.pixel(0, 0);
    const QRgb b = tile.pixel(half, 0);
    EXPECT_NE(a, b);
    for (int y = 0; y < tile.height(); ++y) {
        for (int x = 0; x < tile.width(); ++x) {
            ASSERT_EQ(tile.pixel(x, y), ((x < half) == (y < half)) ? a : b) << x << ", " << y;
        }
    }
    EXPECT_EQ(qAlpha(a), 255);
    EXPECT_EQ(qAlpha(b), 255);
}

TEST(main_window_resources, fonts_register_as_free_sans)
{
    for (const char* path : {":/images/FreeSans.ttf", ":/images/FreeSansBold.ttf"}) {
        SCOPED_TRACE(path);
        const int id = QFontDatabase::addApplicationFont(QString::fromLatin1(path));
        ASSERT_NE(id, -1);
        EXPECT_TRUE(QFontDatabase::applicationFontFamilies(id).contains(QStringLiteral("FreeSans")));
        QFontDatabase::removeApplicationFont(id);
    }
}

TEST(main_window_resources, window_icon_loads_as_an_icon)
{
    EXPECT_FALSE(QIcon(QStringLiteral(":/KZ.ico")).isNull());
    const QImage image = load(":/KZ.ico");
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.width(), image.height());
    EXPECT_GE(image.width(), 32);
    // Written with Qt's ICO writer where it is present (as it is wherever
    // the reader below finds the plugin).
    if (QImageWriter::supportedImageFormats().contains("ico")) {
        EXPECT_EQ(QImageReader(QStringLiteral(":/KZ.ico")).format(), QByteArray("ico"));
    }
}

// ---------------------------------------------------------------------------
// The knob sheet

const int knob_frames = 61;
const int knob_pitch = 69;

// What a dial draws of frame k.
QRect knob_rect(int k)
{
    return QRect(13, 12 + knob_pitch * k, 56, 59);
}

TEST(main_window_resources, knob_sheet_draws_only_inside_the_frames_and_fits_every_dial)
{
    const QImage sheet = load(":/gui/poti/gui.png");
    ASSERT_EQ(sheet.size(), QSize(69, knob_pitch * knob_frames));
    for (int y = 0; y < sheet.height(); ++y) {
        const int k = std::min(y / knob_pitch, knob_frames - 1);
        for (int x = 0; x < sheet.width(); ++x) {
            const bool inside = knob_rect(k).contains(x, y) || (k > 0 && knob_rect(k - 1).contains(x, y));
            if (!inside) {
                ASSERT_EQ(qAlpha(sheet.pixel(x, y)), 0) << x << ", " << y;
            }
        }
    }

    // The dials place the frame's rectangle at (x, 0) in widgets of these
    // sizes (the plain dial, the scale dials over their raster, the
    // brightness dial over its background); the knob must show whole.
    struct placement
    {
        int x;
        QSize widget;
    };
    const placement placements[] = {{0, QSize(44, 46)}, {-2, QSize(39, 41)}, {16, QSize(77, 61)}};
    for (int k = 0; k < knob_frames; ++k) {
        const QImage frame = sheet.copy(knob_rect(k));
        for (const placement& at : placements) {
            for (int y = 0; y < frame.height(); ++y) {
                for (int x = 0; x < frame.width(); ++x) {
                    if (qAlpha(frame.pixel(x, y)) != 0) {
                        ASSERT_TRUE(QRect(QPoint(0, 0), at.widget).contains(x + at.x, y))
                            << "frame " << k << " at x " << at.x << ": pixel " << x << ", " << y;
                    }
                }
            }
        }
    }
}

TEST(main_window_resources, knob_marker_turns_through_the_dial_travel_frame_by_frame)
{
    const QImage sheet = load(":/gui/poti/gui.png");
    ASSERT_FALSE(sheet.isNull());
    std::vector<QImage> frames;
    for (int k = 0; k < knob_frames; ++k) {
        frames.push_back(sheet.copy(knob_rect(k)));
    }
    // The knob's body is what most frames show at a pixel; the marker is
    // where a frame differs from it.
    QImage body(frames[0].size(), QImage::Format_ARGB32);
    for (int y = 0; y < body.height(); ++y) {
        for (int x = 0; x < body.width(); ++x) {
            std::map<QRgb, int> votes;
            for (const QImage& f : frames) {
                ++votes[f.pixel(x, y)];
            }
            body.setPixel(x, y, std::max_element(votes.begin(), votes.end(), [](auto& l, auto& r) {
                                    return l.second < r.second;
                                })->first);
        }
    }
    // The body's centre: the middle of its opaque pixels' bounds.
    int left = body.width(), right = -1, top = body.height(), bottom = -1;
    for (int y = 0; y < body.height(); ++y) {
        for (int x = 0; x < body.width(); ++x) {
            if (qAlpha(body.pixel(x, y)) == 255) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
        }
    }
    ASSERT_GE(right, left);
    const double cx = (left + right + 1) / 2.0;
    const double cy = (top + bottom + 1) / 2.0;

    // QDial turns through 300 degrees, from lower left over the top to lower
    // right; frame k shows step k of 60.
    double previous = -1000.0;
    for (int k = 0; k < knob_frames; ++k) {
        SCOPED_TRACE(k);
        double sx = 0.0, sy = 0.0, sw = 0.0;
        for (int y = 0; y < body.height(); ++y) {
            for (int x = 0; x < body.width(); ++x) {
                const QRgb f = frames[k].pixel(x, y);
                const QRgb b = body.pixel(x, y);
                const int d = std::abs(qRed(f) - qRed(b)) + std::abs(qGreen(f) - qGreen(b)) +
                              std::abs(qBlue(f) - qBlue(b)) + std::abs(qAlpha(f) - qAlpha(b));
                if (d > 48) {
                    sx += d * (x + 0.5);
                    sy += d * (y + 0.5);
                    sw += d;
                }
            }
        }
        ASSERT_GT(sw, 0.0) << "no marker";
        const double angle = std::atan2(sx / sw - cx, cy - sy / sw) * 180.0 / 3.14159265358979323846;
        EXPECT_NEAR(angle, -150.0 + 300.0 * k / 60.0, 4.0);
        EXPECT_GT(angle, previous);
        previous = angle;
    }
}

// ---------------------------------------------------------------------------
// Desaturation tables

using olv::lut_entry;
using olv::lut_rgba_variable;

struct table_row
{
    const char* path;
    int channel; // 0 red, 1 green, 2 blue
};

const table_row tables[] = {
    {":/images/LUT_desaturate_red.3dl", 0},
    {":/images/LUT_desaturate_green.3dl", 1},
    {":/images/LUT_desaturate_blue.3dl", 2},
};

std::array<float, 3> rgb_of(const lut_entry& e)
{
    return {e.r, e.g, e.b};
}

TEST(main_window_resources, desaturation_tables_read_at_edge_17_and_pull_only_the_key_hue_to_grey)
{
    const int e = 17;
    for (const table_row& t : tables) {
        SCOPED_TRACE(t.path);
        olv_test::message_recorder recorder;
        lut_rgba_variable table;
        olv::load_3dl_lut(table, QString::fromLatin1(t.path));
        ASSERT_EQ(table.edge_length, 17u);
        ASSERT_EQ(table.entries.size(), 4913u);
        EXPECT_TRUE(recorder.all().isEmpty()) << recorder.all().join('\n').toStdString();

        auto entry = [&](int r, int g, int b) { return rgb_of(table.entries[lut_rgba_variable::index(e, r, g, b)]); };
        for (int r = 0; r < e; ++r) {
            for (int g = 0; g < e; ++g) {
                for (int b = 0; b < e; ++b) {
                    const std::array<int, 3> grid = {r, g, b};
                    const std::array<float, 3> in = {r / 16.0f, g / 16.0f, b / 16.0f};
                    const std::array<float, 3> out = entry(r, g, b);
                    // Greys, and every colour without the key primary (its
                    // hue lies between the two other primaries), stay as
                    // they are.
                    if ((r == g && g == b) || grid[t.channel] == 0) {
                        ASSERT_EQ(out, in) << r << " " << g << " " << b;
                    }
                    // Nothing gains colour: the pull goes towards grey.
                    const float spread_in = *std::max_element(in.begin(), in.end()) -
                                            *std::min_element(in.begin(), in.end());
                    const float spread_out = *std::max_element(out.begin(), out.end()) -
                                             *std::min_element(out.begin(), out.end());
                    ASSERT_LE(spread_out, spread_in + 1e-6f) << r << " " << g << " " << b;
                }
            }
        }

        // The pure key colour moves towards grey; the other primaries stay.
        for (int c = 0; c < 3; ++c) {
            std::array<int, 3> grid = {0, 0, 0};
            grid[c] = 16;
            const std::array<float, 3> out = entry(grid[0], grid[1], grid[2]);
            std::array<float, 3> in = {0.0f, 0.0f, 0.0f};
            in[c] = 1.0f;
            if (c == t.channel) {
                const float spread =
                    *std::max_element(out.begin(), out.end()) - *std::min_element(out.begin(), out.end());
                EXPECT_LT(spread, 0.25f) << "primary " << c;
                for (float v : out) {
                    EXPECT_GT(v, 0.0f);
                    EXPECT_LT(v, 1.0f);
                }
            } else {
                EXPECT_EQ(out, in) << "primary " << c;
            }
        }
    }
}

// The window built as the program builds it finds every icon it names and
// sets the application font.
TEST(main_window_resources, construction_finds_every_icon_and_uses_free_sans)
{
    olv_test::message_recorder log;
    std::unique_ptr<MainWindow> window = sarvelle_test::new_window();
    EXPECT_EQ(log.count(QStringLiteral("Can't open icon")), 0) << log.all().join('\n').toStdString();
    EXPECT_EQ(QApplication::font().family(), "FreeSans");
    EXPECT_EQ(QApplication::font().pointSize(), 12);
}

} // namespace
