// Restoring a photo from its brush file through the real ExifTool and Qt's
// image reader: files written by save_brush, and hand-made files (an 8-bit
// PNG, an RGBA PNG, short packets, lower-case text) whose "Description" tag
// is written with ExifTool.

#include "support/direct_ml_harness.h"
#include "support/workflow_fixture.h"
#include "../../support/modal_dialog.h"
#include "workflow/sv_brush_file.h"
#include "workflow/sv_hex_text.h"

#include "olv/metadata/exiftool.h"
#include "olv/widgets/black_white_point_optimizer.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QMessageBox>
#include <QTimer>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using sarvelle_test::has_step;
using sarvelle_test::make_mask;
using sarvelle_test::mask_image;
using sarvelle_test::workflow_fixture;

QByteArray bytes_of_file(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

std::vector<unsigned char> plane(const mask_image& m)
{
    return sarvelle_test::bytes_of(m);
}

mask_image pattern(int w, int h, int seed)
{
    return make_mask(w, h, [seed](int x, int y) { return static_cast<unsigned char>((x * 7 + y * 13 + seed) & 0xFF); });
}

class brush_file_restoring : public workflow_fixture
{
protected:
    brush_file_restoring()
    {
        olv::image_freeimage::init();
        MainWindow::remembered_photo_size = QSize();
    }
    ~brush_file_restoring() override { MainWindow::remembered_photo_size = QSize(); }

    // A photo of w x h in memory named name in the test's folder.
    QString set_photo(const QString& name, int w = 40, int h = 30)
    {
        load_photo(w, h);
        set_markings(127);
        window->image_mask_ai = make_mask(w, h, [](int, int) { return static_cast<unsigned char>(0); });
        window->image_ai_shadow = mask_image();
        const QString photo = file_path(name);
        window->le_photo->setText(photo);
        window->photo_file.path = photo;
        return photo;
    }

    // Another photo becomes the current one, its markings still in place (as
    // load_photo leaves them for load_brush).
    void switch_to(const QString& name)
    {
        window->le_photo->setText(file_path(name));
        window->photo_file.path = file_path(name);
    }

    std::string restore(bool restore_auto_optimize = true, const QString& path = QString())
    {
        testing::internal::CaptureStdout();
        window->load_brush(restore_auto_optimize, path);
        return testing::internal::GetCapturedStdout();
    }

    // A hand-made brush file: the picture as PNG and, unless null, the text
    // as its "Description" tag.
    void write_brush(const QString& path, const QImage& picture, const QByteArray& description)
    {
        ASSERT_TRUE(picture.save(path, "PNG"));
        if (!description.isNull()) {
            ASSERT_TRUE(olv::exiftool::write_tags(
                path, olv::exif_tag_map{{QStringLiteral("Description"), QString::fromLatin1(description)}}));
        }
    }

    static QImage grey_picture(int w, int h, int value)
    {
        QImage image(w, h, QImage::Format_Grayscale8);
        image.fill(QColor(value, value, value));
        return image;
    }

    static sv_brush_file::settings base_settings()
    {
        sv_brush_file::settings s;
        s.uint8_values = {1, 0, 1, 3, 1, 1, 0, 0, 0};
        s.int32_values = {2, -3, 4, 30, 5, 25, 11, -12, 17, 21, 22, 23, 0, 44};
        s.float_values = {0.1f, 0.9f, 0.3f, 1.5f, 12.0f, 13.0f, 14.0f, 15.0f, 16.0f, 17.0f, 18.0f};
        return s;
    }

    static QByteArray text_of(const olv::packet& p) { return QByteArray::fromStdString(sv_brush_file::hex_text(p)); }

    // A packet's text with its thumbnail left out.
    static QByteArray without_thumbnail(const QByteArray& text)
    {
        olv::packet p(hex_decode(QString::fromLatin1(sv_brush_file::find_packet_text(text))));
        if (p.string_values.size() > sv_brush_file::thumbnail_string) {
            p.string_values[sv_brush_file::thumbnail_string].clear();
        }
        return text_of(p);
    }
};

// Everything the writer keeps comes back: every control value (the packet
// that the controls give afterwards equals the stored one), the polygons,
// the crop and the three channels; a save right after writes nothing.
TEST_F(brush_file_restoring, round_trip_through_the_writer)
{
    MainWindow& w = *window;
    set_photo(QStringLiteral("shot.jpg"));
    const QString brush = file_path(QStringLiteral("shot.brush"));
    w.image_mask_brush = pattern(40, 30, 1);
    w.image_mask_ai = pattern(40, 30, 50);
    w.image_ai_shadow = pattern(40, 30, 90);
    w.cb_shrink_mask->setChecked(true);
    w.cb_auto_optimize->setChecked(true);
    w.button_bg_white->setChecked(true);
    w.graphics_view->background_type = 1;
    w.chromakey_color = 3;
    w.cb_mask_blur_alt->setChecked(true);
    w.cb_artificial_shadow->setChecked(true);
    w.button_lut_enabled->setChecked(false);
    w.mask_shift = QPoint(3, -2);
    w.rect_crop = QRectF(4, 5, 20, 15);
    w.scene_image_main->photo_offset = QPoint(7, -8);
    w.fader_background_blur->set_value(12.0f, false);
    w.dial_chroma_factor->setValue(1234);
    w.dial_desaturate_key->setValue(-567);
    w.dial_lut->setValue(890);
    w.dial_rotation->setValue(2500);
    w.rotation_total_angle = 2.5f;
    w.fader_tinting->set_value(33.0f, false);
    w.black_white_point_optimizer->set_value_black_manual(0.125f);
    w.black_white_point_optimizer->set_value_white_manual(0.875f);
    w.black_white_point_optimizer->set_value_midrange(0.375f);
    w.scene_image_main->photo_scale = 1.25f;
    w.fader_stain_remover->set_value(300.0f, false);
    w.fader_hole_remover->set_value(40.0f, false);
    w.fader_mask_blur->set_value(5.0f, false);
    w.fader_mask_enlarge->set_value(7.0f, false);
    w.fader_shadow_blur->set_value(250.0f, false);
    w.fader_shadow_strength->set_value(61.0f, false);
    w.fader_shadow_vertical_offset->set_value(9.0f, false);
    w.polygons.resize(2);
    w.polygons[0].white = true;
    w.polygons[0].points = {{0.25f, 0.5f}, {0.75f, 0.25f}, {0.5f, 0.75f}};
    w.polygons[1].points = {{0.5f, 0.5f}};
    w.rotation_total_angle = 2.5f;
    w.update_image_mask_combined_rotated();
    w.brush_markings_changed = true;
    testing::internal::CaptureStdout();
    w.save_brush(false, QString(), true);
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(QFileInfo::exists(brush));
    const QByteArray stored = text_of(w.make_brush_settings(false));
    const std::vector<unsigned char> markings = plane(w.image_mask_brush);
    const std::vector<unsigned char> ai = plane(w.image_mask_ai);
    const std::vector<unsigned char> shadow = plane(w.image_ai_shadow);
    const std::vector<mask_polygon> polygons = w.polygons;

    // Everything changed in between, as by another photo.
    w.image_mask_brush = pattern(40, 30, 7);
    w.image_mask_ai.fill(olv::pixel<1, unsigned char>{0});
    w.image_ai_shadow = mask_image();
    w.cb_shrink_mask->setChecked(false);
    w.cb_auto_optimize->setChecked(false);
    w.button_bg_black->setChecked(true);
    w.graphics_view->background_type = 2;
    w.chromakey_color = 1;
    w.cb_mask_blur_alt->setChecked(false);
    w.cb_artificial_shadow->setChecked(false);
    w.button_lut_enabled->setChecked(true);
    w.rect_crop = QRectF(0, 0, 3, 3);
    w.scene_image_main->photo_offset = QPoint();
    w.fader_background_blur->set_value(0.0f, false);
    w.dial_chroma_factor->setValue(0);
    w.dial_desaturate_key->setValue(0);
    w.dial_lut->setValue(0);
    w.fader_tinting->set_value(0.0f, false);
    w.black_white_point_optimizer->set_value_midrange(0.5f);
    w.scene_image_main->photo_scale = 1.0f;
    w.fader_stain_remover->set_value(0.0f, false);
    w.fader_shadow_vertical_offset->set_value(0.0f, false);
    w.polygons.clear();
    w.dial_rotation->setValue(0);

    const std::string report = restore();
    for (const char* step : {"pre loading", "actual loading/creating", "A", "exiftool::read_tags", "set optimizer",
             "load_background", "load_lut", "B", "C", "update_thumbnails", "update_polygons"}) {
        EXPECT_TRUE(has_step(report, step)) << step << "\n" << report;
    }
    EXPECT_NE(report.find("load brush from drive " + brush.toStdString()), std::string::npos) << report;
    EXPECT_EQ(text_of(w.make_brush_settings(false)), stored);
    EXPECT_EQ(plane(w.image_mask_brush), markings);
    EXPECT_EQ(plane(w.image_mask_ai), ai);
    EXPECT_EQ(plane(w.image_ai_shadow), shadow);
    EXPECT_TRUE(w.ai_mask_ready);
    EXPECT_EQ(w.rect_crop, QRectF(4, 5, 20, 15));
    EXPECT_TRUE(w.rect_crop_manual);
    EXPECT_EQ(w.dial_rotation->value(), 2500);
    ASSERT_EQ(w.polygons.size(), polygons.size());
    for (std::size_t i = 0; i < polygons.size(); ++i) {
        EXPECT_EQ(w.polygons[i].white, polygons[i].white);
        EXPECT_EQ(w.polygons[i].points, polygons[i].points);
    }
    EXPECT_FALSE(w.brush_markings_changed);
    EXPECT_FALSE(w.controls_changed);
    EXPECT_EQ(w.last_brush_save.path, brush);
    // The record is the file's tag as read: the settings written, with the
    // thumbnail made at the save.
    const olv::exif_tag_map tags = olv::exiftool::read_tags(brush);
    ASSERT_EQ(tags.count(QStringLiteral("Description")), 1u);
    EXPECT_EQ(w.last_brush_save.text, tags.at(QStringLiteral("Description")).toUtf8());
    EXPECT_EQ(without_thumbnail(w.last_brush_save.text), stored);
    EXPECT_NE(w.last_brush_save.text, stored) << "the file holds a thumbnail";

    const QByteArray file_before = bytes_of_file(brush);
    const QDateTime time_before = QFileInfo(brush).lastModified();
    testing::internal::CaptureStdout();
    w.save_brush(false, QString(), true);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(bytes_of_file(brush), file_before);
    EXPECT_EQ(QFileInfo(brush).lastModified(), time_before);
}

// Hand-made packets with short lists: only what is there is applied.
TEST_F(brush_file_restoring, short_packets_apply_only_what_is_present)
{
    MainWindow& w = *window;
    const QImage thumbnail = grey_picture(6, 4, 77).convertToFormat(QImage::Format_RGB32);
    QByteArray thumbnail_png;
    {
        QBuffer buffer(&thumbnail_png);
        buffer.open(QIODevice::WriteOnly);
        ASSERT_TRUE(thumbnail.save(&buffer, "PNG"));
    }
    struct row
    {
        const char* name;
        std::size_t uint8s, int32s, floats, strings;
    };
    const row rows[] = {
        {"two floats", 9, 14, 2, 5},
        {"four uint8 values", 4, 14, 11, 5},
        {"three strings", 9, 14, 11, 3},
        {"four strings", 9, 14, 11, 4},
        {"five strings", 9, 14, 11, 5},
        {"eight int32 values", 9, 8, 11, 5},
    };
    int n = 0;
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const QString photo = set_photo(QStringLiteral("short%1.png").arg(n));
        const QString brush = file_path(QStringLiteral("short%1.brush").arg(n++));
        sv_brush_file::settings s = base_settings();
        s.thumbnail.assign(thumbnail_png.constData(), static_cast<std::size_t>(thumbnail_png.size()));
        s.polygons = "[{\"white\": true, \"points\": [[10.0, 15.0]]}]";
        olv::packet p = sv_brush_file::to_packet(s);
        p.uint8_values.resize(r.uint8s);
        p.int32_values.resize(r.int32s);
        p.float_values.resize(r.floats);
        // The first strings, then "end".
        p.string_values.resize(r.strings - 1);
        p.string_values.push_back("end");
        write_brush(brush, grey_picture(40, 30, 60), text_of(p));

        // The state of the previous photo.
        w.black_white_point_optimizer->set_value_midrange(0.8f);
        w.cb_mask_blur_alt->setChecked(false);
        w.cb_artificial_shadow->setChecked(false);
        w.button_lut_enabled->setChecked(true);
        w.chromakey_color = 2;
        w.fader_mask_blur->set_value(100.0f, false);
        const float blur_before = w.fader_mask_blur->current_value();
        w.fader_tinting->set_value(5.0f, false);
        w.fader_background_blur->set_value(6.0f, false);
        w.polygons = {mask_polygon{{{0.1f, 0.1f}}, false}};
        const QString key = sv_brush_file::key_for(photo);
        w.thumbnail_cache.erase(key);

        restore();
        EXPECT_EQ(w.image_mask_brush.width, 40);
        EXPECT_EQ(plane(w.image_mask_brush)[0], 60);
        EXPECT_FLOAT_EQ(w.black_white_point_optimizer->value_midrange, r.floats >= 3 ? 0.3f : 0.5f);
        EXPECT_NEAR(w.fader_mask_blur->current_value(), r.floats >= 7 ? 14.0f : blur_before, 0.05);
        EXPECT_EQ(w.chromakey_color, 3);
        EXPECT_EQ(w.cb_mask_blur_alt->isChecked(), r.uint8s >= 5);
        EXPECT_EQ(w.cb_artificial_shadow->isChecked(), r.uint8s >= 6);
        EXPECT_EQ(w.button_lut_enabled->isChecked(), r.uint8s < 7);
        EXPECT_EQ(w.rect_crop, QRectF(4, 5, 26, 20));
        EXPECT_FLOAT_EQ(w.fader_background_blur->current_value(), r.int32s >= 9 ? 17.0f : 6.0f);
        EXPECT_FLOAT_EQ(w.fader_tinting->current_value(), r.int32s >= 14 ? 44.0f : 5.0f);
        EXPECT_EQ(w.dial_chroma_factor->value(), r.int32s >= 10 ? 21 : 0);
        // The thumbnail from four strings on, the polygons from five on; the
        // old polygons are gone either way.
        // A pass that the restored mask blur runs may make a thumbnail of
        // its own for a file without one.
        const auto entry = w.thumbnail_cache.find(key);
        if (r.strings >= 4) {
            ASSERT_NE(entry, w.thumbnail_cache.end());
            EXPECT_EQ(entry->second.convertToFormat(QImage::Format_RGB32), thumbnail);
        } else if (entry != w.thumbnail_cache.end()) {
            EXPECT_NE(entry->second.convertToFormat(QImage::Format_RGB32), thumbnail);
        }
        if (r.strings >= 5) {
            ASSERT_EQ(w.polygons.size(), 1u);
            EXPECT_TRUE(w.polygons[0].white);
            EXPECT_FLOAT_EQ(w.polygons[0].points[0].first, 0.25f);
            EXPECT_FLOAT_EQ(w.polygons[0].points[0].second, 0.5f);
        } else {
            EXPECT_TRUE(w.polygons.empty());
        }
        w.dial_chroma_factor->setValue(0);
    }
}

