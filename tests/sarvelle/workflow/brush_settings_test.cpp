// The settings packet of a brush file: its bytes and hexadecimal text, the
// polygons' JSON, the thumbnail's size and picture, and the values the main
// window puts into it.

#include "support/workflow_fixture.h"
#include "workflow/sv_brush_file.h"
#include "workflow/sv_hex_text.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QByteArray>
#include <QImage>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using sarvelle_test::workflow_fixture;

std::string bytes(std::initializer_list<int> values)
{
    std::string out;
    for (int v : values) {
        out.push_back(static_cast<char>(v));
    }
    return out;
}

// The upper-case hex text of the bytes, by Qt's own encoder.
std::string qt_hex(const std::string& data)
{
    return QByteArray(data.data(), static_cast<int>(data.size())).toHex().toUpper().toStdString();
}

TEST(hex_text, encode_and_decode)
{
    EXPECT_EQ(hex_encode(bytes({0x00, 0xAB, 0xFF})), "00ABFF");
    EXPECT_EQ(hex_encode("end"), "656E64");
    EXPECT_EQ(hex_encode(""), "");
    EXPECT_EQ(hex_decode(std::string_view("00abff")), bytes({0x00, 0xAB, 0xFF}));
    EXPECT_EQ(hex_decode(std::string_view("00ABFF")), bytes({0x00, 0xAB, 0xFF}));
    // An odd last character is ignored.
    EXPECT_EQ(hex_decode(std::string_view("ABC")), bytes({0xAB}));
    EXPECT_EQ(hex_decode(std::string_view("")), "");
    EXPECT_EQ(hex_decode(QStringLiteral("656e64")), "end");

    // Every byte survives the round trip.
    std::string all;
    for (int b = 0; b < 256; ++b) {
        all.push_back(static_cast<char>(b));
    }
    EXPECT_EQ(hex_encode(all), qt_hex(all));
    EXPECT_EQ(hex_decode(hex_encode(all)), all);
    EXPECT_EQ(hex_decode(QString::fromStdString(hex_encode(all))), all);
}

// Every character that is not a hexadecimal digit, in either place of a
// pair and beyond ASCII, counts as 0; the text form counts characters beyond
// Latin-1 as 0 too, one byte per character.
TEST(hex_text, other_characters_count_as_zero)
{
    for (int c = 0; c < 256; ++c) {
        SCOPED_TRACE(c);
        const char ch = static_cast<char>(c);
        int d = 0;
        if (c >= '0' && c <= '9') {
            d = c - '0';
        } else if (c >= 'A' && c <= 'F') {
            d = c - 'A' + 10;
        } else if (c >= 'a' && c <= 'f') {
            d = c - 'a' + 10;
        }
        EXPECT_EQ(hex_decode(std::string_view(std::string{ch, '1'})), bytes({d * 16 + 1}));
        EXPECT_EQ(hex_decode(std::string_view(std::string{'1', ch})), bytes({16 + d}));
        EXPECT_EQ(hex_decode(QString(QChar(c)) + QStringLiteral("1")), bytes({d * 16 + 1}));
    }
    EXPECT_EQ(hex_decode(QString::fromUtf8("\xE2\x82\xAC" "1" "A" "\xE4\xB8\xAD")), bytes({0x01, 0xA0}));
}

