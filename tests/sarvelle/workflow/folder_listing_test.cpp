// Folder listings and the neighbour a step goes to.

#include "window/sv_mainwindow.h"
#include "workflow/sv_folder_listing.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include "../../support/message_recorder.h"

#include <fcntl.h>
#include <set>
#include <unistd.h>

namespace {

// The fatal assertion needs a void function and leaves only this helper: the calling test goes on
// after a failed open, with the failure recorded. The file is closed when `file` goes out of
// scope, so it is complete on disk by the time the caller lists the folder.
void write_file(const QString& path, const QByteArray& bytes = QByteArray("x"))
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(bytes);
}

} // namespace

// The count and both ends are pinned, so adding, dropping or moving a pattern at either end has to
// be matched here.
TEST(folder_listing, supported_filters_are_the_image_patterns)
{
    const QStringList& filters = supported_image_filters();
    EXPECT_EQ(filters.size(), 48);
    EXPECT_EQ(filters.front(), "*.png");
    EXPECT_EQ(filters.back(), "*.xpm");
    for (const char* pattern : {"*.jpg", "*.tif", "*.bmp", "*.tga", "*.webp"}) {
        EXPECT_TRUE(filters.contains(pattern)) << pattern;
    }
    EXPECT_FALSE(filters.contains("*.brush"));
    EXPECT_FALSE(filters.contains("*.cr2")) << "no camera-raw pattern";
}

TEST(folder_listing, lists_images_in_qstring_order_without_links_dot_files_or_brush_files)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString root = folder.path() + "/";
    // Content does not matter to a listing: only names and kinds do.
    for (const char* name : {"a.png", "B.png", "c.JPG", "d.jpeg", "e.Tif", "f.BMP", "g.tga", "notes.txt", "h.brush",
             "H.BRUSH", ".hidden.png", "._copied.jpg", "noext", "z.png.tmp"}) {
        write_file(root + name);
    }
    // A folder with an image name, and below it a link to a real image: both names match a
    // pattern, so only the kind of entry can keep them out of the list.
    ASSERT_TRUE(QDir(root).mkdir("folder.png"));
    ASSERT_EQ(::symlink((root + "a.png").toLocal8Bit().constData(), (root + "link.png").toLocal8Bit().constData()), 0);

    // QString compares code units, so "B.png" (0x42) comes before "a.png" (0x61); a
    // case-insensitive or locale sort would swap them. Extensions keep the case they have on disk.
    const QStringList expected{root + "B.png", root + "a.png", root + "c.JPG", root + "d.jpeg", root + "e.Tif",
        root + "f.BMP", root + "g.tga"};
    EXPECT_EQ(sv_list_images(root, true), expected);
    EXPECT_EQ(sv_list_images(folder.path(), false), expected) << "the same without the trailing slash";

    // The filter is compared as a whole: QDir::Hidden is not among the flags, which is what keeps
    // names with a leading dot out of a QDir listing.
    QDir dir(root);
    setup_qdir_filters(dir);
    EXPECT_EQ(dir.filter(), QDir::Files | QDir::NoSymLinks | QDir::NoDotAndDotDot);
    EXPECT_EQ(dir.sorting(), QDir::Name);
}