// The picture's kinds and the tag's forms.
TEST_F(brush_file_restoring, picture_kinds_and_tag_forms)
{
    MainWindow& w = *window;
    const QByteArray packet_text = text_of(sv_brush_file::to_packet(base_settings()));

    // An 8-bit picture: markings only, the AI channels 0 and not ready.
    set_photo(QStringLiteral("grey.png"));
    write_brush(file_path(QStringLiteral("grey.brush")), grey_picture(40, 30, 90), packet_text);
    w.image_mask_ai = pattern(40, 30, 3);
    restore();
    EXPECT_EQ(plane(w.image_mask_brush), std::vector<unsigned char>(40 * 30, 90));
    EXPECT_EQ(plane(w.image_mask_ai), std::vector<unsigned char>(40 * 30, 0));
    EXPECT_EQ(plane(w.image_ai_shadow), std::vector<unsigned char>(40 * 30, 0));
    EXPECT_FALSE(w.ai_mask_ready);

    // An RGBA picture, written lower-case: the three channels exactly.
    set_photo(QStringLiteral("colour.png"));
    QImage colour(40, 30, QImage::Format_ARGB32);
    for (int y = 0; y < 30; ++y) {
        for (int x = 0; x < 40; ++x) {
            colour.setPixel(x, y, qRgba(x * 5, y * 7, (x + y) * 3, 255 - x));
        }
    }
    write_brush(file_path(QStringLiteral("colour.brush")), colour, packet_text.toLower());
    w.chromakey_color = 1;
    restore();
    EXPECT_EQ(w.chromakey_color, 3) << "the lower-case packet was not read";
    ASSERT_EQ(w.image_mask_brush.width, 40);
    ASSERT_EQ(w.image_mask_ai.width, 40);
    ASSERT_EQ(w.image_ai_shadow.width, 40);
    for (int y = 0; y < 30; ++y) {
        for (int x = 0; x < 40; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * 40 + static_cast<std::size_t>(x);
            ASSERT_EQ(w.image_mask_brush.data[i], x * 5);
            ASSERT_EQ(w.image_mask_ai.data[i], y * 7);
            ASSERT_EQ(w.image_ai_shadow.data[i], (x + y) * 3);
        }
    }
    EXPECT_TRUE(w.ai_mask_ready);

    // No tag, a tag without markers, a damaged tag: the polygons are cleared
    // and the settings stay; last_brush_save holds the text as read.
    struct row
    {
        const char* name;
        QByteArray description;
    };
    const row rows[] = {
        {"no tag", QByteArray()},
        {"no markers", QByteArray("just a note")},
        {"not hexadecimal", packet_text.left(30) + "zz" + packet_text.mid(32)},
    };
    int n = 0;
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        set_photo(QStringLiteral("bad%1.png").arg(n));
        write_brush(file_path(QStringLiteral("bad%1.brush").arg(n++)), grey_picture(40, 30, 20), r.description);
        w.chromakey_color = 1;
        w.polygons = {mask_polygon{{{0.1f, 0.1f}}, false}};
        restore();
        EXPECT_EQ(plane(w.image_mask_brush)[0], 20);
        EXPECT_EQ(w.chromakey_color, 1);
        EXPECT_TRUE(w.polygons.empty());
        EXPECT_EQ(w.last_brush_save.text, r.description.isNull() ? QByteArray() : r.description);
    }

    // A picture that cannot be decoded: blank markings of its size, the
    // settings still read, and the user told that the file is damaged.
    set_photo(QStringLiteral("broken.png"));
    const QString broken = file_path(QStringLiteral("broken.brush"));
    write_brush(broken, grey_picture(40, 30, 20), packet_text);
    {
        // The pixel data's stream header is spoilt; the tag stays readable.
        QFile file(broken);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        QByteArray bytes = file.readAll();
        const int data = bytes.indexOf("IDAT");
        ASSERT_GT(data, 0);
        bytes[data + 4] = '\xFF';
        bytes[data + 5] = '\xFF';
        file.seek(0);
        ASSERT_EQ(file.write(bytes), bytes.size());
    }
    w.chromakey_color = 1;
    olv_test::box_recorder boxes;
    restore();
    ASSERT_EQ(w.image_mask_brush.width, 40);
    ASSERT_EQ(w.image_mask_brush.height, 30);
    EXPECT_TRUE(std::all_of(w.image_mask_brush.data, w.image_mask_brush.data + w.image_mask_brush.size,
        [](unsigned char value) { return value == 127; }));
    EXPECT_EQ(w.chromakey_color, 3);
    ASSERT_EQ(boxes.titles.size(), 1);
    EXPECT_EQ(boxes.titles.front(), QStringLiteral("Warning: the brush file of broken.png"));
    EXPECT_TRUE(boxes.texts.front().contains(QStringLiteral("None of its markings could be read"))) << boxes.texts.front().toStdString();
}

