// A companion's LoadBrush takes a brush file whole or not at all: the lookup
// table and the background picture its settings name are read before
// anything of the photo changes. A template whose table memory cannot expand
// (every allocation of the table's size refused), whose table is missing or
// cut short, or whose background picture is missing leaves the photo as it
// was (its settings packet, markings, AI mask, table and state of changes),
// is told once with BrushNotLoaded naming the cause, and the next SaveBrush
// writes the photo's own brush file byte for byte as it was. The same
// template with its files in place is then taken whole, its table in use.
// Every copy the load makes for the photo (the background picture's, the
// template's masks fitted to it, the photo turned) is made before anything
// changes too: memory that refuses one leaves the photo as it was, told the
// same way. A rotation dial whose handler throws while the template sets it
// is a person's again afterwards.

#include "support/workflow_fixture.h"
#include "workflow/failing_allocations.h"
#include "workflow/support/action_done_peer.h"
#include "workflow/support/brush_settings.h"
#include "workflow/support/saved_files.h"

#include "workflow/sv_brush_file.h"
#include "workflow/sv_controls.h"
#include "workflow/sv_photo_loading.h"

#include "../../support/quiet_stdout.h"
#include "../../support/test_image_files.h"

#include "olv/core/global_storage.h"
#include "olv/metadata/exiftool.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <QImage>
#include <QSize>
#include <QTest>

#include <cstddef>
#include <functional>
#include <new>
#include <string>
#include <vector>

namespace {

namespace bf = sv_brush_file;
using sarvelle_test::bytes_of;
using sarvelle_test::packet_of;
using sarvelle_test::read_bytes;
using sarvelle_test::write_bytes;
using sarvelle_test::write_packet;

// Every allocation this large fails while armed: the table's expansion (2^24
// words), nothing of the 40 x 30 photo.
constexpr std::size_t table_size = std::size_t(16) << 20;

// A .cube table of edge 2 that turns every colour into its opposite.
QByteArray inverting_table()
{
    QByteArray text = "LUT_3D_SIZE 2\n";
    for (int n = 0; n < 8; ++n) {
        text += QByteArray::number(1 - (n & 1)) + ' ' + QByteArray::number(1 - ((n >> 1) & 1)) + ' ' +
                QByteArray::number(1 - ((n >> 2) & 1)) + '\n';
    }
    return text;
}

class load_brush_whole : public sarvelle_test::workflow_fixture
{
protected:
    load_brush_whole()
    {
        olv::image_freeimage::init();
        window->settings.setValue(QStringLiteral("settings_format_png"), true);
        window->settings.setValue(QStringLiteral("settings_format_jpeg"), false);
    }

    ~load_brush_whole() override
    {
        olv_test::stop_failing_allocations();
        olv::global_bool::erase("in_remote_mode");
    }

    // The window's brush file written at path (empty: the photo's own), its
    // markings all at value.
    void write_brush(unsigned char value, const QString& path)
    {
        MainWindow& w = *window;
        w.image_mask_brush.fill(olv::pixel<1, unsigned char>{value});
        w.brush_markings_changed = true;
        const olv_test::quiet_stdout quiet;
        w.save_brush(false, path, true);
    }

    // A photo of width x height written as p.png; its path.
    QString written_photo(int width, int height)
    {
        const QString path = file_path(QStringLiteral("p.png"));
        EXPECT_TRUE(olv_test::write_freeimage(olv_test::gradient_image(width, height), path, FIF_PNG));
        return path;
    }

    // The photo opened by the peer and saved by it once into its own brush
    // file at own, which then holds exactly what the window shows; the
    // file's bytes.
    QByteArray saved_by_peer(const QString& photo, const QString& own)
    {
        peer.call(QStringLiteral("LoadFiles"), {{QStringLiteral("Photo"), photo}});
        peer.call(QStringLiteral("SaveBrush"), {});
        EXPECT_TRUE(peer.settle());
        return sarvelle_test::read_bytes(own);
    }

    // The names of the notices heard since the last call, every one sent
    // before the peer's last command was answered.
    QStringList heard()
    {
        EXPECT_TRUE(peer.settle());
        QStringList names;
        for (const QVariantMap& notice : peer.notices) {
            names << notice.value(QStringLiteral("Name")).toString();
        }
        return names;
    }