// A name whose bytes are not UTF-8 decodes lossily and could never be opened:
// it is left out, with one warning for the folder that is not repeated while
// the count stays; a name that really holds U+FFFD is kept, and so is a
// non-image file with a bad name out of the count.
TEST(folder_listing, names_that_are_not_utf8_are_left_out_with_one_warning)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QByteArray root = QFile::encodeName(folder.path()) + "/";
    // 0xFF and 0xFE never occur in UTF-8, and 0xC3 needs a continuation byte where "(" stands. EF
    // BF BD is the valid encoding of U+FFFD, so "d" looks like a failed decode but is a name that
    // can be opened.
    for (const QByteArray& name : {QByteArray("a.png"), QByteArray("b\xff\xfe.png"), QByteArray("c\xc3(.jpg"),
             QByteArray("d\xef\xbf\xbd.png"), QByteArray("e.png"), QByteArray("f\xff.txt")}) {
        // The files are made with the system call on raw bytes, because a QString path could not
        // carry these names to the drive unchanged.
        const int fd = ::open((root + name).constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        ASSERT_GE(fd, 0) << name.constData();
        ASSERT_EQ(::write(fd, "x", 1), 1);
        ::close(fd);
    }
    // QTemporaryDir cannot remove what it cannot name.
    struct raw_cleanup
    {
        // Declared after `folder`, so it is destroyed first and the badly named files are gone
        // before QTemporaryDir removes the folder. A name the test has already unlinked just makes
        // that call fail, which is ignored.
        QByteArray root;
        ~raw_cleanup()
        {
            for (const char* name : {"b\xff\xfe.png", "c\xc3(.jpg", "f\xff.txt"}) {
                ::unlink((root + name).constData());
            }
        }
    } cleanup{root};
    const QString dir = folder.path() + "/";
    const QStringList expected{dir + "a.png", dir + QString::fromUtf8("d\xef\xbf\xbd.png"), dir + "e.png"};

    // The recorder has to exist before the first listing of this folder, since the warning is not
    // given again for an unchanged count.
    olv_test::message_recorder recorder;
    EXPECT_EQ(sv_list_images(dir, true), expected);
    EXPECT_EQ(recorder.count("left out: their names are not valid UTF-8"), 1) << recorder.all().join('\n').toStdString();
    EXPECT_TRUE(recorder.contains(QStringLiteral("2 file(s) in \"%1\"").arg(dir)));
    EXPECT_TRUE(recorder.contains("(first: \"b\\xFF\\xFE.png\")")) << recorder.all().join('\n').toStdString();
    // What a folder run counts besides the listing: the image names alone,
    // as the drive spells them.
    EXPECT_EQ(sv_unnamable_images(dir), (QList<QByteArray>{"b\xff\xfe.png", "c\xc3(.jpg"}));
    EXPECT_EQ(sv_list_images(dir, false), expected);
    EXPECT_EQ(recorder.count("left out"), 1) << "no second warning while the count stays";

    // Removing one bad name takes the count from 2 to 1, and a changed count warns again. The
    // recorder keeps the earlier message, hence a total of 2 below.
    ASSERT_EQ(::unlink((root + "c\xc3(.jpg").constData()), 0);
    EXPECT_EQ(sv_list_images(dir, true), expected);
    EXPECT_EQ(recorder.count("left out"), 2);
    EXPECT_TRUE(recorder.contains(QStringLiteral("1 file(s) in \"%1\"").arg(dir)));
}

// A name as the drive spells it, each byte shown: valid UTF-8 as it is, the
// rest (cut or overlong sequences, surrogates, stray continuation bytes,
// control characters) as \xNN, a backslash doubled so that the text reads
// back one way only.
TEST(folder_listing, escaped_names_show_every_byte)
{
    // A broken sequence is escaped byte by byte: E2 82 lacks its third byte and shows as \xE2\x82.
    // The name that literally holds \xE9 comes out with two backslashes, so it cannot be mistaken
    // for the first row, where a single byte E9 was escaped.
    const struct
    {
        QByteArray raw;
        QString shown;
    } rows[] = {
        {"caf\xe9.jpg", "caf\\xE9.jpg"},
        {"caf\xc3\xa9.jpg", QString::fromUtf8("caf\xc3\xa9.jpg")},
        {"\xf0\x9f\x93\xb7 \xff.png", QString::fromUtf8("\xf0\x9f\x93\xb7 \\xFF.png")},
        {"cut\xe2\x82.png", "cut\\xE2\\x82.png"},
        {"overlong\xc0\xaf.png", "overlong\\xC0\\xAF.png"},
        {"surrogate\xed\xa0\x80.png", "surrogate\\xED\\xA0\\x80.png"},
        {"stray\x80.png", "stray\\x80.png"},
        {"line\nbreak\x7f.png", "line\\x0Abreak\\x7F.png"},
        {"back\\xE9.png", "back\\\\xE9.png"},
        {"d\xef\xbf\xbd.png", QString::fromUtf8("d\xef\xbf\xbd.png")},
    };
    for (const auto& row : rows) {
        // A failure also prints the raw bytes in hex, since the name itself may not be printable.
        EXPECT_EQ(sv_escaped_name(row.raw).toStdString(), row.shown.toStdString()) << row.raw.toHex().constData();
    }
}