// The crop rectangle from one photo to the next.
TEST_F(brush_file_restoring, crop_rectangle_carries_over)
{
    MainWindow& w = *window;
    // The first photo: the whole photo, cut back to end at W - 1, H - 1.
    set_photo(QStringLiteral("first.png"), 40, 30);
    w.rect_crop_manual = false;
    restore();
    EXPECT_EQ(w.rect_crop, QRectF(0, 0, 39, 29));
    EXPECT_EQ(w.rect_crop_user, QRectF(0, 0, 39, 29));
    EXPECT_EQ(MainWindow::remembered_photo_size, QSize(40, 30));

    struct row
    {
        const char* name;
        QRectF saved;
        QRectF expected;
    };
    const row rows[] = {
        {"scaled by half", QRectF(400, 300, 2000, 1500), QRectF(200, 150, 1000, 750)},
        {"touching the edge", QRectF(0, 0, 4000, 3000), QRectF(0, 0, 1999, 1499)},
        {"beyond the edge", QRectF(3000, 2000, 1200, 1200), QRectF(1500, 1000, 499, 499)},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        set_photo(QStringLiteral("second.png"), 2000, 1500);
        MainWindow::remembered_photo_size = QSize(4000, 3000);
        w.rect_crop_user = r.saved;
        restore();
        EXPECT_EQ(w.rect_crop, r.expected);
        EXPECT_EQ(MainWindow::remembered_photo_size, QSize(2000, 1500));
    }
}

