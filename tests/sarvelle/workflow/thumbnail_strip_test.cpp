// The thumbnail cache and the thumbnail strip through the real ExifTool: the
// stored thumbnails of a folder's brush files read once per visited folder,
// the strip's buttons in QString order with the flags each reads from its
// photo's brush file (kept in the flag cache while the file is unchanged),
// the scroll to the current photo and a button's click.
// Brush files are written by save_brush, or by hand (a picture and a
// "Description" tag written with ExifTool) where a test needs a packet the
// writer does not make. ExifTool reads are counted through the two tag
// readers, the folder's (load_thumbnails) apart from the buttons'.

#include "support/workflow_fixture.h"
#include "window/widget_thumbnail.h"
#include "workflow/sv_brush_file.h"
#include "workflow/sv_brush_flag_cache.h"

#include "../../support/large_png.h"
#include "../../support/message_recorder.h"
#include "../../support/peak_memory.h"
#include "../../support/test_image_files.h"

#include "olv/metadata/exiftool.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPointer>
#include <QScrollBar>

#include <functional>
#include <string>
#include <vector>

namespace {

using sarvelle_test::make_mask;
using sarvelle_test::mask_image;
using sarvelle_test::workflow_fixture;

QByteArray png_bytes(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// A packet's text as the writer stores it.
QByteArray text_of(const olv::packet& p)
{
    return QByteArray::fromStdString(sv_brush_file::hex_text(p));
}

// Settings whose uint8 values 7 and 8 are the AI flags, with the thumbnail.
sv_brush_file::settings settings_with(bool ai_mask, bool ai_shadow, const QByteArray& thumbnail)
{
    sv_brush_file::settings s;
    s.uint8_values[sv_brush_file::ai_mask_ready] = ai_mask ? 1 : 0;
    s.uint8_values[sv_brush_file::ai_shadow_ready] = ai_shadow ? 1 : 0;
    s.thumbnail.assign(thumbnail.constData(), static_cast<std::size_t>(thumbnail.size()));
    return s;
}

class thumbnail_strip : public workflow_fixture
{
protected:
    thumbnail_strip()
        : saved_button_reader_(widget_thumbnail::read_brush_tags)
    {
        olv::image_freeimage::init();
        sv_brush_flag_cache::clear();
        window->read_thumbnail_tags = [this](const QString& path) {
            folder_reads.push_back(path);
            return olv::exiftool::read_tags(path, false, false);
        };
        widget_thumbnail::read_brush_tags = [this](const QString& path) {
            button_reads.push_back(path);
            return olv::exiftool::read_tags(path, false, false);
        };
    }
    ~thumbnail_strip() override
    {
        widget_thumbnail::read_brush_tags = saved_button_reader_;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        sv_brush_flag_cache::clear();
    }

    // A folder inside the test's folder; its path.
    QString make_folder(const QString& name)
    {
        EXPECT_TRUE(QDir(folder.path()).mkpath(name));
        return file_path(name);
    }

    // An empty file (the strip lists names, it does not open them).
    static void touch(const QString& path)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    }

    // A photo file the window can load.
    static void write_photo(const QString& path)
    {
        ASSERT_TRUE(olv_test::write_qimage(olv_test::gradient_image(40, 30), path));
    }

    // The brush file of photo written by save_brush for a 40 x 30 photo in
    // memory, with a thumbnail of the subject box and the AI flags given.
    // The writer's own cache entry is dropped, so that only readers fill the
    // cache afterwards.
    void save_brush_for(const QString& photo, bool ai_mask, bool ai_shadow)
    {
        MainWindow& w = *window;
        load_photo(40, 30);
        set_markings(127);
        w.image_mask_brush = make_mask(40, 30, [](int x, int y) {
            return static_cast<unsigned char>(x >= 5 && x < 15 && y >= 5 && y < 15 ? 0 : 127);
        });
        w.image_mask_ai = make_mask(40, 30, [](int, int) { return static_cast<unsigned char>(0); });
        w.image_ai_shadow = mask_image();
        w.le_photo->setText(photo);
        w.photo_file.path = photo;
        w.brush_markings_changed = true;
        w.subject_rect = QRect(QPoint(2, 3), QPoint(37, 26));
        w.ai_mask_ready = ai_mask;
        w.ai_shadow_ready = ai_shadow;
        testing::internal::CaptureStdout();
        w.save_brush(false, QString(), true);
        testing::internal::GetCapturedStdout();
        ASSERT_TRUE(QFileInfo(sv_brush_file::path_for(photo)).isFile()) << photo.toStdString();
        w.thumbnail_cache.clear();
        w.thumbnail_cache_key.clear();
    }

    // A hand-made brush file: a grey picture and, unless null, the text as
    // its "Description" tag.
    static void write_brush(const QString& path, const QByteArray& description)
    {
        QImage picture(40, 30, QImage::Format_Grayscale8);
        picture.fill(QColor(127, 127, 127));
        ASSERT_TRUE(picture.save(path, "PNG")) << path.toStdString();
        if (!description.isNull()) {
            ASSERT_TRUE(olv::exiftool::write_tags(
                path, olv::exif_tag_map{{QStringLiteral("Description"), QString::fromLatin1(description)}}));
        }
    }

    // The photo paths of the strip's buttons, in layout order.
    std::vector<QString> strip_paths() const
    {
        std::vector<QString> paths;
        for (int i = 0; i < window->thumbnail_layout->count(); ++i) {
            auto* button = qobject_cast<widget_thumbnail*>(window->thumbnail_layout->itemAt(i)->widget());
            paths.push_back(button != nullptr ? button->photo_path : QStringLiteral("<not a thumbnail>"));
        }
        return paths;
    }

    widget_thumbnail* strip_button(int index) const
    {
        return qobject_cast<widget_thumbnail*>(window->thumbnail_layout->itemAt(index)->widget());
    }

    std::string rebuild()
    {
        testing::internal::CaptureStdout();
        window->update_thumbnails();
        return testing::internal::GetCapturedStdout();
    }

    // The cached image of the key, or "absent".
    std::string cache_entry(const QString& key) const
    {
        const auto found = window->thumbnail_cache.find(key);
        if (found == window->thumbnail_cache.end()) {
            return "absent";
        }
        const QImage& image = found->second;
        return image.isNull() ? "null" : std::to_string(image.width()) + "x" + std::to_string(image.height());
    }

    std::vector<QString> folder_reads;
    std::vector<QString> button_reads;

private:
    std::function<olv::exif_tag_map(const QString&)> saved_button_reader_;
};

// Loading photos one after another reads a folder's brush files only when
// the photo is in another folder than the one read last; going back reads
// the first folder again and replaces its entries. The strip's buttons read
// their own brush files at every rebuild, counted apart.
TEST_F(thumbnail_strip, brush_files_are_read_once_per_visited_folder)
{
    MainWindow& w = *window;
    const QString first = make_folder(QStringLiteral("first"));
    const QString second = make_folder(QStringLiteral("second"));
    const QString a1 = first + QStringLiteral("/a1.png");
    const QString a2 = first + QStringLiteral("/a2.png");
    const QString b1 = second + QStringLiteral("/b1.png");
    for (const QString& photo : {a1, a2, b1}) {
        write_photo(photo);
        save_brush_for(photo, false, false);
    }
    const QString a1_key = sv_brush_file::key_for(a1);
    const QString a1_brush = sv_brush_file::path_for(a1);
    const QString a2_brush = sv_brush_file::path_for(a2);
    const QString b1_brush = sv_brush_file::path_for(b1);

    load_photo_file(a1);
    EXPECT_EQ(folder_reads, (std::vector<QString>{a1_brush, a2_brush}));
    EXPECT_EQ(button_reads, (std::vector<QString>{a1_brush, a2_brush}));
    ASSERT_EQ(w.thumbnail_cache.count(a1_key), 1u);
    const QImage stored = w.thumbnail_cache[a1_key];
    EXPECT_FALSE(stored.isNull());
    EXPECT_EQ(cache_entry(sv_brush_file::key_for(a2)), cache_entry(a1_key));

    load_photo_file(a2);
    load_photo_file(a1);
    EXPECT_EQ(folder_reads.size(), 2u) << "the same folder again";
    // Every rebuild makes new buttons; the first strip's buttons read their
    // brush files, the later ones take the flags of the unchanged files from
    // the flag cache.
    EXPECT_EQ(button_reads.size(), 2u);

    load_photo_file(b1);
    EXPECT_EQ(folder_reads, (std::vector<QString>{a1_brush, a2_brush, b1_brush}));

    // Back in the first folder: read again, its entries replaced.
    w.thumbnail_cache[a1_key] = QImage();
    load_photo_file(a2);
    EXPECT_EQ(folder_reads, (std::vector<QString>{a1_brush, a2_brush, b1_brush, a1_brush, a2_brush}));
    EXPECT_EQ(w.thumbnail_cache[a1_key], stored);
    EXPECT_EQ(w.thumbnail_folder, first);
}

// Which files of a folder load_thumbnails reads and what each leaves in the
// cache: only files whose suffix is exactly "brush", hidden ones not listed;
// a packet with three strings, a missing tag and a tag without a packet keep
// the key's earlier entry; an empty thumbnail string gives a null entry.
TEST_F(thumbnail_strip, folder_read_takes_brush_files_and_skips_damaged_ones)
{
    MainWindow& w = *window;
    const QByteArray thumbnail = png_bytes(olv_test::gradient_image(60, 40));
    const QString good = file_path(QStringLiteral("good.brush"));
    write_brush(good, text_of(sv_brush_file::to_packet(settings_with(false, false, thumbnail))));
    write_brush(file_path(QStringLiteral("empty.brush")), text_of(sv_brush_file::to_packet(settings_with(false, false, {}))));
    olv::packet three = sv_brush_file::to_packet(settings_with(false, false, thumbnail));
    three.string_values = {"", "", "end"};
    write_brush(file_path(QStringLiteral("three.brush")), text_of(three));
    write_brush(file_path(QStringLiteral("untagged.brush")), QByteArray());
    write_brush(file_path(QStringLiteral("plain.brush")), QByteArray("a description of the shot"));
    const QByteArray full = text_of(sv_brush_file::to_packet(settings_with(false, false, thumbnail)));
    write_brush(file_path(QStringLiteral("UPPER.BRUSH")), full);
    write_brush(file_path(QStringLiteral(".hidden.brush")), full);
    write_brush(file_path(QStringLiteral("other.png")), full);
    ASSERT_TRUE(QDir(folder.path()).mkdir(QStringLiteral("folder.brush")));

    const QImage earlier = olv_test::solid_image(7, 5, 0xFF102030u);
    for (const char* name : {"empty", "three", "untagged", "plain"}) {
        w.thumbnail_cache[sv_brush_file::key_for(file_path(QString::fromLatin1(name) + QStringLiteral(".brush")))] =
            earlier;
    }

    w.load_thumbnails(QString());
    EXPECT_TRUE(folder_reads.empty()) << "an empty path";

    w.load_thumbnails(file_path(QStringLiteral("shot.jpg")));
    EXPECT_EQ(folder_reads,
        (std::vector<QString>{file_path(QStringLiteral("empty.brush")), good, file_path(QStringLiteral("plain.brush")),
            file_path(QStringLiteral("three.brush")), file_path(QStringLiteral("untagged.brush"))}));

    const struct
    {
        const char* name;
        std::string entry;
    } rows[] = {
        {"good", "60x40"},
        {"empty", "null"},
        {"three", "7x5"},
        {"untagged", "7x5"},
        {"plain", "7x5"},
        {"UPPER", "absent"},
        {".hidden", "absent"},
        {"folder", "absent"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(cache_entry(file_path(QString::fromLatin1(row.name))), row.entry);
    }
    // The other photo's file shares the key "other" but is no brush file.
    EXPECT_EQ(cache_entry(file_path(QStringLiteral("other"))), "absent");

    // Another photo of the same folder reads nothing.
    w.load_thumbnails(file_path(QStringLiteral("other.png")));
    EXPECT_EQ(folder_reads.size(), 5u);

    // A folder that cannot be listed reads nothing and is still remembered.
    const QString missing = file_path(QStringLiteral("missing"));
    w.load_thumbnails(missing + QStringLiteral("/shot.jpg"));
    EXPECT_EQ(folder_reads.size(), 5u);
    EXPECT_EQ(w.thumbnail_folder, missing);
}

// A stored thumbnail is decoded only when it is a PNG of at most 400 pixels
// a side: one declaring 60000 x 60000 (a few bytes in the packet) is
// refused from its header with a warning line, and the folder's reading
// stays small in memory.
TEST_F(thumbnail_strip, oversized_stored_thumbnails_are_not_decoded)
{
    MainWindow& w = *window;
    const QByteArray declaring = olv_test::png_declaring(60000, 60000);
    const struct
    {
        const char* name;
        QByteArray thumbnail;
        std::string entry;
    } rows[] = {
        {"written", png_bytes(olv_test::gradient_image(75, 50)), "75x50"},
        {"at the bound", png_bytes(olv_test::gradient_image(400, 400)), "400x400"},
        {"one column beyond", png_bytes(olv_test::gradient_image(401, 400)), "null"},
        {"declaring 60000 x 60000", declaring, "null"},
        {"a JPEG", [] {
             QByteArray bytes;
             QBuffer buffer(&bytes);
             buffer.open(QIODevice::WriteOnly);
             olv_test::gradient_image(75, 50).save(&buffer, "JPEG");
             return bytes;
         }(), "null"},
    };
    for (const auto& row : rows) {
        write_brush(file_path(QString::fromLatin1(row.name) + QStringLiteral(".brush")),
            text_of(sv_brush_file::to_packet(settings_with(false, false, row.thumbnail))));
    }
    const olv_test::message_recorder log;
    const olv_test::peak_memory peak;
    w.load_thumbnails(file_path(QStringLiteral("shot.jpg")));
    const std::int64_t rise = peak.rise();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(cache_entry(file_path(QString::fromLatin1(row.name))), row.entry);
    }
    EXPECT_EQ(log.count(QStringLiteral("is 60000 x 60000, larger than 400 x 400; it is not shown.")), 1)
        << log.all().join('\n').toStdString();
    EXPECT_EQ(log.count(QStringLiteral("is 401 x 400, larger than 400 x 400")), 1);
    if (peak.ok()) {
        EXPECT_LT(rise, 64 * 1048576LL) << "rise " << rise / 1048576 << " MiB";
    }
}

// The strip holds a button per photo of the current photo's folder in
// QString order of the full paths, none for dot-files (not even with a
// hidden current photo: the listing never shows them), and the step timer's
// report. An empty path field empties the strip.
TEST_F(thumbnail_strip, strip_lists_the_folder_in_qstring_order)
{
    MainWindow& w = *window;
    for (const char* name : {"a.jpg", "B.jpg", "c.PNG", ".secret.jpg", "notes.txt", "a.brush"}) {
        touch(file_path(QString::fromLatin1(name)));
    }
    ASSERT_TRUE(QDir(folder.path()).mkdir(QStringLiteral("sub.jpg")));
    w.photo_folder = folder.path() + QLatin1Char('/');
    const std::vector<QString> expected{
        file_path(QStringLiteral("B.jpg")), file_path(QStringLiteral("a.jpg")), file_path(QStringLiteral("c.PNG"))};

    w.le_photo->setText(file_path(QStringLiteral("a.jpg")));
    const std::string report = rebuild();
    EXPECT_NE(report.find("update_thumbnails"), std::string::npos) << report;
    EXPECT_EQ(strip_paths(), expected);
    EXPECT_EQ(std::vector<QString>(w.file_set_photos.begin(), w.file_set_photos.end()), expected);
    for (int i = 0; i < w.thumbnail_layout->count(); ++i) {
        SCOPED_TRACE(i);
        widget_thumbnail* button = strip_button(i);
        EXPECT_EQ(button->mask_path, button->photo_path);
        EXPECT_EQ(button->parentWidget(), w.thumbnail_area->widget());
        EXPECT_EQ(button->size(), QSize(85, 76));
        EXPECT_EQ(button->toolTip(), QStringLiteral("Load this photo and mask combination."));
    }
    // Only a.jpg has a brush file (empty, so no flags); the brush file
    // itself gets no button.
    EXPECT_EQ(button_reads, std::vector<QString>{file_path(QStringLiteral("a.brush"))});
    EXPECT_FALSE(strip_button(1)->ai_mask_flag);

    // A rebuild replaces the buttons; the old ones go with the event loop.
    QPointer<widget_thumbnail> old_button = strip_button(0);
    rebuild();
    EXPECT_EQ(strip_paths(), expected);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(old_button.isNull());

    w.le_photo->setText(file_path(QStringLiteral(".secret.jpg")));
    rebuild();
    EXPECT_EQ(strip_paths(), expected);

    w.le_photo->setText(QString());
    rebuild();
    EXPECT_TRUE(strip_paths().empty());
    EXPECT_TRUE(w.file_set_photos.empty());
}

// After a rebuild the current photo's button is brought into view once the
// 1 ms timer has fired, with 50 pixels of margin; a path that no button holds
// leaves the scroll position alone.
TEST_F(thumbnail_strip, current_button_is_scrolled_into_view)
{
    MainWindow& w = *window;
    for (int i = 0; i < 30; ++i) {
        touch(file_path(QStringLiteral("shot_%1.jpg").arg(i, 2, 10, QLatin1Char('0'))));
    }
    w.photo_folder = folder.path() + QLatin1Char('/');
    QScrollArea& area = *w.thumbnail_area;
    area.setGeometry(0, 0, 400, 100);
    w.resize(600, 300);
    w.show();
    QScrollBar& bar = *area.horizontalScrollBar();

    const QString current = file_path(QStringLiteral("shot_20.jpg"));
    w.le_photo->setText(current);
    rebuild();
    EXPECT_EQ(bar.value(), 0) << "not before the timer";
    widget_thumbnail* button = strip_button(20);
    ASSERT_EQ(button->photo_path, current);
    const QDeadlineTimer deadline(5000);
    while (bar.value() == 0 && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    ASSERT_GT(bar.value(), 0);
    // The button's right edge and 50 more pixels end at the viewport's right
    // edge: the least scroll that shows it with the margin.
    const QRect shown(button->mapTo(area.viewport(), QPoint(0, 0)), button->size());
    EXPECT_EQ(shown.right() + 1 + 50, area.viewport()->width());

    const int position = bar.value();
    w.le_photo->setText(file_path(QStringLiteral("elsewhere/shot_01.jpg")));
    w.scroll_to_current_thumbnail();
    EXPECT_EQ(bar.value(), position);
    w.hide();
}

// One key for a photo and its brush file, whatever the folder is called: a
// brush file fills the entry that every photo of its name shows, and in a
// folder with a dot in its name each file keeps a key of its own.
TEST_F(thumbnail_strip, photos_and_brush_files_share_keys_by_file_name)
{
    MainWindow& w = *window;
    const QByteArray wide = png_bytes(olv_test::gradient_image(60, 40));
    const QByteArray tall = png_bytes(olv_test::gradient_image(20, 50));

    write_brush(file_path(QStringLiteral("img.brush")), text_of(sv_brush_file::to_packet(settings_with(true, false, wide))));
    w.load_thumbnails(file_path(QStringLiteral("img.jpg")));
    for (const char* photo : {"img.jpg", "img.png"}) {
        SCOPED_TRACE(photo);
        EXPECT_EQ(cache_entry(sv_brush_file::key_for(file_path(QString::fromLatin1(photo)))), "60x40");
        widget_thumbnail button(file_path(QString::fromLatin1(photo)), file_path(QString::fromLatin1(photo)), nullptr);
        EXPECT_TRUE(button.ai_mask_flag);
    }

    const QString dotted = make_folder(QStringLiteral("v1.2"));
    write_brush(dotted + QStringLiteral("/IMG.brush"), text_of(sv_brush_file::to_packet(settings_with(true, true, tall))));
    write_brush(dotted + QStringLiteral("/other.brush"), text_of(sv_brush_file::to_packet(settings_with(false, false, wide))));
    w.load_thumbnails(dotted + QStringLiteral("/IMG"));
    EXPECT_EQ(cache_entry(dotted + QStringLiteral("/IMG")), "20x50");
    EXPECT_EQ(cache_entry(dotted + QStringLiteral("/other")), "60x40");
    EXPECT_EQ(cache_entry(file_path(QStringLiteral("v1"))), "absent");
    // The folder read left the flags for the button; without them the
    // button reads the file itself.
    EXPECT_TRUE(button_reads.empty());
    for (const bool cached : {true, false}) {
        SCOPED_TRACE(cached ? "flags cached" : "flags read");
        if (!cached) {
            sv_brush_flag_cache::clear();
        }
        widget_thumbnail button(dotted + QStringLiteral("/IMG"), dotted + QStringLiteral("/IMG"), nullptr);
        EXPECT_TRUE(button.ai_mask_flag);
        EXPECT_TRUE(button.ai_shadow_flag);
        EXPECT_EQ(button_reads, cached ? std::vector<QString>{} : std::vector<QString>{dotted + QStringLiteral("/IMG.brush")});
    }
}

// A button reads the AI flags (uint8 values 7 and 8) once from its photo's
// brush file: from a file of the writer, from a packet whose thumbnail bytes
// spell "656E64" in hexadecimal, and none from a missing file, a short list
// or a file without a packet.
TEST_F(thumbnail_strip, button_reads_the_ai_flags_of_its_brush_file)
{
    const QString written = file_path(QStringLiteral("written.png"));
    save_brush_for(written, true, false);

    // "end" inside the thumbnail's PNG: its hexadecimal text holds 656E64
    // before the packet's own end.
    QImage with_text = olv_test::gradient_image(30, 20);
    with_text.setText(QStringLiteral("Comment"), QStringLiteral("the end"));
    const QByteArray marker_png = png_bytes(with_text);
    ASSERT_TRUE(marker_png.toHex().toUpper().contains("656E64"));
    const QByteArray marker_text = text_of(sv_brush_file::to_packet(settings_with(true, false, marker_png)));
    ASSERT_LT(marker_text.indexOf("656E64"), marker_text.size() - 6);
    write_brush(file_path(QStringLiteral("marker.brush")), marker_text);

    olv::packet short_list = sv_brush_file::to_packet(settings_with(true, true, {}));
    short_list.uint8_values.resize(8);
    write_brush(file_path(QStringLiteral("short.brush")), text_of(short_list));
    write_brush(file_path(QStringLiteral("untagged.brush")), QByteArray());

    const struct
    {
        const char* photo;
        bool reads;
        bool ai_mask;
        bool ai_shadow;
    } rows[] = {
        {"written.png", true, true, false},
        {"marker.tif", true, true, false},
        {"short.jpg", true, false, false},
        {"untagged.jpg", true, false, false},
        {"alone.jpg", false, false, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.photo);
        button_reads.clear();
        const QString photo = file_path(QString::fromLatin1(row.photo));
        widget_thumbnail button(photo, photo, nullptr);
        EXPECT_EQ(button.photo_path, photo);
        EXPECT_EQ(button_reads.size(), row.reads ? 1u : 0u);
        EXPECT_EQ(button.ai_mask_flag, row.ai_mask);
        EXPECT_EQ(button.ai_shadow_flag, row.ai_shadow);
    }

    // The folder read keeps that packet's thumbnail too.
    window->load_thumbnails(file_path(QStringLiteral("marker.tif")));
    EXPECT_EQ(cache_entry(file_path(QStringLiteral("marker"))), "30x20");
    const QSize written_size = sv_brush_file::thumbnail_size(window->subject_rect);
    EXPECT_EQ(cache_entry(file_path(QStringLiteral("written"))),
        std::to_string(written_size.width()) + "x" + std::to_string(written_size.height()));
}

// A click saves the current photo's brush file, runs the automatic save
// unless it is set to run only when loading, and loads the button's photo
// with its brush file, timed as "clicked thumbnail".
TEST_F(thumbnail_strip, click_saves_the_current_brush_and_loads_the_photo)
{
    MainWindow& w = *window;
    const QString first = file_path(QStringLiteral("first.png"));
    const QString second = file_path(QStringLiteral("second.png"));
    write_photo(first);
    write_photo(second);
    save_brush_for(second, true, true);
    // Outputs go elsewhere, so the strip keeps its two photos.
    w.save_folder = make_folder(QStringLiteral("out")) + QLatin1Char('/');
    set_check(&MainWindow::cb_auto_save, true);

    for (const bool only_when_loading : {false, true}) {
        SCOPED_TRACE(only_when_loading ? "auto save only when loading" : "auto save on click");
        w.settings.setValue(QStringLiteral("auto_save_only_when_loading"), only_when_loading);
        QFile::remove(sv_brush_file::path_for(first));
        // Without the load's own automatic save.
        testing::internal::CaptureStdout();
        w.load_photo(first, true, true, true, false);
        testing::internal::GetCapturedStdout();
        ASSERT_EQ(w.le_photo->text(), first);
        ASSERT_EQ(strip_paths(), (std::vector<QString>{first, second}));
        w.brush_markings_changed = true;
        // Ready AI results: the automatic save asks the ML service nothing.
        w.ai_mask_ready = true;
        w.ai_shadow_ready = true;

        widget_thumbnail* button = strip_button(1);
        EXPECT_TRUE(button->ai_mask_flag);
        testing::internal::CaptureStdout();
        button->click();
        const std::string report = testing::internal::GetCapturedStdout();

        EXPECT_NE(report.find("clicked thumbnail"), std::string::npos) << report;
        EXPECT_TRUE(sarvelle_test::has_step(report, "save_brush")) << report;
        const std::size_t saved = report.find("void MainWindow::auto_save()");
        const std::size_t loaded = report.find("void MainWindow::load_photo(");
        ASSERT_NE(loaded, std::string::npos) << report;
        if (only_when_loading) {
            EXPECT_EQ(saved, std::string::npos) << report;
        } else {
            EXPECT_LT(saved, loaded) << report;
        }
        EXPECT_TRUE(QFileInfo(sv_brush_file::path_for(first)).isFile()) << "the current photo's brush file is written";
        EXPECT_EQ(w.le_photo->text(), second);
        EXPECT_EQ(w.photo_file.path, second);
        EXPECT_EQ(strip_paths(), (std::vector<QString>{first, second}));
    }
}

// The flags of damaged "Description" tags written with ExifTool: one marker
// only, the markers in the wrong order, a letter that is no hexadecimal
// digit, an odd length and a packet whose uint8 list does not fit leave both
// flags false; the same text undamaged gives its flags.
TEST_F(thumbnail_strip, damaged_descriptions_give_no_flags)
{
    const QByteArray whole = text_of(sv_brush_file::to_packet(settings_with(true, true, {})));
    const int end = whole.size() - 6;
    ASSERT_EQ(whole.mid(end), "656E64");
    QByteArray not_hex = whole;
    not_hex[20] = 'Z';
    const struct
    {
        const char* name;
        QByteArray text;
        bool flags;
    } rows[] = {
        {"whole", whole, true},
        {"whole, lower case", whole.toLower(), true},
        {"start marker only", whole.left(end), false},
        {"end marker only", whole.mid(4), false},
        {"markers in the wrong order", "656E64" + whole.mid(4, end - 4) + "0142", false},
        {"not a digit", not_hex, false},
        {"odd length", whole.left(end) + "0656E64", false},
        {"list longer than the text", "0142" "1209" "0101" "656E64", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const QString photo = file_path(QStringLiteral("damaged.jpg"));
        write_brush(sv_brush_file::path_for(photo), row.text);
        button_reads.clear();
        widget_thumbnail button(photo, photo, nullptr);
        EXPECT_EQ(button_reads.size(), 1u) << "a file written again is read again";
        EXPECT_EQ(button.ai_mask_flag, row.flags);
        EXPECT_EQ(button.ai_shadow_flag, row.flags);
    }
}

// A rebuild of the strip takes the flags of unchanged brush files from the
// flag cache without asking ExifTool; a brush file written again is read
// again and shows its new flags. The folder read fills the cache as well.
TEST_F(thumbnail_strip, rebuilds_read_only_changed_brush_files)
{
    MainWindow& w = *window;
    const QString p1 = file_path(QStringLiteral("p1.jpg"));
    const QString p2 = file_path(QStringLiteral("p2.jpg"));
    const QString p3 = file_path(QStringLiteral("p3.jpg"));
    for (const QString& photo : {p1, p2, p3}) {
        touch(photo);
    }
    const QString b1 = sv_brush_file::path_for(p1);
    const QString b2 = sv_brush_file::path_for(p2);
    write_brush(b1, text_of(sv_brush_file::to_packet(settings_with(true, false, {}))));
    write_brush(b2, text_of(sv_brush_file::to_packet(settings_with(false, false, {}))));
    w.photo_folder = folder.path() + QLatin1Char('/');
    w.le_photo->setText(p1);
    const auto flags = [this] {
        std::string text;
        for (int i = 0; i < window->thumbnail_layout->count(); ++i) {
            const widget_thumbnail* button = strip_button(i);
            text += std::string(button->ai_mask_flag ? "M" : "-") + (button->ai_shadow_flag ? "S" : "-") + " ";
        }
        return text;
    };

    rebuild();
    EXPECT_EQ(button_reads, (std::vector<QString>{b1, b2}));
    EXPECT_EQ(flags(), "M- -- -- ");
    button_reads.clear();
    rebuild();
    EXPECT_TRUE(button_reads.empty());
    EXPECT_EQ(flags(), "M- -- -- ");

    write_brush(b2, text_of(sv_brush_file::to_packet(settings_with(true, true, {}))));
    rebuild();
    EXPECT_EQ(button_reads, std::vector<QString>{b2});
    EXPECT_EQ(flags(), "M- MS -- ");

    // A new brush file is read when it appears.
    const QString b3 = sv_brush_file::path_for(p3);
    write_brush(b3, text_of(sv_brush_file::to_packet(settings_with(false, true, {}))));
    button_reads.clear();
    rebuild();
    EXPECT_EQ(button_reads, std::vector<QString>{b3});
    EXPECT_EQ(flags(), "M- MS -S ");

    // After the folder read the buttons ask nothing.
    sv_brush_flag_cache::clear();
    folder_reads.clear();
    button_reads.clear();
    w.load_thumbnails(p1);
    EXPECT_EQ(folder_reads, (std::vector<QString>{b1, b2, b3}));
    rebuild();
    EXPECT_TRUE(button_reads.empty());
    EXPECT_EQ(flags(), "M- MS -S ");
}

} // namespace