TEST(brush_settings, packet_bytes_and_hex_text)
{
    sv_brush_file::settings s;
    s.uint8_values = {1, 0, 3, 2, 1, 0, 1, 1, 0};
    s.int32_values = {-3, 4, 10, 110, 20, 220, 5, -6, 7, 100, 200, 1000, -12500, 40};
    s.float_values = {0.0f, 1.0f, 0.5f, 2.0f, -1.0f, 0.25f, 100.0f, 10.0f, 3.0f, 1.5f, 4.0f};
    s.background_path = QString::fromUtf8("/\xC3\xA9\xE2\x82\xAC"); // "/", U+00E9, U+20AC
    s.lut_path = QStringLiteral("L");
    s.thumbnail = bytes({0x89, 'P', 'N'});
    s.polygons = "[]";

    const std::string expected = bytes({
        0x01, 0x42,                                     // int8: 66
        0x12, 0x09, 1, 0, 3, 2, 1, 0, 1, 1, 0,          // uint8 run of 9
        0x15, 0x0E,                                     // int32 run of 14
        0xFD, 0xFF, 0xFF, 0xFF, 0x04, 0x00, 0x00, 0x00, // -3, 4
        0x0A, 0x00, 0x00, 0x00, 0x6E, 0x00, 0x00, 0x00, // 10, 110
        0x14, 0x00, 0x00, 0x00, 0xDC, 0x00, 0x00, 0x00, // 20, 220
        0x05, 0x00, 0x00, 0x00, 0xFA, 0xFF, 0xFF, 0xFF, // 5, -6
        0x07, 0x00, 0x00, 0x00, 0x64, 0x00, 0x00, 0x00, // 7, 100
        0xC8, 0x00, 0x00, 0x00, 0xE8, 0x03, 0x00, 0x00, // 200, 1000
        0x2C, 0xCF, 0xFF, 0xFF, 0x28, 0x00, 0x00, 0x00, // -12500, 40
        0x19, 0x0B,                                     // float run of 11
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0x3F, // 0, 1
        0x00, 0x00, 0x00, 0x3F, 0x00, 0x00, 0x00, 0x40, // 0.5, 2
        0x00, 0x00, 0x80, 0xBF, 0x00, 0x00, 0x80, 0x3E, // -1, 0.25
        0x00, 0x00, 0xC8, 0x42, 0x00, 0x00, 0x20, 0x41, // 100, 10
        0x00, 0x00, 0x40, 0x40, 0x00, 0x00, 0xC0, 0x3F, // 3, 1.5
        0x00, 0x00, 0x80, 0x40,                         // 4
        0x0C, 0x06, 0x00, 0x00, 0x00, 0x2F, 0x00, 0xE9, 0x00, 0xAC, 0x20, // background, UTF-16LE
        0x0C, 0x02, 0x00, 0x00, 0x00, 0x4C, 0x00,                         // LUT path
        0x0C, 0x03, 0x00, 0x00, 0x00, 0x89, 0x50, 0x4E,                   // thumbnail
        0x0C, 0x02, 0x00, 0x00, 0x00, 0x5B, 0x5D,                         // polygons
        0x0C, 0x03, 0x00, 0x00, 0x00, 0x65, 0x6E, 0x64,                   // "end"
    });

    const olv::packet packet = sv_brush_file::to_packet(s);
    EXPECT_EQ(qt_hex(packet.serialize(false)), qt_hex(expected));
    const std::string text = sv_brush_file::hex_text(packet);
    EXPECT_EQ(text, qt_hex(expected));
    EXPECT_EQ(text.substr(0, 4), "0142");
    EXPECT_EQ(text.substr(text.size() - 6), "656E64");
    EXPECT_EQ(text.find(' '), std::string::npos);

    // A reader gets the lists back by position.
    const olv::packet back(hex_decode(text));
    EXPECT_EQ(back.int32_values[sv_brush_file::rotation], -12500);
    EXPECT_EQ(back.float_values[sv_brush_file::shadow_strength], 1.5f);
    ASSERT_EQ(back.string_values.size(), 5u);
    EXPECT_EQ(back.string_values[sv_brush_file::background_path_string], sv_brush_file::utf16le_bytes(s.background_path));
}

TEST(brush_settings, polygons_json)
{
    const std::vector<mask_polygon> one = {{{{0.25f, 0.1f}, {0.5f, 0.75f}}, true}};
    EXPECT_EQ(sv_brush_file::polygons_json(one, 400, 200),
        "[{\n"
        "    \"white\": true,\n"
        "    \"points\": [[100.000000, 20.000000], [200.000000, 150.000000]]\n"
        "}]");

    const std::vector<mask_polygon> two = {{{{0.5f, 0.5f}}, false}, {{{0.0f, 1.0f}, {1.5f, -0.5f}, {0.125f, 0.25f}}, true}};
    EXPECT_EQ(sv_brush_file::polygons_json(two, 400, 200),
        "[{\n"
        "    \"white\": false,\n"
        "    \"points\": [[200.000000, 100.000000]]\n"
        "}, {\n"
        "    \"white\": true,\n"
        "    \"points\": [[0.000000, 200.000000], [600.000000, -100.000000], [50.000000, 50.000000]]\n"
        "}]");

    // A polygon without points keeps its place.
    EXPECT_EQ(sv_brush_file::polygons_json({{{}, true}}, 10, 10),
        "[{\n"
        "    \"white\": true,\n"
        "    \"points\": []\n"
        "}]");

    EXPECT_EQ(sv_brush_file::polygons_json({}, 400, 200), "[]");
    // No photo to measure the points in.
    EXPECT_EQ(sv_brush_file::polygons_json(one, 0, 0), "[]");
    EXPECT_EQ(sv_brush_file::polygons_json(one, 400, 0), "[]");
}