// A photo without a brush file: kept, named, fallback or blank markings.
TEST_F(brush_file_restoring, markings_without_a_brush_file)
{
    MainWindow& w = *window;
    const QString fallback = file_path(QStringLiteral("fallback.png"));
    ASSERT_TRUE(grey_picture(20, 15, 200).save(fallback, "PNG"));
    const QString remote = file_path(QStringLiteral("remote.png"));
    ASSERT_TRUE(grey_picture(20, 15, 33).save(remote, "PNG"));

    // Kept: rescaled from 40 x 30 to the new photo's 20 x 15.
    set_photo(QStringLiteral("big.png"), 40, 30);
    w.settings.setValue(QStringLiteral("settings_keep_brush"), true);
    w.settings.setValue(QStringLiteral("settings_fallback_brush"), fallback);
    w.image_mask_brush = make_mask(40, 30, [](int, int) { return static_cast<unsigned char>(9); });
    load_photo(20, 15);
    w.le_photo->setText(file_path(QStringLiteral("small.png")));
    restore();
    ASSERT_EQ(w.image_mask_brush.width, 20);
    ASSERT_EQ(w.image_mask_brush.height, 15);
    EXPECT_EQ(plane(w.image_mask_brush), std::vector<unsigned char>(20 * 15, 9));
    EXPECT_EQ(plane(w.image_mask_stain), std::vector<unsigned char>(20 * 15, 127));

    // Kept because the remote peer asked, which is cleared.
    w.settings.setValue(QStringLiteral("settings_keep_brush"), false);
    w.ipc_brush_pending = true;
    w.le_photo->setText(file_path(QStringLiteral("other.png")));
    restore();
    EXPECT_EQ(plane(w.image_mask_brush), std::vector<unsigned char>(20 * 15, 9));
    EXPECT_FALSE(w.ipc_brush_pending);

    // The peer's brush file, then the fallback brush, then blank.
    w.ipc_brush_path = remote;
    restore();
    EXPECT_EQ(plane(w.image_mask_brush), std::vector<unsigned char>(20 * 15, 33));
    w.ipc_brush_path.clear();
    EXPECT_TRUE(w.should_load_fallback_brush());
    restore();
    EXPECT_EQ(plane(w.image_mask_brush), std::vector<unsigned char>(20 * 15, 200));
    w.settings.setValue(QStringLiteral("settings_fallback_brush"), file_path(QStringLiteral("missing.png")));
    EXPECT_FALSE(w.should_load_fallback_brush());
    restore();
    EXPECT_EQ(plane(w.image_mask_brush), std::vector<unsigned char>(20 * 15, 127));
    EXPECT_TRUE(w.last_brush_save.path.isEmpty());
    EXPECT_TRUE(w.last_brush_save.text.isEmpty());
}

