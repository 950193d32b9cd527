// A companion's LoadBrush takes a brush file whole or not at all: the lookup
// table and the background picture its settings name are read before
// anything of the photo changes. A template whose table memory cannot expand
// (every allocation of the table's size refused), whose table is missing or
// cut short, or whose background picture is missing leaves the photo as it
// was (its settings packet, markings, AI mask, table and state of changes),
// is told once with BrushNotLoaded naming the cause, and the next SaveBrush
// writes the photo's own brush file byte for byte as it was. The same
// template with its files in place is then taken whole, its table in use.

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

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstddef>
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
    const QString photo = file_path(QStringLiteral("p.png"));
    ASSERT_TRUE(olv_test::write_freeimage(olv_test::gradient_image(40, 30), photo, FIF_PNG));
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
    peer.call(QStringLiteral("LoadFiles"), {{QStringLiteral("Photo"), photo}});
    peer.call(QStringLiteral("SaveBrush"), {});
    ASSERT_TRUE(peer.settle());
    ASSERT_FALSE(w.lut_full.count != 0) << "the photo shows a table";
    const QByteArray own_before = read_bytes(own);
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

} // namespace
