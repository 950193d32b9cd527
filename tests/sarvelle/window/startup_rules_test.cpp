// The start rules of the window: remote mode, the files given on the command
// line, the first geometry, and the icon buttons of the cells.

#include "window/sv_make_button.h"
#include "window/sv_startup_rules.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <memory>

// Remote mode depends on the element at index 1 alone, matched whole and case-sensitively: the
// switch at index 2 or with a trailing space does not count, while extra arguments after it do no
// harm. Lists of one or no elements must give false.
TEST(startup_rules, remote_mode_only_for_the_exact_second_argument)
{
    struct row
    {
        QStringList arguments;
        bool remote;
    };
    const row rows[] = {
        {{"sv", "--enable-remote"}, true},
        {{"sv", "--enable-remote", "photo.png"}, true},
        {{"sv", "--ENABLE-REMOTE"}, false},
        {{"sv"}, false},
        {{}, false},
        {{"sv", "x", "--enable-remote"}, false},
        {{"sv", "--enable-remote "}, false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.arguments.join(' ').toStdString());
        EXPECT_EQ(sv_remote_mode_requested(r.arguments), r.remote);
    }
}

// Two files are assigned by path order, not by argument order: c then b gives photo b and mask c,
// and a third file is ignored. If either of the first two arguments is not an existing file, both
// results stay empty.
TEST(startup_rules, command_line_files)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString a = folder.path() + "/a.png";
    const QString b = folder.path() + "/b.png";
    const QString c = folder.path() + "/c.png";
    // Each file holds a single byte, so the expected results cannot depend on the image being
    // decodable.
    for (const QString& path : {a, b, c}) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("x");
    }
    const QString missing = folder.path() + "/missing.png";
    const QString sub = folder.path() + "/sub";
    // The folder has to exist, so that its rows test a path that is present but not a file.
    ASSERT_TRUE(QDir(folder.path()).mkdir("sub"));

    struct row
    {
        const char* name;
        QStringList arguments;
        QString photo;
        QString mask;
    };
    const row rows[] = {
        {"one file", {"sv", a}, a, {}},
        {"b then a", {"sv", b, a}, a, b},
        {"a then b", {"sv", a, b}, a, b},
        {"three files: the first two count", {"sv", c, b, a}, b, c},
        {"one existing and one missing", {"sv", a, missing}, {}, {}},
        {"missing first", {"sv", missing, a}, {}, {}},
        {"one missing file", {"sv", missing}, {}, {}},
        {"a folder", {"sv", sub}, {}, {}},
        {"a folder and a file", {"sv", sub, a}, {}, {}},
        {"the remote switch alone", {"sv", "--enable-remote"}, {}, {}},
        {"the remote switch and a file", {"sv", "--enable-remote", a}, {}, {}},
        {"no argument", {"sv"}, {}, {}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const sv_start_files files = sv_command_line_files(r.arguments);
        EXPECT_EQ(files.photo, r.photo);
        EXPECT_EQ(files.mask, r.mask);
    }
}

// The size is the area less 20 in width and 60 in height, capped at 1280 x 880, then raised to at
// least 1130 x 400. For 1280 x 400 that gives 1260 x 340, raised to 1260 x 400.
TEST(startup_rules, first_geometry)
{
    struct row
    {
        QRect available;
        QSize size;
        // True in the rows whose area is narrower than the minimum width: 1129 moves the window,
        // 1130 does not.
        bool moved;
    };
    const row rows[] = {
        // 1004 x 708 from the area, then at least the minimum width.
        {QRect(0, 0, 1024, 768), QSize(1130, 708), true},
        {QRect(0, 25, 1920, 1055), QSize(1280, 880), false},
        {QRect(0, 0, 1920, 1080), QSize(1280, 880), false},
        {QRect(0, 0, 1129, 900), QSize(1130, 840), true},
        {QRect(0, 0, 1130, 900), QSize(1130, 840), false},
        {QRect(0, 0, 1280, 400), QSize(1260, 400), false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.available.width() << " x " << r.available.height());
        const sv_window_geometry geometry = sv_initial_geometry(r.available);
        EXPECT_EQ(geometry.size, r.size);
        EXPECT_EQ(geometry.minimum, QSize(1130, 400));
        EXPECT_EQ(geometry.move_to_corner, r.moved);
    }
}

TEST(startup_rules, icon_buttons_are_small_and_unparented)
{
    // The button comes back without a parent, so the caller owns it; with a parent, this pointer
    // and the parent would both delete it.
    const std::unique_ptr<olv::button_dark> plain(make_button_with_icon(QString()));
    EXPECT_EQ(plain->parent(), nullptr);
    // Equal minimum and maximum sizes keep a layout from stretching or shrinking the button.
    EXPECT_EQ(plain->minimumSize(), QSize(23, 22));
    EXPECT_EQ(plain->maximumSize(), QSize(23, 22));
}