// The stored background blur and tinting are applied after loading the
// background, whose reset would otherwise win; the automatic AI request.
TEST_F(brush_file_restoring, background_values_and_automatic_ai_request)
{
    MainWindow& w = *window;
    const QString background = file_path(QStringLiteral("background.png"));
    ASSERT_TRUE(grey_picture(60, 40, 128).convertToFormat(QImage::Format_RGB32).save(background, "PNG"));
    set_photo(QStringLiteral("bg.png"));
    sv_brush_file::settings s = base_settings();
    s.uint8_values[sv_brush_file::background_type] = 3;
    s.background_path = background;
    write_brush(file_path(QStringLiteral("bg.brush")), grey_picture(40, 30, 50),
        text_of(sv_brush_file::to_packet(s)));
    // The automatic request needs the direct server (not started here): off.
    w.cb_auto_ai_mask->setChecked(false);
    const std::string report = restore();
    EXPECT_EQ(w.le_background->text(), background);
    EXPECT_FLOAT_EQ(w.fader_background_blur->current_value(), 17.0f);
    EXPECT_EQ(w.le_background_blur->text(), QStringLiteral("17"));
    EXPECT_FLOAT_EQ(w.fader_tinting->current_value(), 44.0f);
    EXPECT_EQ(w.le_tinting->text(), QStringLiteral("44"));
    EXPECT_TRUE(w.button_bg_image->isChecked());
    EXPECT_EQ(w.graphics_view->background_type, 3);
    EXPECT_FALSE(has_step(report, "calc_ai_mask")) << report;

    // Not asked when the box is off or the request is not allowed.
    for (const bool box : {false, true}) {
        w.cb_auto_ai_mask->setChecked(box);
        w.auto_ai_request_enabled = !box;
        EXPECT_FALSE(has_step(restore(), "calc_ai_mask"));
    }
}