TEST(brush_settings, thumbnail_size)
{
    struct row
    {
        int w, h, tw, th;
    };
    const row rows[] = {
        {300, 100, 75, 25}, {100, 100, 50, 50}, {150, 100, 75, 50}, {1000, 1, 75, 1}, {1, 1000, 1, 50}, {1, 1, 50, 50}};
    for (const row& r : rows) {
        SCOPED_TRACE(std::to_string(r.w) + " x " + std::to_string(r.h));
        // The box at an offset: only its size counts.
        EXPECT_EQ(sv_brush_file::thumbnail_size(QRect(7, 9, r.w, r.h)), QSize(r.tw, r.th));
    }
}

class brush_settings_window : public workflow_fixture
{
protected:
    brush_settings_window() { olv::image_freeimage::init(); }
};

TEST_F(brush_settings_window, packet_holds_the_controls)
{
    MainWindow& w = *window;
    load_photo(40, 20);
    // The blur fader's slider signals run a pass, which recomputes values
    // set below (the mask shift among them): it goes first.
    w.fader_mask_blur->set_value(250.0f, false);
    w.cb_shrink_mask->setChecked(true);
    w.cb_auto_optimize->setChecked(false);
    w.graphics_view->background_type = 3;
    w.chromakey_color = 3;
    w.cb_mask_blur_alt->setChecked(true);
    w.cb_artificial_shadow->setChecked(true);
    w.button_lut_enabled->setChecked(true);
    w.ai_mask_ready = true;
    w.ai_shadow_ready = false;
    w.mask_shift = QPoint(-2, 3);
    w.rect_crop = QRectF(1.9, 2.5, 30.7, 10.6);
    w.scene_image_main->photo_offset = QPoint(11, -12);
    w.scene_image_main->photo_scale = 0.75f;
    w.fader_background_blur->set_value(17.0f, false);
    w.fader_tinting->set_value(33.0f, false);
    w.fader_stain_remover->set_value(12.0f, false);
    w.fader_shadow_strength->set_value(64.0f, false);
    set_dial(&MainWindow::dial_rotation, -12500);
    set_dial(&MainWindow::dial_lut, 80000);
    set_dial(&MainWindow::dial_chroma_factor, 4);
    set_dial(&MainWindow::dial_desaturate_key, 5);
    w.black_white_point_optimizer->value_black_manual = 0.125f;
    w.black_white_point_optimizer->value_white_manual = 0.875f;
    w.black_white_point_optimizer->value_midrange = 0.5f;
    w.le_background->setText(QStringLiteral("/bg/sky.png"));
    w.le_lut->setText(QStringLiteral("/luts/warm.olvlut"));
    w.polygons = {{{{0.25f, 0.5f}}, true}};

    const olv::packet p = w.make_brush_settings(false);
    EXPECT_EQ(p.int8_values, std::vector<int8_t>{66});
    EXPECT_EQ(p.uint8_values, (std::vector<uint8_t>{1, 0, 3, 3, 1, 1, 1, 1, 0}));
    EXPECT_EQ(p.int32_values,
        (std::vector<int32_t>{-2, 3, 1, 32, 2, 13, 11, -12, 17, 4, 5, 80000, -12500, 33}));
    // The shadow blur and vertical offset at the Image Manipulations cell's
    // start values, 150 and 50.
    EXPECT_EQ(p.float_values,
        (std::vector<float>{0.125f, 0.875f, 0.5f, 0.75f, 12.0f, 0.0f, 250.0f, 0.0f, 150.0f, 64.0f, 50.0f}));
    ASSERT_EQ(p.string_values.size(), 5u);
    EXPECT_EQ(p.string_values[0], sv_brush_file::utf16le_bytes(QStringLiteral("/bg/sky.png")));
    EXPECT_EQ(p.string_values[1], sv_brush_file::utf16le_bytes(QStringLiteral("/luts/warm.olvlut")));
    EXPECT_EQ(p.string_values[2], "");
    EXPECT_EQ(p.string_values[3], sv_brush_file::polygons_json(w.polygons, 40, 20));
    EXPECT_EQ(p.string_values[4], "end");

    // The background path is kept only for the loaded-image background.
    w.graphics_view->background_type = 1;
    EXPECT_EQ(w.make_brush_settings(false).string_values[0], "");
}

