// The brush file's name beside a photo and the key a photo shares with it.

#include "workflow/sv_brush_file.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

namespace {

TEST(brush_file_name, names_and_keys)
{
    struct row
    {
        const char* photo;
        const char* brush;
        const char* key;
    };
    const row rows[] = {
        {"/a/b/img_01.jpg", "/a/b/img_01.brush", "/a/b/img_01"},
        {"/x/shot.final.tif", "/x/shot.final.brush", "/x/shot.final"},
        {"/a/b/img_01.brush", "/a/b/img_01.brush", "/a/b/img_01"},
        // Only a "." of the file name counts: the folder's dot never names a
        // file of the parent folder.
        {"/a/v1.2/IMG", "/a/v1.2/IMG.brush", "/a/v1.2/IMG"},
        // A file name without "." keeps its folder instead of "brush" alone.
        {"IMG", "IMG.brush", "IMG"},
        {"/p/IMG", "/p/IMG.brush", "/p/IMG"},
        {"/p/IMG.", "/p/IMG.brush", "/p/IMG"},
        {"/p/.hidden", "/p/.brush", "/p/"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.photo);
        EXPECT_EQ(sv_brush_file::path_for(QString::fromUtf8(r.photo)).toStdString(), r.brush);
        EXPECT_EQ(sv_brush_file::key_for(QString::fromUtf8(r.photo)).toStdString(), r.key);
    }
}

TEST(brush_file_name, folders_have_no_brush_file)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("shoot.2024")));
    const QString folder = QDir(dir.path()).filePath(QStringLiteral("shoot.2024"));
    EXPECT_TRUE(sv_brush_file::path_for(folder).isEmpty());
    EXPECT_TRUE(sv_brush_file::path_for(folder + QLatin1Char('/')).isEmpty());
    EXPECT_TRUE(sv_brush_file::path_for(QString()).isEmpty());
    EXPECT_TRUE(sv_brush_file::path_for(QStringLiteral("/no/such/folder/")).isEmpty());
    // A photo inside that folder still has its brush file there.
    EXPECT_EQ(sv_brush_file::path_for(folder + QStringLiteral("/IMG_1.JPG")), folder + QStringLiteral("/IMG_1.brush"));
}

} // namespace

namespace {

TEST(brush_file_name, settings_packet_markers)
{
    struct row
    {
        const char* description;
        bool packet;
    };
    const row rows[] = {
        {"014201050C03000000656E64", true},
        {"xx0142aa656e64yy", true}, // lower-case digits are read too
        {"0142", false},
        {"656E640142", false}, // "end" before the start marker
        {"", false},
        {"a photo's own description", false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.description);
        EXPECT_EQ(sv_brush_file::has_settings_packet(QString::fromUtf8(r.description)), r.packet);
    }
}

} // namespace