// The cache keeps a packed brush file's AI channels: restored a second time
// from the cache, the AI mask is still there.
TEST_F(brush_file_restoring, packed_brush_restored_from_the_cache_keeps_its_ai_mask)
{
    MainWindow& w = *window;
    set_cache_budget_mib(64);
    set_photo(QStringLiteral("packed.jpg"));
    w.image_mask_brush = pattern(40, 30, 2);
    w.image_mask_ai = pattern(40, 30, 60);
    w.image_ai_shadow = pattern(40, 30, 120);
    w.brush_markings_changed = true;
    testing::internal::CaptureStdout();
    w.save_brush(false, QString(), true);
    testing::internal::GetCapturedStdout();
    const std::vector<unsigned char> markings = plane(w.image_mask_brush);
    const std::vector<unsigned char> ai = plane(w.image_mask_ai);
    const std::vector<unsigned char> shadow = plane(w.image_ai_shadow);

    std::string report = restore();
    EXPECT_NE(report.find("load brush from drive "), std::string::npos) << report;
    switch_to(QStringLiteral("next.jpg"));
    restore();
    switch_to(QStringLiteral("packed.jpg"));
    w.image_mask_ai.fill(olv::pixel<1, unsigned char>{0});
    report = restore();
    EXPECT_NE(report.find("load brush from buffered images "), std::string::npos) << report;
    EXPECT_EQ(plane(w.image_mask_brush), markings);
    EXPECT_EQ(plane(w.image_mask_ai), ai);
    EXPECT_EQ(plane(w.image_ai_shadow), shadow);
    EXPECT_TRUE(w.ai_mask_ready);
}

// Markings edited on top of a file that is not the photo's own brush file
// (the peer's template, the fallback brush) never come back from the cache
// as that file's content.
TEST_F(brush_file_restoring, edits_on_a_borrowed_brush_are_not_cached_as_it)
{
    MainWindow& w = *window;
    set_cache_budget_mib(64);
    const QString borrowed = file_path(QStringLiteral("template.brush"));
    write_brush(borrowed, grey_picture(40, 30, 70), text_of(sv_brush_file::to_packet(base_settings())));

    set_photo(QStringLiteral("a.jpg"));
    w.ipc_brush_path = borrowed;
    w.ipc_brush_pending = true;
    restore(true, borrowed);
    EXPECT_EQ(plane(w.image_mask_brush)[0], 70);
    // Edited, then another photo.
    w.image_mask_brush.fill(olv::pixel<1, unsigned char>{5});
    w.ipc_brush_path.clear();
    switch_to(QStringLiteral("b.jpg"));
    restore();
    // The template again: its own content.
    const std::string report = restore(true, borrowed);
    EXPECT_NE(report.find("load brush from drive "), std::string::npos) << report;
    EXPECT_EQ(plane(w.image_mask_brush), std::vector<unsigned char>(40 * 30, 70));

    // The fallback brush, edited, then another photo and the fallback file
    // loaded by name.
    w.settings.setValue(QStringLiteral("settings_fallback_brush"), borrowed);
    set_photo(QStringLiteral("c.jpg"));
    restore();
    EXPECT_EQ(plane(w.image_mask_brush)[0], 70);
    w.image_mask_brush.fill(olv::pixel<1, unsigned char>{6});
    switch_to(QStringLiteral("d.jpg"));
    restore();
    EXPECT_EQ(plane(w.image_mask_brush), std::vector<unsigned char>(40 * 30, 70));
    restore(true, borrowed);
    EXPECT_EQ(plane(w.image_mask_brush), std::vector<unsigned char>(40 * 30, 70));
}

// A brush picture of another size than the photo: rescaled to it.
TEST_F(brush_file_restoring, brush_picture_of_another_size_is_rescaled)
{
    MainWindow& w = *window;
    set_photo(QStringLiteral("resized.jpg"), 40, 30);
    QImage colour(80, 60, QImage::Format_RGB32);
    colour.fill(qRgb(10, 200, 30));
    write_brush(file_path(QStringLiteral("resized.brush")), colour, text_of(sv_brush_file::to_packet(base_settings())));
    restore();
    ASSERT_EQ(w.image_mask_brush.width, 40);
    ASSERT_EQ(w.image_mask_brush.height, 30);
    EXPECT_EQ(plane(w.image_mask_brush), std::vector<unsigned char>(40 * 30, 10));
    ASSERT_EQ(w.image_mask_ai.width, 40);
    EXPECT_EQ(plane(w.image_mask_ai), std::vector<unsigned char>(40 * 30, 200));
    ASSERT_EQ(w.image_ai_shadow.width, 40);
    EXPECT_EQ(plane(w.image_ai_shadow), std::vector<unsigned char>(40 * 30, 30));
}