TEST(brush_settings_bare_window, absent_controls_read_as_zero)
{
    // A window with only the controls its construction builds: of those
    // written here, the Photo cell's LUT eye (on) and intensity; its
    // main item carries the photo's scale (1 at start) and the levels editor
    // its start points (black 0, white 1, midrange 0.5).
    std::unique_ptr<MainWindow> bare = sarvelle_test::new_window();
    // The cells that construction builds already are taken out of reach.
    for (olv::fader_normal* MainWindow::*fader :
        {&MainWindow::fader_background_blur, &MainWindow::fader_tinting, &MainWindow::fader_shadow_strength,
            &MainWindow::fader_shadow_blur, &MainWindow::fader_shadow_vertical_offset}) {
        bare.get()->*fader = nullptr;
    }
    for (olv::lineedit* MainWindow::*field : {&MainWindow::le_background, &MainWindow::le_background_blur,
             &MainWindow::le_tinting, &MainWindow::le_shadow_strength}) {
        bare.get()->*field = nullptr;
    }
    bare->polygons = {{{{0.5f, 0.5f}}, false}};
    const olv::packet p = bare->make_brush_settings(true);
    EXPECT_EQ(p.uint8_values, (std::vector<uint8_t>{0, 0, 0, 2, 0, 0, 1, 0, 0}));
    // The intensity is full after the first-start restore ("dial_lut"
    // defaults to 100 %, the dial's own start value).
    std::vector<int32_t> int32_expected(14, 0);
    int32_expected[sv_brush_file::lut_intensity] = 100000;
    EXPECT_EQ(p.int32_values, int32_expected);
    EXPECT_EQ(p.float_values, (std::vector<float>{0, 1, 0.5f, 1, 0, 0, 0, 0, 0, 0, 0}));
    ASSERT_EQ(p.string_values.size(), 5u);
    EXPECT_EQ(p.string_values[0], "");
    EXPECT_EQ(p.string_values[1], "");
    // No rotated photo: no thumbnail, and no frame for the polygons.
    EXPECT_EQ(p.string_values[2], "");
    EXPECT_EQ(p.string_values[3], "[]");
    EXPECT_TRUE(bare->thumbnail_cache.empty());
}

// The thumbnail PNG in the packet, decoded by Qt.
QImage thumbnail_of(const olv::packet& p)
{
    const std::string& png = p.string_values.at(2);
    return QImage::fromData(reinterpret_cast<const uchar*>(png.data()), static_cast<int>(png.size()), "PNG");
}

// The working mask of the photo shown, subject (255) inside box and nothing
// elsewhere.
void set_subject(MainWindow& w, const QRect& box)
{
    w.image_mask_optimized = sarvelle_test::make_mask(w.image_input_rotated.width(),
        w.image_input_rotated.height(),
        [box](int x, int y) { return static_cast<unsigned char>(box.contains(x, y) ? 255 : 0); });
}

TEST_F(brush_settings_window, thumbnail_of_the_subject_box)
{
    MainWindow& w = *window;
    load_photo(400, 200);
    set_markings(127);
    w.le_photo->setText(file_path(QStringLiteral("shot.final.jpg")));
    w.view_mode = 3;

    // No subject in the masks: the box is the whole photo, 75 x 37. A box
    // left over from another photo is not used.
    set_subject(w, QRect());
    w.subject_rect = QRect(0, 0, 30, 30);
    const QImage whole = thumbnail_of(w.make_brush_settings(true));
    ASSERT_FALSE(whole.isNull());
    EXPECT_EQ(whole.size(), QSize(75, 37));
    EXPECT_EQ(w.subject_rect, QRect(0, 0, 400, 200));
    w.thumbnail_cache.clear();

    // A subject box of 300 x 100 in the masks: 75 x 25, cached under the
    // photo path without its extension.
    set_subject(w, QRect(50, 50, 300, 100));
    w.subject_rect = QRect();
    testing::internal::CaptureStdout();
    const olv::packet p = w.make_brush_settings(true);
    const std::string report = testing::internal::GetCapturedStdout();
    EXPECT_NE(report.find("\t<- saving thumbnail"), std::string::npos);
    EXPECT_EQ(w.subject_rect, QRect(50, 50, 300, 100));
    const QImage thumb = thumbnail_of(p);
    ASSERT_FALSE(thumb.isNull());
    EXPECT_EQ(thumb.size(), QSize(75, 25));
    const QString key = file_path(QStringLiteral("shot.final"));
    EXPECT_EQ(w.thumbnail_cache_key, key);
    ASSERT_EQ(w.thumbnail_cache.count(key), 1u);
    EXPECT_EQ(w.thumbnail_cache[key].convertToFormat(QImage::Format_ARGB32), thumb.convertToFormat(QImage::Format_ARGB32));
    // Not asked for: nothing made, the cache entry stays.
    EXPECT_EQ(w.make_brush_settings(false).string_values[2], "");
    EXPECT_EQ(w.thumbnail_cache.size(), 1u);

    // A flat box of 1000 x 1 still gives a picture of 75 x 1.
    load_photo(1000, 10);
    set_markings(127);
    set_subject(w, QRect(0, 4, 1000, 1));
    const QImage flat = thumbnail_of(w.make_brush_settings(true));
    ASSERT_FALSE(flat.isNull());
    EXPECT_EQ(flat.size(), QSize(75, 1));
}

