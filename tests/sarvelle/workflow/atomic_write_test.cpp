// The one writer of every file: a staged hidden file renamed over the target.

#include "workflow/sv_atomic_write.h"

#include "support/window_fixture.h"
#include "workflow/support/saved_files.h"

#include "../../support/message_recorder.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <sys/stat.h>

namespace {

using sarvelle_test::entries;
using sarvelle_test::read_bytes;
using sarvelle_test::write_bytes;

class atomic_write : public ::testing::Test
{
protected:
    QString path(const QString& name) const { return QDir(dir.path()).filePath(name); }
    QTemporaryDir dir;
};

TEST_F(atomic_write, stages_under_a_hidden_name_with_the_ending_and_renames_into_place)
{
    const QString target = path(QStringLiteral("X_sv.png"));
    QString staged_seen;
    QStringList during;
    const bool ok = sv_atomic_write(target, [&](const QString& staged) {
        staged_seen = staged;
        during = entries(dir.path());
        return write_bytes(staged, "pixels");
    });
    ASSERT_TRUE(ok);
    EXPECT_EQ(QFileInfo(staged_seen).absolutePath(), QFileInfo(target).absolutePath());
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\.X_sv\\.png\\.tmp-[0-9a-z]+\\.png$"))
                    .match(QFileInfo(staged_seen).fileName())
                    .hasMatch())
        << staged_seen.toStdString();
    EXPECT_EQ(during, QStringList{QFileInfo(staged_seen).fileName()});
    EXPECT_EQ(read_bytes(target), QByteArray("pixels"));
    EXPECT_EQ(entries(dir.path()), QStringList{QStringLiteral("X_sv.png")});
}

TEST_F(atomic_write, replaces_an_existing_file_keeping_its_permissions)
{
    const QString target = path(QStringLiteral("out.tif"));
    ASSERT_TRUE(write_bytes(target, "old"));
    ASSERT_EQ(::chmod(QFile::encodeName(target).constData(), 0640), 0);
    ASSERT_TRUE(sv_atomic_write(target, [](const QString& staged) { return write_bytes(staged, "new"); }));
    EXPECT_EQ(read_bytes(target), QByteArray("new"));
    struct stat st;
    ASSERT_EQ(::stat(QFile::encodeName(target).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(entries(dir.path()), QStringList{QStringLiteral("out.tif")});
}

TEST_F(atomic_write, failed_steps_leave_the_target_as_it_was_and_no_staged_file)
{
    struct row
    {
        const char* name;
        bool pixels_ok;
        bool metadata_ok;
        sv_metadata_failure policy;
    };
    const row rows[] = {
        {"pixel write failing half-way", false, true, sv_metadata_failure::logged},
        {"metadata failing, aborting", true, false, sv_metadata_failure::aborts},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        for (const bool existed : {true, false}) {
            SCOPED_TRACE(existed ? "over an existing file" : "no file before");
            const QString target = path(QStringLiteral("photo_sv.jpg"));
            QFile::remove(target);
            if (existed) {
                ASSERT_TRUE(write_bytes(target, "the old file"));
            }
            const bool ok = sv_atomic_write(
                target,
                [&](const QString& staged) { return write_bytes(staged, "half of the n") && r.pixels_ok; },
                [&](const QString& staged) {
                    // ExifTool's backup of the staged file goes with it.
                    write_bytes(staged + QStringLiteral("_original"), "backup");
                    return r.metadata_ok;
                },
                r.policy);
            EXPECT_FALSE(ok);
            if (existed) {
                EXPECT_EQ(read_bytes(target), QByteArray("the old file"));
                EXPECT_EQ(entries(dir.path()), QStringList{QStringLiteral("photo_sv.jpg")});
            } else {
                EXPECT_TRUE(entries(dir.path()).isEmpty()) << entries(dir.path()).join(' ').toStdString();
            }
        }
    }
}

TEST_F(atomic_write, a_logged_metadata_failure_still_saves_the_file)
{
    olv_test::message_recorder messages;
    const QString target = path(QStringLiteral("a.png"));
    ASSERT_TRUE(sv_atomic_write(
        target, [](const QString& staged) { return write_bytes(staged, "pixels"); },
        [](const QString& staged) {
            write_bytes(staged + QStringLiteral("_original"), "backup");
            return false;
        }));
    EXPECT_EQ(read_bytes(target), QByteArray("pixels"));
    EXPECT_EQ(entries(dir.path()), QStringList{QStringLiteral("a.png")});
    EXPECT_EQ(messages.count(QStringLiteral("could not be written")), 1);
}

TEST_F(atomic_write, targets_that_cannot_be_written)
{
    // A folder in the target's place: the rename fails and the folder stays.
    const QString folder_target = path(QStringLiteral("busy.png"));
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("busy.png")));
    ASSERT_TRUE(write_bytes(QDir(folder_target).filePath(QStringLiteral("inside")), "x"));
    EXPECT_FALSE(sv_atomic_write(folder_target, [](const QString& staged) { return write_bytes(staged, "p"); }));
    EXPECT_TRUE(QFileInfo(folder_target).isDir());
    EXPECT_EQ(entries(dir.path()), QStringList{QStringLiteral("busy.png")});

    // A folder path that runs through a regular file fails for every user.
    ASSERT_TRUE(write_bytes(path(QStringLiteral("plain")), "file"));
    int calls = 0;
    EXPECT_FALSE(sv_atomic_write(path(QStringLiteral("plain/out.png")), [&](const QString&) {
        ++calls;
        return true;
    }));
    EXPECT_EQ(calls, 0);
    EXPECT_FALSE(sv_atomic_write(QString(), [](const QString&) { return true; }));
}

TEST_F(atomic_write, a_symbolic_link_is_replaced_through_the_link)
{
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("real")));
    const QString real = path(QStringLiteral("real/out.png"));
    ASSERT_TRUE(write_bytes(real, "old"));
    const QString link = path(QStringLiteral("link.png"));
    ASSERT_TRUE(QFile::link(real, link));
    ASSERT_TRUE(sv_atomic_write(link, [](const QString& staged) { return write_bytes(staged, "new"); }));
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_EQ(read_bytes(real), QByteArray("new"));
    EXPECT_EQ(entries(path(QStringLiteral("real"))), QStringList{QStringLiteral("out.png")});
}

TEST_F(atomic_write, an_image_save_with_its_metadata)
{
    sarvelle_test::photo_image image = sarvelle_test::make_photo(24, 16);
    image.exif_tags[QStringLiteral("Artist")] = QStringLiteral("Ann Example");
    image.exif_tags[QStringLiteral("Orientation")] = QStringLiteral("Rotate 90 CW");
    const QString target = path(QStringLiteral("X_sv.png"));
    ASSERT_TRUE(sv_atomic_save(image, target, QString(), 0, olv::save_libraries::fpng, true, true, false));
    EXPECT_EQ(entries(dir.path()), QStringList{QStringLiteral("X_sv.png")});
    QProcess exiftool;
    exiftool.start(QStringLiteral("exiftool"), {QStringLiteral("-s"), QStringLiteral("-n"),
                                                   QStringLiteral("-Orientation"), QStringLiteral("-Artist"), target});
    ASSERT_TRUE(exiftool.waitForFinished(60000));
    const QString tags = QString::fromUtf8(exiftool.readAllStandardOutput());
    EXPECT_TRUE(tags.contains(QRegularExpression(QStringLiteral("Orientation\\s*: 1")))) << tags.toStdString();
    EXPECT_TRUE(tags.contains(QRegularExpression(QStringLiteral("Artist\\s*: Ann Example")))) << tags.toStdString();
}

} // namespace