    sarvelle_test::action_done_peer peer;
};

TEST_F(load_brush_whole, a_template_whose_named_files_cannot_be_read_changes_nothing_and_is_told_once)
{
    MainWindow& w = *window;
    ASSERT_TRUE(peer.connect_remote(w));
    const QString photo = written_photo(40, 30);
    const QString own = bf::path_for(photo);
    const QString table = file_path(QStringLiteral("invert.cube"));
    ASSERT_TRUE(write_bytes(table, inverting_table()));
    const QString cut_table = file_path(QStringLiteral("cut.cube"));
    ASSERT_TRUE(write_bytes(cut_table, inverting_table().left(40)));
    const QString picture = file_path(QStringLiteral("backdrop.png"));
    ASSERT_TRUE(olv_test::write_freeimage(olv_test::gradient_image(80, 60), picture, FIF_PNG));

    // The photo's own brush file: markings at 200 and an AI mask on a
    // transparent ground, no table.
    load_photo_file(photo);
    ASSERT_EQ(w.photo_file.path, photo);
    w.image_mask_ai = sarvelle_test::make_subject_disc(40, 30);
    w.graphics_view->background_type = 0;
    write_brush(200, QString());
    // The template: markings at 60 on white, turned by 10 degrees, with the
    // table, written by the window at the photo's side.
    const QString whole = file_path(QStringLiteral("whole.brush"));
    w.graphics_view->background_type = 1;
    write_brush(60, whole);
    olv::packet template_packet = packet_of(whole);
    template_packet.string_values.at(bf::lut_path_string) = bf::utf16le_bytes(table);
    template_packet.uint8_values.at(bf::lut_enabled) = 1;
    template_packet.int32_values.at(bf::rotation) = 10000;
    template_packet.int32_values.at(bf::photo_offset_x) = -12;
    ASSERT_TRUE(write_packet(whole, template_packet));

    // The photo as its own brush file holds it, told and saved by the peer
    // once, so that the file holds exactly what the window shows.
    const QByteArray own_before = saved_by_peer(photo, own);
    ASSERT_FALSE(w.lut_full.count != 0) << "the photo shows a table";
    ASSERT_FALSE(own_before.isEmpty());

    struct row
    {
        const char* what;
        QString table;
        QString background;   // a picture named, type 3
        bool memory = false;  // the table's expansion refused
        const char* told;     // in the notice's message
    };
    const std::vector<row> rows{
        {"its table's expansion beyond memory", table, QString(), true, "not enough memory"},
        {"its table missing", file_path(QStringLiteral("gone.cube")), QString(), false, "missing"},
        {"its table cut short", cut_table, QString(), false, "cannot be read"},
        {"its background picture missing", QString(), file_path(QStringLiteral("gone.png")), false,
            "cannot be opened"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        if (r.memory && !olv_test::failing_allocations_available()) {
            continue;
        }
        const QString brush = file_path(QStringLiteral("template.brush"));
        QFile::remove(brush);
        ASSERT_TRUE(QFile::copy(whole, brush));
        olv::packet packet = template_packet;
        packet.string_values.at(bf::lut_path_string) = bf::utf16le_bytes(r.table);
        if (!r.background.isEmpty()) {
            packet.uint8_values.at(bf::background_type) = 3;
            packet.string_values.at(bf::background_path_string) = bf::utf16le_bytes(r.background);
        }
        ASSERT_TRUE(write_packet(brush, packet));

        ASSERT_TRUE(write_bytes(own, own_before));
        w.buffered_images.clear();
        peer.call(QStringLiteral("LoadFiles"), {{QStringLiteral("Photo"), photo}});
        ASSERT_EQ(w.photo_file.path, photo);
        heard();
        peer.notices.clear();
        const QByteArray settings_before = sv_shown_settings_text(w);
        const std::vector<unsigned char> markings_before = bytes_of(w.image_mask_brush);
        const std::vector<unsigned char> ai_before = bytes_of(w.image_mask_ai);
        const QString template_before = w.ipc_brush_path;

        if (r.memory) {
            olv_test::fail_allocations_from(table_size, 1);
        }
        {
            const olv_test::quiet_stdout quiet;
            peer.call(QStringLiteral("LoadBrush"), {{QStringLiteral("Filename"), brush}});
        }
        const QStringList told = heard();
        if (r.memory) {
            EXPECT_TRUE(olv_test::stop_failing_allocations()) << "no allocation was refused";
        }
        EXPECT_EQ(told.join(QStringLiteral(", ")).toStdString(), "BrushNotLoaded");
        if (told.size() == 1) {
            const QString message = peer.notices.front().value(QStringLiteral("Message")).toString();
            EXPECT_TRUE(message.contains(QString::fromLatin1(r.told))) << message.toStdString();
            EXPECT_EQ(peer.notices.front().value(QStringLiteral("BrushPath")).toString(), brush);
        }

        EXPECT_EQ(sv_shown_settings_text(w), settings_before) << "the photo's settings changed";
        EXPECT_TRUE(bytes_of(w.image_mask_brush) == markings_before) << "the markings changed";
        EXPECT_TRUE(bytes_of(w.image_mask_ai) == ai_before) << "the AI mask changed";
        EXPECT_TRUE(sv_controls::text(w.le_lut).isEmpty());
        EXPECT_FALSE(w.lut_unopened.holds_for(w.photo_counter)) << "a table reference was taken";
        EXPECT_FALSE(w.brush_markings_changed);
        EXPECT_FALSE(w.controls_changed);
        EXPECT_EQ(w.ipc_brush_path, template_before) << "taken for the photos to come";

        peer.notices.clear();
        peer.call(QStringLiteral("SaveBrush"), {});
        EXPECT_EQ(heard().join(QStringLiteral(", ")).toStdString(), "");
        EXPECT_TRUE(read_bytes(own) == own_before) << "the photo's brush file changed";
    }

    // With its files in place the template is taken whole, its table in use.
    ASSERT_TRUE(write_bytes(own, own_before));
    w.buffered_images.clear();
    peer.call(QStringLiteral("LoadFiles"), {{QStringLiteral("Photo"), photo}});
    heard();
    peer.notices.clear();
    {
        const olv_test::quiet_stdout quiet;
        peer.call(QStringLiteral("LoadBrush"), {{QStringLiteral("Filename"), whole}});
    }
    EXPECT_EQ(heard().join(QStringLiteral(", ")).toStdString(), "");
    EXPECT_EQ(sv_controls::text(w.le_lut), table);
    EXPECT_EQ(w.lut_full.count, lut_full_table::full_count);
    EXPECT_EQ(w.graphics_view->background_type, 1);
    EXPECT_EQ(w.dial_rotation->value(), 10000);
    EXPECT_EQ(w.scene_image_main->photo_offset.x(), -12);
    EXPECT_EQ(w.ipc_brush_path, whole);
}


// A picture's pixels as a QImage.
QImage pixels_of(const olv::image_unified<olv::image_freeimage>& picture)
{
    return picture ? QImage(picture.to_crossbreed()) : QImage();
}

// What a LoadBrush may have changed of the photo shown.
struct shown_state
{
    QByteArray settings;
    std::vector<unsigned char> markings;
    std::vector<unsigned char> ai;
    std::vector<unsigned char> combined;
    QImage turned;
    QString background;
    QSize background_picture;
    QString template_path;

    static shown_state of(const MainWindow& w)
    {
        return {sv_shown_settings_text(w), bytes_of(w.image_mask_brush), bytes_of(w.image_mask_ai),
            bytes_of(w.image_mask_rotated), pixels_of(w.image_input_rotated),
            sv_controls::text(w.le_background),
            QSize(w.image_background_original.width(), w.image_background_original.height()), w.ipc_brush_path};
    }

    // The differences from other, named; empty when there are none.
    std::string differences(const shown_state& other) const
    {
        std::string found;
        const auto note = [&found](bool same, const char* what) {
            if (!same) {
                found += std::string(found.empty() ? "" : ", ") + what;
            }
        };
        note(settings == other.settings, "settings packet");
        note(markings == other.markings, "markings");
        note(ai == other.ai, "AI mask");
        note(combined == other.combined, "turned AI mask");
        note(turned == other.turned, "turned photo");
        note(background == other.background, "background field");
        note(background_picture == other.background_picture, "background picture");
        note(template_path == other.template_path, "template for the photos to come");
        return found;
    }
};

// Every allocation of a picture's or a mask's size that a LoadBrush makes is
// refused in turn, the k-th one in the k-th round: the template's reads, the
// background picture's copies (its 32-bit form, its clone, its copy in the
// display profile and the view's QImage; the external view's copy shares
// the view's pixels), the template's masks fitted to the photo, the stain
// mask, the photo turned to the template's angle and its turned AI mask,
// and what follows once the template is in place (the polygons' raster, the
// pass). Each refusal before the template is in place leaves the photo as it
// was, is told once with BrushNotLoaded and memory as its cause, and the
// next SaveBrush leaves the photo's brush file as it is; each one after it
// leaves the template taken whole, as a LoadBrush that memory serves does.
TEST_F(load_brush_whole, memory_refused_for_any_copy_a_template_needs_changes_nothing_of_the_photo)
{
    if (!olv_test::failing_allocations_available()) {
        GTEST_SKIP() << "this build cannot make allocations fail";
    }
    MainWindow& w = *window;
    ASSERT_TRUE(peer.connect_remote(w));
    // The photo's masks (172800 bytes) and every picture copied are far
    // larger than anything of Qt's, the peer's line or the settings text;
    // the template's own picture (a quarter of the photo) is below them.
    constexpr std::size_t picture_size = 100000;
    const QString photo = written_photo(480, 360);
    const QString own = bf::path_for(photo);
    const QString own_picture = file_path(QStringLiteral("own.png"));
    ASSERT_TRUE(olv_test::write_freeimage(olv_test::gradient_image(64, 48), own_picture, FIF_PNG));
    const QString picture = file_path(QStringLiteral("backdrop.png"));
    ASSERT_TRUE(olv_test::write_freeimage(olv_test::gradient_image(400, 300), picture, FIF_PNG));

    // The photo's own brush file: markings at 200, an AI mask, its own
    // background picture.
    load_photo_file(photo);
    ASSERT_EQ(w.photo_file.path, photo);
    w.image_mask_ai = sarvelle_test::make_subject_disc(480, 360);
    ASSERT_TRUE(w.load_background(own_picture, false, false));
    w.graphics_view->background_type = 3;
    write_brush(200, QString());
    // The template: grey markings at 60 on a picture of half the photo's
    // sides, the other background picture, turned by 10 degrees.
    const QString brush = file_path(QStringLiteral("template.brush"));
    QImage markings(240, 180, QImage::Format_Grayscale8);
    markings.fill(60);
    ASSERT_TRUE(markings.save(brush, "PNG"));
    olv::packet template_packet = packet_of(own);
    template_packet.string_values.at(bf::background_path_string) = bf::utf16le_bytes(picture);
    template_packet.int32_values.at(bf::rotation) = 10000;
    template_packet.int32_values.at(bf::photo_offset_x) = -12;
    ASSERT_TRUE(write_packet(brush, template_packet));

    const QByteArray own_before = saved_by_peer(photo, own);
    ASSERT_EQ(sv_controls::text(w.le_background), own_picture);
    ASSERT_FALSE(own_before.isEmpty());

    // The photo as its own brush file holds it, no template taken for the
    // photos to come, nothing heard.
    const auto fresh = [&] {
        EXPECT_TRUE(write_bytes(own, own_before));
        w.buffered_images.clear();
        {
            const olv_test::quiet_stdout quiet;
            peer.call(QStringLiteral("LoadBrush"), {{QStringLiteral("Filename"), QString()}});
        }
        peer.call(QStringLiteral("LoadFiles"), {{QStringLiteral("Photo"), photo}});
        heard();
        peer.notices.clear();
    };
    const auto load_template = [&] {
        const olv_test::quiet_stdout quiet;
        peer.call(QStringLiteral("LoadBrush"), {{QStringLiteral("Filename"), brush}});
    };

    // The template taken whole, as memory serves it.
    fresh();
    const shown_state before_any = shown_state::of(w);
    load_template();
    ASSERT_EQ(heard().join(QStringLiteral(", ")).toStdString(), "");
    const shown_state whole = shown_state::of(w);
    ASSERT_EQ(whole.background, picture);
    ASSERT_EQ(whole.template_path, brush);
    ASSERT_TRUE(whole.turned != before_any.turned) << "the template does not turn the photo";

    int unchanged = 0;
    int taken = 0;
    bool all_refused = false;
    for (long k = 1; k <= 400 && !all_refused; ++k) {
        SCOPED_TRACE("allocation " + std::to_string(k) + " refused");
        fresh();
        const shown_state before = shown_state::of(w);
        ASSERT_TRUE(before.differences(before_any).empty()) << before.differences(before_any);

        olv_test::fail_allocation(picture_size, k);
        load_template();
        const bool refused = olv_test::stop_failing_allocations();
        const QStringList told = heard();
        if (!refused) {
            // The LoadBrush made fewer such allocations: every one was refused.
            all_refused = true;
            EXPECT_EQ(told.join(QStringLiteral(", ")).toStdString(), "");
            EXPECT_EQ(shown_state::of(w).differences(whole), "");
            break;
        }
        if (told.contains(QStringLiteral("BrushNotLoaded"))) {
            ++unchanged;
            EXPECT_EQ(told.join(QStringLiteral(", ")).toStdString(), "BrushNotLoaded");
            EXPECT_THAT(peer.notices.front().value(QStringLiteral("Message")).toString().toStdString(),
                testing::HasSubstr("not enough memory"));
            EXPECT_EQ(shown_state::of(w).differences(before), "");
            EXPECT_FALSE(w.brush_markings_changed);
            EXPECT_FALSE(w.controls_changed);

            peer.notices.clear();
            peer.call(QStringLiteral("SaveBrush"), {});
            EXPECT_EQ(heard().join(QStringLiteral(", ")).toStdString(), "");
            EXPECT_TRUE(read_bytes(own) == own_before) << "the photo's brush file changed";
        } else {
            // Refused once the template was in place: it is taken whole, and
            // what stopped is told at most once, never as the template.
            ++taken;
            EXPECT_LE(told.size(), 1) << told.join(QStringLiteral(", ")).toStdString();
            if (told.size() == 1) {
                EXPECT_EQ(told.front().toStdString(), "OutOfMemory");
                EXPECT_THAT(peer.notices.front().value(QStringLiteral("Message")).toString().toStdString(),
                    testing::HasSubstr("The view's refresh after the brush file"));
            }
            EXPECT_EQ(shown_state::of(w).differences(whole), "");
            EXPECT_TRUE(w.brush_markings_changed);
        }
    }
    EXPECT_TRUE(all_refused) << "the LoadBrush never went through";
    // At least the background picture's 32-bit form, clone and view, the
    // three masks fitted to the photo, the stain mask, the turned photo and
    // its turned AI mask were refused before anything changed.
    EXPECT_GE(unchanged, 9);
}

// A handler that throws while the template sets the rotation dial (as one
// that finds no memory does) stops the LoadBrush there; the dial is a
// person's again afterwards: a click on it turns the photo.
TEST_F(load_brush_whole, a_dial_that_throws_while_a_template_sets_it_still_turns_the_photo_for_a_person)
{
    MainWindow& w = *window;
    ASSERT_TRUE(peer.connect_remote(w));
    const QString photo = written_photo(40, 30);
    const QString own = bf::path_for(photo);

    // The photo's own brush file turns it by 20 degrees, the template's by
    // 10.
    load_photo_file(photo);
    write_brush(200, QString());
    olv::packet packet = packet_of(own);
    packet.int32_values.at(bf::rotation) = 20000;
    ASSERT_TRUE(write_packet(own, packet));
    const QString brush = file_path(QStringLiteral("template.brush"));
    ASSERT_TRUE(QFile::copy(own, brush));
    packet.int32_values.at(bf::rotation) = 10000;
    ASSERT_TRUE(write_packet(brush, packet));

    w.buffered_images.clear();
    peer.call(QStringLiteral("LoadFiles"), {{QStringLiteral("Photo"), photo}});
    heard();
    ASSERT_EQ(w.dial_rotation->value(), 20000);
    const QImage unturned = pixels_of(w.image_input);
    ASSERT_TRUE(pixels_of(w.image_input_rotated) != unturned) << "the photo is not turned";

    const std::function<void(float)> handler = w.dial_rotation->callback_changed;
    int thrown = 0;
    w.dial_rotation->callback_changed = [&](float value) {
        handler(value);
        if (thrown++ == 0) {
            throw std::bad_alloc();
        }
    };
    peer.notices.clear();
    {
        const olv_test::quiet_stdout quiet;
        peer.call(QStringLiteral("LoadBrush"), {{QStringLiteral("Filename"), brush}});
    }
    heard();
    ASSERT_EQ(thrown, 1) << "the template did not set the dial";
    w.dial_rotation->callback_changed = handler;

    // The person's right click puts the dial back to 0: its update turns
    // the photo back.
    QTest::mouseClick(w.dial_rotation, Qt::RightButton);
    EXPECT_EQ(w.dial_rotation->value(), 0);
    EXPECT_TRUE(olv_test::process_events_until([&] { return pixels_of(w.image_input_rotated) == unturned; }, 10000))
        << "the dial queued no update: the photo is still turned";
}

} // namespace