// A save after a restore with nothing changed writes nothing, though the
// thumbnail made now differs from the stored one (the subject is found in
// another box); a change of a setting then rewrites the tag, with the new
// thumbnail, and never the picture.
TEST_F(brush_file_restoring, save_after_restore_changes_at_most_the_thumbnail)
{
    MainWindow& w = *window;
    set_photo(QStringLiteral("thumbed.jpg"), 80, 60);
    const QString brush = file_path(QStringLiteral("thumbed.brush"));
    w.image_mask_brush = pattern(80, 60, 3);
    w.image_mask_ai = pattern(80, 60, 40);
    w.view_mode = 3;
    // The subject only inside box: the working mask full there, and the
    // stain mask taking away whatever the markings add outside it.
    const auto subject_in = [&w](const QRect& box) {
        w.image_mask_optimized =
            make_mask(80, 60, [box](int x, int y) { return static_cast<unsigned char>(box.contains(x, y) ? 255 : 0); });
        w.image_mask_stain =
            make_mask(80, 60, [box](int x, int y) { return static_cast<unsigned char>(box.contains(x, y) ? 127 : 0); });
    };
    subject_in(QRect(10, 5, 60, 40));
    w.rect_crop = QRectF(2, 3, 70, 50);
    w.polygons.resize(1);
    w.polygons[0].points = {{0.25f, 0.5f}, {0.75f, 0.25f}, {0.5f, 0.75f}};
    w.update_image_mask_combined_rotated();
    w.brush_markings_changed = true;
    testing::internal::CaptureStdout();
    w.save_brush(false, QString(), true);
    testing::internal::GetCapturedStdout();

    const auto packet_in_file = [&brush]() {
        const olv::exif_tag_map tags = olv::exiftool::read_tags(brush);
        const auto found = tags.find(QStringLiteral("Description"));
        const QByteArray text = found == tags.end()
            ? QByteArray()
            : sv_brush_file::find_packet_text(found->second.toUtf8());
        return olv::packet(hex_decode(QString::fromLatin1(text)));
    };
    const olv::packet stored = packet_in_file();
    ASSERT_EQ(stored.string_values.size(), 5u);
    ASSERT_FALSE(stored.string_values[2].empty()) << "the file holds a thumbnail";
    const QImage picture = QImage(brush).convertToFormat(QImage::Format_ARGB32);
    ASSERT_FALSE(picture.isNull());

    // Another photo in between, then this one again; its subject is now found
    // in another box, so the thumbnail made at the next save differs.
    w.image_mask_brush = pattern(80, 60, 9);
    w.polygons.clear();
    w.rect_crop = QRectF(0, 0, 5, 5);
    set_photo(QStringLiteral("thumbed.jpg"), 80, 60);
    restore();
    EXPECT_EQ(w.rect_crop, QRectF(2, 3, 70, 50));
    ASSERT_EQ(w.polygons.size(), 1u);
    subject_in(QRect(30, 20, 20, 20));
    EXPECT_NE(w.make_brush_settings(true).string_values[2], stored.string_values[2]);

    const QByteArray file_before = bytes_of_file(brush);
    const QDateTime time_before = QFileInfo(brush).lastModified();
    testing::internal::CaptureStdout();
    w.save_brush(false, QString(), true);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(bytes_of_file(brush), file_before) << "a thumbnail alone is no change";
    EXPECT_EQ(QFileInfo(brush).lastModified(), time_before);

    // A setting changed: the tag is rewritten with it and the new thumbnail.
    const float tinting_read = w.fader_tinting->current_value();
    w.fader_tinting->set_value(tinting_read + 21.0f, false);
    w.controls_changed = true;
    const olv::packet now = w.make_brush_settings(true);
    testing::internal::CaptureStdout();
    w.save_brush(false, QString(), true);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(QImage(brush).convertToFormat(QImage::Format_ARGB32), picture) << "the picture is never rewritten";
    const olv::packet again = packet_in_file();
    EXPECT_EQ(again.uint8_values, stored.uint8_values);
    EXPECT_NE(again.int32_values, stored.int32_values);
    EXPECT_EQ(again.int32_values, now.int32_values);
    EXPECT_EQ(again.float_values, stored.float_values);
    ASSERT_EQ(again.string_values.size(), stored.string_values.size());
    for (std::size_t i = 0; i < stored.string_values.size(); ++i) {
        SCOPED_TRACE(i);
        if (i != 2) {
            EXPECT_EQ(again.string_values[i], stored.string_values[i]);
        }
    }
    EXPECT_EQ(again.string_values[2], now.string_values[2]) << "the tag holds the new thumbnail";

    // The setting back to the value first read (moved, as its handler
    // marks it): the file takes it again.
    w.fader_tinting->set_value(tinting_read, false);
    w.controls_changed = true;
    testing::internal::CaptureStdout();
    w.save_brush(false, QString(), true);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(packet_in_file().int32_values, stored.int32_values);
}