TEST(folder_listing, brush_entries_are_dropped_whatever_their_case)
{
    // The paths need not exist, as only their text matters here. Just the last suffix counts:
    // "brush" has none and "d.brush.png" ends in png, so both stay.
    QFileInfoList entries{QFileInfo("/p/a.png"), QFileInfo("/p/a.brush"), QFileInfo("/p/b.BRUSH"),
        QFileInfo("/p/c.Brush"), QFileInfo("/p/brush"), QFileInfo("/p/d.brush.png")};
    // The list is filtered in place, and the entries that remain keep their order.
    MainWindow::filter_out_brush(entries);
    QStringList paths;
    for (const QFileInfo& entry : entries) {
        paths.append(entry.filePath());
    }
    EXPECT_EQ(paths, (QStringList{"/p/a.png", "/p/brush", "/p/d.brush.png"}));
}

TEST(folder_listing, missing_and_empty_folders_list_nothing)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    EXPECT_TRUE(sv_list_images(folder.path(), true).isEmpty());
    EXPECT_TRUE(sv_list_images(folder.path() + "/gone", true).isEmpty());
    // QDir takes an empty path as the current directory, so the empty name needs an answer of its
    // own.
    EXPECT_TRUE(sv_list_images(QString(), true).isEmpty()) << "an empty folder name is not the working folder";
}

TEST(folder_listing, hidden_tail)
{
    struct row {
        const char* path;
        int from;
        bool hidden;
    };
    // `from` is an index into the path, and a part counts as hidden when its slash stands at or
    // after it with a dot following. In "/.p/a.png" the slash at 3 is followed by "a", so the
    // result is false; from 0 the "/." of the folder is seen and it is true. A negative index is
    // accepted as well.
    const row rows[] = {
        {"/p/.a.png", 2, true},
        {"/p/a.png", 2, false},
        {"/p.x/a.png", 4, false},
        {"/.p/a.png", 3, false},
        {"/.p/a.png", 0, true},
        {"/p/a/.b.png", 2, true},
        {"/p/a.png", -3, false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.path);
        EXPECT_EQ(sv_is_hidden_tail(r.path, r.from), r.hidden);
    }
}

TEST(folder_listing, neighbours_wrap_at_both_ends)
{
    // The set sorts by code unit, giving B, a, c: this is the order that the steps follow, the
    // same as in a listing.
    const std::set<QString> three{"/p/B.png", "/p/a.png", "/p/c.png"};
    const std::set<QString> one{"/p/only.png"};
    struct row {
        const std::set<QString>* files;
        const char* current;
        bool previous;
        const char* expected;
    };
    // The current path need not be in the set; its sort position decides. "/p/raw.cr2" sorts after
    // c.png, so a step back gives c.png, and "/p/.hidden.png" sorts before B.png, so a step
    // forward gives B.png. A lone file is its own neighbour both ways.
    const row rows[] = {
        {&three, "/p/B.png", false, "/p/a.png"},
        {&three, "/p/a.png", false, "/p/c.png"},
        {&three, "/p/c.png", false, "/p/B.png"},
        {&three, "/p/B.png", true, "/p/c.png"},
        {&three, "/p/c.png", true, "/p/a.png"},
        {&one, "/p/only.png", false, "/p/only.png"},
        {&one, "/p/only.png", true, "/p/only.png"},
        {&three, "/p/", false, "/p/B.png"},
        {&three, "/p/raw.cr2", true, "/p/c.png"},
        {&three, "/p/.hidden.png", false, "/p/B.png"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.current) + (r.previous ? " backward" : " forward"));
        EXPECT_EQ(sv_step_neighbour(*r.files, r.current, r.previous), QString(r.expected));
    }
    // With no files there is nothing to wrap to, and the answer is an empty string.
    EXPECT_TRUE(sv_step_neighbour({}, "/p/a.png", false).isEmpty());
}