// The subject box is found inside the crop, and the thumbnail shows what the
// view shows there: cut with a crop, it is the thumbnail of a photo whose
// subject lies only where the crop leaves it, with no crop (the crop
// measured from the box's corner).
TEST_F(brush_settings_window, thumbnail_follows_the_crop)
{
    MainWindow& w = *window;
    load_photo(400, 200);
    set_markings(127);
    w.image_mask_ai = sarvelle_test::make_mask(400, 200, [](int, int) { return static_cast<unsigned char>(0); });
    w.image_mask_rotated = w.image_mask_ai;
    w.le_photo->setText(file_path(QStringLiteral("crop.png")));
    w.cb_shrink_mask->setChecked(true);
    const QRectF no_crop(0.0, 0.0, 400.0, 200.0);
    const auto thumbnail_now = [&w](const QRect& subject, const QRectF& crop) {
        set_subject(w, subject);
        w.rect_crop = crop;
        return thumbnail_of(w.make_brush_settings(true)).convertToFormat(QImage::Format_ARGB32);
    };

    // The whole photo is subject: without a crop the thumbnail shows the
    // photo everywhere.
    const QImage whole = thumbnail_now(QRect(0, 0, 400, 200), no_crop);
    ASSERT_EQ(whole.size(), QSize(75, 37));
    for (const QPoint p : {QPoint(3, 3), QPoint(30, 18), QPoint(60, 18)}) {
        EXPECT_GT(qAlpha(whole.pixel(p)), 0) << p.x() << ", " << p.y();
    }

    // The crop takes as much as its right and bottom edges (inclusive).
    struct row
    {
        const char* name;
        QRect subject;
        QRectF crop;
        QRect subject_left;
    };
    const row rows[] = {
        {"the right half cropped away", QRect(0, 0, 400, 200), QRectF(0, 0, 200, 200), QRect(0, 0, 201, 200)},
        {"the left part cropped away", QRect(0, 0, 400, 200), QRectF(250, 0, 150, 200), QRect(250, 0, 150, 200)},
        {"a band cropped from the middle", QRect(0, 0, 400, 200), QRectF(100, 50, 200, 80),
            QRect(100, 50, 201, 81)},
        {"a subject in the right half, cropped at x = 300", QRect(200, 0, 200, 200), QRectF(0, 0, 300, 200),
            QRect(200, 0, 101, 200)},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const QImage cropped = thumbnail_now(r.subject, r.crop);
        EXPECT_EQ(w.subject_rect, r.subject_left);
        const QImage expected = thumbnail_now(r.subject_left, no_crop);
        ASSERT_FALSE(expected.isNull());
        ASSERT_EQ(cropped.size(), expected.size());
        EXPECT_GT(qAlpha(expected.pixel(expected.width() / 2, expected.height() / 2)), 0);
        // The outermost columns and rows may be cleared by the crop's edge,
        // which falls between the thumbnail's pixels.
        for (int y = 1; y + 1 < cropped.height(); ++y) {
            for (int x = 1; x + 1 < cropped.width(); ++x) {
                ASSERT_EQ(cropped.pixel(x, y), expected.pixel(x, y)) << x << ", " << y;
            }
        }
    }
}

} // namespace