// A brush file that names a LUT which is gone: the LUT reader's own box
// asks; after Cancel no LUT is in use and the rest of the file (its
// polygons) is still restored.
TEST_F(brush_file_restoring, missing_lut_asks_and_the_restore_goes_on)
{
    MainWindow& w = *window;
    set_photo(QStringLiteral("graded.jpg"), 40, 30);
    sv_brush_file::settings values = base_settings();
    const QString missing = file_path(QStringLiteral("gone/film.cube"));
    values.lut_path = missing;
    values.polygons = R"([{"white":true,"points":[[10.0,15.0],[20.0,15.0],[20.0,22.5]]}])";
    write_brush(file_path(QStringLiteral("graded.brush")), grey_picture(40, 30, 255),
        text_of(sv_brush_file::to_packet(values)));

    olv_test::modal_dialog_driver box(olv_test::click_button(QDialogButtonBox::Cancel));
    restore();
    ASSERT_TRUE(box.acted()) << "the LUT reader's box was not shown";
    EXPECT_EQ(box.title(), QStringLiteral("Error: Couldn't open %1").arg(missing));
    EXPECT_EQ(box.text(),
        QStringLiteral("Couldn't open: %1\nDoes it still exist? Is the drive plugged in / reachable?").arg(missing));
    EXPECT_NE(w.settings.value(QStringLiteral("path_lut")).toString(), missing);
    ASSERT_EQ(w.polygons.size(), 1u);
    EXPECT_TRUE(w.polygons[0].white);
    EXPECT_EQ(w.polygons[0].points,
        (std::vector<std::pair<float, float>>{{0.25f, 0.5f}, {0.5f, 0.5f}, {0.5f, 0.75f}}));
}

TEST_F(brush_file_restoring, dial_float_value)
{
    olv_dial dial;
    dial.setRange(-360000, 360000);
    int signals_seen = 0;
    QObject::connect(&dial, &QAbstractSlider::valueChanged, [&signals_seen](int) { ++signals_seen; });
    const struct
    {
        float value;
        int slider;
    } rows[] = {{1.5f, 1500}, {-2.25f, -2250}, {1.234f, 1234}, {0.0f, 0}};
    for (const auto& r : rows) {
        dial.setValue_float(r.value, true);
        EXPECT_EQ(dial.value(), r.slider);
    }
    EXPECT_EQ(signals_seen, 4);
    dial.setValue_float(7.0f, false);
    EXPECT_EQ(dial.value(), 7000);
    EXPECT_EQ(signals_seen, 4);
}

// With Auto Calculate on and no AI mask yet, the restore asks the ML service
// for the photo's mask: one image reaches the loopback segmentation server,
// no box appears and the answer becomes the photo's AI mask (ready).
TEST_F(brush_file_restoring, automatic_ai_request_reaches_the_service_once)
{
    MainWindow& w = *window;
    MainWindow::register_metatypes();
    w.settings.setValue("use_hd_mode_for_bgr_when_available", false);
    olv_test::direct_ml_servers servers;
    ASSERT_TRUE(sarvelle_test::start_direct_ml(w, servers, enums::GenericBackgroundRemoval, 64));
    int received = 0;
    for (auto& entry : servers.by_id) {
        entry.second->set_compute([](const QImage&, int edge) {
            olv_standin::direct_result result;
            // A left-to-right ramp: the mask holds non-uniform data.
            QImage ramp(edge, edge, QImage::Format_Grayscale8);
            for (int y = 0; y < edge; ++y) {
                uchar* row = ramp.scanLine(y);
                for (int x = 0; x < edge; ++x) {
                    row[x] = static_cast<uchar>(x * 255 / (edge - 1));
                }
            }
            result.image = ramp;
            result.precise_bb = {edge / 4, edge / 4, 3 * edge / 4, 3 * edge / 4};
            result.expanded_bb = {0, 0, edge, edge};
            return result;
        });
    }

    // Any box is answered at once and recorded, so a failure cannot hang.
    std::vector<QString> boxes;
    QTimer answer;
    answer.setInterval(5);
    QObject::connect(&answer, &QTimer::timeout, [&boxes] {
        auto* box = qobject_cast<QMessageBox*>(olv_test::answerable_modal_widget());
        if (box != nullptr && box->isVisible()) {
            boxes.push_back(box->windowTitle() + QStringLiteral(": ") + box->text());
            box->done(QMessageBox::Ok);
        }
    });
    answer.start();

    set_photo(QStringLiteral("auto.png"));
    write_brush(file_path(QStringLiteral("auto.brush")), grey_picture(40, 30, 50),
        text_of(sv_brush_file::to_packet(base_settings())));
    w.cb_auto_ai_mask->setChecked(true);
    w.auto_ai_request_enabled = true;
    w.ai_mask_ready = false;
    const std::string report = restore();
    answer.stop();
    w.ml_integration.stop();
    for (auto& entry : servers.by_id) {
        received += entry.second->received_count();
    }

    EXPECT_TRUE(has_step(report, "calc_ai_mask")) << report;
    EXPECT_EQ(received, 1);
    EXPECT_TRUE(boxes.empty()) << boxes.front().toStdString();
    EXPECT_TRUE(w.ai_mask_ready);
    EXPECT_EQ(w.image_mask_ai.width, 40);
    EXPECT_EQ(w.image_mask_ai.height, 30);
}

} // namespace
