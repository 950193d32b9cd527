// Writing a photo's brush file through the real ExifTool: its name, the form
// of its image, its "Description" tag, the writes that are left out and the
// callers that write it. Every file is read back with the exiftool program,
// an independent PNG header reader and QImage.

#include "support/workflow_fixture.h"
#include "workflow/sv_brush_file.h"
#include "workflow/sv_hex_text.h"

#include "../../support/modal_dialog.h"
#include "../../support/test_image_files.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileOpenEvent>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>

#include <chrono>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using sarvelle_test::make_mask;
using sarvelle_test::mask_image;
using sarvelle_test::workflow_fixture;

// The "Description" tag as the exiftool program prints it.
QString description_of(const QString& path)
{
    const QString program = QStandardPaths::findExecutable(QStringLiteral("exiftool"));
    if (program.isEmpty()) {
        return QStringLiteral("<no exiftool program>");
    }
    QProcess process;
    process.start(program, {QStringLiteral("-s3"), QStringLiteral("-Description"), path});
    if (!process.waitForFinished(30000)) {
        return QStringLiteral("<exiftool did not finish>");
    }
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

QByteArray bytes_of_file(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The file's identity and content: a write that replaced or touched it
// changes one of them.
struct file_snapshot
{
    QByteArray bytes;
    ino_t inode = 0;
    qint64 modified_ns = 0;

    static file_snapshot of(const QString& path)
    {
        file_snapshot s;
        s.bytes = bytes_of_file(path);
        struct stat st;
        if (::stat(QFile::encodeName(path).constData(), &st) == 0) {
            s.inode = st.st_ino;
            s.modified_ns = static_cast<qint64>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
        }
        return s;
    }
    bool operator==(const file_snapshot& o) const
    {
        return bytes == o.bytes && inode == o.inode && modified_ns == o.modified_ns;
    }
};

// The PNG file's header, read by the independent reader: w x h, 8 bits per
// channel, the colour type (0 grey, 2 RGB).
void expect_png(const QString& path, unsigned w, unsigned h, int colour_type)
{
    const olv_test::png_header header = olv_test::read_png_header(path);
    ASSERT_TRUE(header.valid) << path.toStdString();
    EXPECT_EQ(header.width, w);
    EXPECT_EQ(header.height, h);
    EXPECT_EQ(header.bit_depth, 8);
    EXPECT_EQ(header.colour_type, colour_type);
}

int byte_at(const mask_image& mask, QPoint p)
{
    return mask.data[static_cast<std::size_t>(p.y()) * static_cast<std::size_t>(mask.width) + p.x()];
}

// The names in the folder, hidden ones included.
QStringList folder_entries(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

class brush_file_writing : public workflow_fixture
{
protected:
    brush_file_writing() { olv::image_freeimage::init(); }

    // A photo of w x h in memory whose path field names name in the test's
    // folder; markings of 127 with a black square, marked as changed.
    QString set_photo(const QString& name, int w = 40, int h = 30)
    {
        MainWindow& win = *window;
        load_photo(w, h);
        set_markings(127);
        win.image_mask_brush = make_mask(w, h, [](int x, int y) {
            return static_cast<unsigned char>(x >= 5 && x < 15 && y >= 5 && y < 15 ? 0 : 127);
        });
        // No AI results: a uniform AI mask and no AI shadow.
        win.image_mask_ai = make_mask(w, h, [](int, int) { return static_cast<unsigned char>(0); });
        win.image_ai_shadow = mask_image();
        const QString photo = file_path(name);
        win.le_photo->setText(photo);
        win.brush_markings_changed = true;
        return photo;
    }

    std::string save(bool settings_only = false, const QString& path = QString(), bool packed = true)
    {
        testing::internal::CaptureStdout();
        window->save_brush(settings_only, path, packed);
        return testing::internal::GetCapturedStdout();
    }

    // The text make_brush_settings gives now (the subject box is kept
    // invalid in these tests, so no thumbnail pass runs in between).
    QByteArray settings_text()
    {
        return QByteArray::fromStdString(sv_brush_file::hex_text(window->make_brush_settings(true)));
    }
};

TEST_F(brush_file_writing, markings_only_file_with_its_settings)
{
    const QString photo = set_photo(QStringLiteral("img_01.jpg"));
    const std::string report = save();
    const QString brush = file_path(QStringLiteral("img_01.brush"));
    ASSERT_TRUE(QFileInfo::exists(brush));
    EXPECT_NE(report.find("\t<- save_brush\n"), std::string::npos) << report;
    for (const char* step : {"save_brush pre saving", "save_brush image saving", "save_brush exiftool::write_tags"}) {
        EXPECT_TRUE(sarvelle_test::has_step(report, step)) << step;
    }

    expect_png(brush, 40, 30, 0);
    const QImage image(brush);
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(qGray(image.pixel(7, 7)), 0);
    EXPECT_EQ(qGray(image.pixel(30, 20)), 127);

    const QString text = description_of(brush);
    EXPECT_TRUE(text.startsWith(QLatin1String("0142"))) << text.toStdString();
    EXPECT_TRUE(text.endsWith(QLatin1String("656E64")));
    EXPECT_EQ(text.toLatin1(), settings_text());
    // Nothing but the brush file is left in the folder.
    EXPECT_EQ(folder_entries(file_path(QString())), QStringList{QStringLiteral("img_01.brush")});
    // The record holds what the file holds now.
    EXPECT_EQ(window->last_brush_save.path, brush);
    EXPECT_EQ(window->last_brush_save.text, text.toLatin1());
}

TEST_F(brush_file_writing, form_follows_the_ai_channels)
{
    struct row
    {
        const char* name;
        bool varied_mask;
        int shadow; // -1 none, 0 uniform, 1 varied
        bool packed_asked;
        bool packed_expected;
    };
    const row rows[] = {
        {"uniform mask, no shadow, asked", false, -1, true, false},
        {"uniform mask, uniform shadow, asked", false, 0, true, false},
        {"varied mask, not asked", true, -1, false, false},
        {"varied mask, no shadow, asked", true, -1, true, true},
        {"uniform mask, varied shadow, asked", false, 1, true, true},
    };
    MainWindow& w = *window;
    int n = 0;
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        set_photo(QStringLiteral("form%1.png").arg(n));
        const QString brush = file_path(QStringLiteral("form%1.brush").arg(n++));
        w.image_mask_ai = r.varied_mask ? make_mask(40, 30, [](int x, int) { return static_cast<unsigned char>(x * 6); })
                                        : make_mask(40, 30, [](int, int) { return static_cast<unsigned char>(200); });
        if (r.shadow < 0) {
            w.image_ai_shadow = mask_image();
        } else {
            w.image_ai_shadow = make_mask(40, 30, [&r](int, int y) {
                return static_cast<unsigned char>(r.shadow == 1 ? 50 + y : 90);
            });
        }
        save(false, QString(), r.packed_asked);

        // FreeImage writes the opaque packed image as RGB.
        expect_png(brush, 40, 30, r.packed_expected ? 2 : 0);
        const QImage image = QImage(brush).convertToFormat(QImage::Format_ARGB32);
        ASSERT_FALSE(image.isNull());
        for (const QPoint p : {QPoint(7, 7), QPoint(30, 20), QPoint(39, 0)}) {
            const QRgb pixel = image.pixel(p);
            const int marking = p.x() < 15 && p.y() < 15 && p.x() >= 5 && p.y() >= 5 ? 0 : 127;
            EXPECT_EQ(qRed(pixel), marking);
            if (!r.packed_expected) {
                EXPECT_EQ(qGreen(pixel), marking);
                continue;
            }
            EXPECT_EQ(qGreen(pixel), byte_at(w.image_mask_ai, p));
            EXPECT_EQ(qBlue(pixel), r.shadow < 0 ? 0 : byte_at(w.image_ai_shadow, p));
        }
        EXPECT_TRUE(description_of(brush).startsWith(QLatin1String("0142")));
    }
}

TEST_F(brush_file_writing, unchanged_settings_and_markings_write_nothing)
{
    MainWindow& w = *window;
    set_photo(QStringLiteral("same.tif"));
    const QString brush = file_path(QStringLiteral("same.brush"));
    save();
    ASSERT_TRUE(QFileInfo::exists(brush));
    const QImage pixels = QImage(brush).convertToFormat(QImage::Format_ARGB32);
    const file_snapshot before = file_snapshot::of(brush);

    // As after reading the file back: markings unchanged, the same text.
    w.brush_markings_changed = false;
    w.last_brush_save.path = brush;
    w.last_brush_save.text = settings_text();
    save();
    EXPECT_TRUE(file_snapshot::of(brush) == before);

    // The same text for another path does not count.
    w.last_brush_save.path = file_path(QStringLiteral("other.brush"));
    save();
    EXPECT_FALSE(file_snapshot::of(brush) == before);
    w.last_brush_save.path = brush;

    // Only a fader moved (and marked, as a person's move is): the tag alone
    // is written, the pixels stay.
    w.fader_mask_blur->set_value(300.0f, false);
    w.controls_changed = true;
    const QByteArray moved = settings_text();
    ASSERT_NE(moved, w.last_brush_save.text);
    save();
    EXPECT_EQ(description_of(brush).toLatin1(), moved);
    EXPECT_EQ(QImage(brush).convertToFormat(QImage::Format_ARGB32), pixels);
    EXPECT_EQ(folder_entries(file_path(QString())), QStringList{QStringLiteral("same.brush")});

    // Settings only: the image is kept even with changed markings.
    w.image_mask_brush = make_mask(40, 30, [](int, int) { return static_cast<unsigned char>(255); });
    w.brush_markings_changed = true;
    w.fader_mask_blur->set_value(400.0f, false);
    save(true);
    EXPECT_EQ(QImage(brush).convertToFormat(QImage::Format_ARGB32), pixels);
    EXPECT_EQ(description_of(brush).toLatin1(), settings_text());

    // Blocked: nothing at all, whatever changed.
    w.brush_save_blocked = true;
    w.fader_mask_blur->set_value(500.0f, false);
    const file_snapshot blocked = file_snapshot::of(brush);
    save();
    EXPECT_TRUE(file_snapshot::of(brush) == blocked);
    w.brush_save_blocked = false;
}

TEST_F(brush_file_writing, a_packed_file_gets_new_markings_and_a_new_packet)
{
    // The photo's packed brush file as an earlier write left it: markings in
    // red, the AI mask in green, an old packet in its tag; the window holds
    // what was read from it, then the markings change (a single save and
    // photo stepping call the writer this way).
    MainWindow& w = *window;
    set_photo(QStringLiteral("packed.png"));
    const QString brush = file_path(QStringLiteral("packed.brush"));
    w.image_mask_ai = make_mask(40, 30, [](int x, int y) { return static_cast<unsigned char>(x * 5 + y); });
    QImage old_file(40, 30, QImage::Format_RGB32);
    for (int y = 0; y < 30; ++y) {
        for (int x = 0; x < 40; ++x) {
            old_file.setPixel(x, y, qRgb(127, byte_at(w.image_mask_ai, QPoint(x, y)), 0));
        }
    }
    ASSERT_TRUE(old_file.save(brush, "PNG"));
    ASSERT_TRUE(olv_test::run_exiftool(
        {QStringLiteral("-Description=0142AB656E64"), QStringLiteral("-overwrite_original"), brush}));
    w.last_brush_save.path = brush;
    w.last_brush_save.text = "0142AB656E64";

    w.fader_hole_remover->set_value(20.0f, false);
    save();
    const QImage image = QImage(brush).convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(image.size(), QSize(40, 30));
    EXPECT_EQ(qRed(image.pixel(7, 7)), 0);
    EXPECT_EQ(qRed(image.pixel(30, 20)), 127);
    for (const QPoint p : {QPoint(0, 0), QPoint(7, 7), QPoint(39, 29)}) {
        EXPECT_EQ(qGreen(image.pixel(p)), byte_at(w.image_mask_ai, p));
    }
    EXPECT_EQ(description_of(brush).toLatin1(), settings_text());
    EXPECT_NE(description_of(brush), QStringLiteral("0142AB656E64"));
}

TEST_F(brush_file_writing, without_a_markings_image)
{
    MainWindow& w = *window;
    set_photo(QStringLiteral("blank.png"));
    const QString brush = file_path(QStringLiteral("blank.brush"));
    w.image_mask_brush = mask_image();

    // Nothing changed: no file.
    w.brush_markings_changed = false;
    save();
    EXPECT_FALSE(QFileInfo::exists(brush));

    // Changed: 100 x 100 grey of 127.
    w.brush_markings_changed = true;
    save();
    expect_png(brush, 100, 100, 0);
    const QImage image = QImage(brush).convertToFormat(QImage::Format_Grayscale8);
    ASSERT_EQ(image.size(), QSize(100, 100));
    for (int y = 0; y < 100; ++y) {
        const uchar* row = image.constScanLine(y);
        ASSERT_EQ(std::count(row, row + 100, static_cast<uchar>(127)), 100) << "row " << y;
    }
}

TEST_F(brush_file_writing, names)
{
    MainWindow& w = *window;
    ASSERT_TRUE(QDir(file_path(QString())).mkpath(QStringLiteral("v1.2")));
    // A "folder" that is a regular file: no write can succeed there, also for
    // root.
    ASSERT_TRUE(olv_test::write_qimage(olv_test::solid_image(2, 2, 0xFF000000u), file_path("plain.png")));
    struct row
    {
        const char* photo;
        const char* brush; // empty: no file at all
    };
    const row rows[] = {
        {"shot.final.tif", "shot.final.brush"},
        {"v1.2/IMG", "v1.2/IMG.brush"},
        {"noext", "noext.brush"},
        {"v1.2", ""},  // a folder
        {"v1.2/", ""}, // a folder path
        {"plain.png/p.jpg", ""},
    };
    // Only the write under the regular file fails, and its folder is no
    // folder: there is no brush file to tell about.
    olv_test::box_recorder boxes;
    for (const row& r : rows) {
        SCOPED_TRACE(r.photo);
        const QStringList before = folder_entries(file_path(QString())) + folder_entries(file_path("v1.2"));
        set_photo(QString::fromLatin1(r.photo));
        save();
        const QStringList after = folder_entries(file_path(QString())) + folder_entries(file_path("v1.2"));
        if (*r.brush == '\0') {
            EXPECT_EQ(after, before);
            continue;
        }
        const QString brush = file_path(QString::fromLatin1(r.brush));
        EXPECT_TRUE(QFileInfo(brush).isFile());
        EXPECT_EQ(after.size(), before.size() + 1);
    }
    EXPECT_FALSE(QFileInfo::exists(file_path(QStringLiteral("v1.brush"))));
    EXPECT_TRUE(boxes.titles.isEmpty()) << boxes.titles.join('\n').toStdString();

    // An empty path field: nothing, also with a name given.
    set_photo(QStringLiteral("x.png"));
    w.le_photo->clear();
    const QStringList before = folder_entries(file_path(QString()));
    save(false, file_path(QStringLiteral("given.brush")), false);
    EXPECT_EQ(folder_entries(file_path(QString())), before);

    // A given name replaces the derived one.
    set_photo(QStringLiteral("x.png"));
    save(false, file_path(QStringLiteral("given.brush")), false);
    EXPECT_TRUE(QFileInfo::exists(file_path(QStringLiteral("given.brush"))));
    EXPECT_FALSE(QFileInfo::exists(file_path(QStringLiteral("x.brush"))));
}

TEST_F(brush_file_writing, unwritable_folder_keeps_the_old_file)
{
    if (::geteuid() == 0) {
        GTEST_SKIP() << "root writes into read-only folders";
    }
    const QString photo = set_photo(QStringLiteral("locked/p.png"));
    ASSERT_TRUE(QDir(file_path(QString())).mkpath(QStringLiteral("locked")));
    save();
    const QString brush = file_path(QStringLiteral("locked/p.brush"));
    ASSERT_TRUE(QFileInfo::exists(brush));
    const file_snapshot before = file_snapshot::of(brush);
    ASSERT_TRUE(QFile::setPermissions(file_path(QStringLiteral("locked")),
        QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    window->image_mask_brush = make_mask(40, 30, [](int, int) { return static_cast<unsigned char>(255); });
    window->brush_markings_changed = true;
    save();
    window->fader_mask_blur->set_value(700.0f, false);
    window->brush_markings_changed = false;
    save();
    QFile::setPermissions(file_path(QStringLiteral("locked")),
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    EXPECT_TRUE(file_snapshot::of(brush) == before);
    EXPECT_EQ(folder_entries(file_path(QStringLiteral("locked"))), QStringList{QStringLiteral("p.brush")});
}

TEST_F(brush_file_writing, opening_another_photo_writes_the_current_brush_file)
{
    MainWindow& w = *window;
    const QString first = file_path(QStringLiteral("first.png"));
    const QString second = file_path(QStringLiteral("second.png"));
    ASSERT_TRUE(olv_test::write_qimage(olv_test::gradient_image(30, 20), first));
    ASSERT_TRUE(olv_test::write_qimage(olv_test::gradient_image(16, 12), second));
    load_photo_file(first);
    ASSERT_EQ(w.photo_file.path, first);
    w.image_mask_brush = make_mask(30, 20, [](int x, int) { return static_cast<unsigned char>(x < 10 ? 255 : 127); });
    w.brush_markings_changed = true;

    testing::internal::CaptureStdout();
    QCoreApplication::postEvent(&w, new QFileOpenEvent(second));
    QCoreApplication::processEvents();
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(w.photo_file.path, second);

    const QString brush = file_path(QStringLiteral("first.brush"));
    const QImage image = QImage(brush).convertToFormat(QImage::Format_Grayscale8);
    ASSERT_EQ(image.size(), QSize(30, 20));
    EXPECT_EQ(image.pixelColor(3, 3).red(), 255);
    EXPECT_EQ(image.pixelColor(20, 3).red(), 127);
    EXPECT_TRUE(description_of(brush).startsWith(QLatin1String("0142")));
}

} // namespace
