// The one writer of every file: a staged hidden file renamed over the target.

#include "workflow/sv_atomic_write.h"

#include "support/window_fixture.h"
#include "workflow/support/saved_files.h"

#include "../../support/fifo_guard.h"
#include "../../support/file_size_cap.h"
#include "../../support/message_recorder.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QDateTime>
#include <QTemporaryDir>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

using sarvelle_test::entries;
using sarvelle_test::read_bytes;
using sarvelle_test::write_bytes;

// Runs sv_atomic_write and sv_copy_file_into on real files in a temporary folder. Google Test
// builds a new fixture for each test, so each one starts with an empty folder that no earlier
// write has touched, which the sweep test depends on. The tests hand the writer small lambdas as
// its pixel and metadata steps, then compare the target's bytes and the folder's whole listing. As
// the listing includes hidden names, a staged file left behind shows up as an extra entry.
class atomic_write : public ::testing::Test
{
protected:
    // Also takes nested names such as "real/out.png"; nothing is created, so a test makes the
    // folders it needs itself.
    QString path(const QString& name) const { return QDir(dir.path()).filePath(name); }
    // Deletes the folder with its contents when the fixture is destroyed, so tests need no
    // clean-up of their own.
    QTemporaryDir dir;
};

TEST_F(atomic_write, stages_under_a_hidden_name_with_the_ending_and_renames_into_place)
{
    const QString target = path(QStringLiteral("X_sv.png"));
    QString staged_seen;
    QStringList during;
    // The folder is listed before write_bytes runs, so the list shows what the writer had made by
    // the time it called the step.
    const bool ok = sv_atomic_write(target, [&](const QString& staged) {
        staged_seen = staged;
        during = entries(dir.path());
        return write_bytes(staged, "pixels");
    });
    ASSERT_TRUE(ok);
    // A rename cannot cross file systems, so the staged file has to lie in the target's own
    // folder.
    EXPECT_EQ(QFileInfo(staged_seen).absolutePath(), QFileInfo(target).absolutePath());
    // For X_sv.png a fitting name is .X_sv.png.tmp-001a2b3.png: a dot, the target's full name,
    // seven lower-case base-36 digits, then the target's ending again.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\.X_sv\\.png\\.tmp-[0-9a-z]{7}\\.png$"))
                    .match(QFileInfo(staged_seen).fileName())
                    .hasMatch())
        << staged_seen.toStdString();
    // The sweep knows it for the program's own (had the write been killed).
    EXPECT_TRUE(sv_is_staged_name(QFileInfo(staged_seen).fileName())) << staged_seen.toStdString();
    // Exactly one entry: the staged file already exists when the step is called, and the target
    // does not yet.
    EXPECT_EQ(during, QStringList{QFileInfo(staged_seen).fileName()});
    EXPECT_EQ(read_bytes(target), QByteArray("pixels"));
    EXPECT_EQ(entries(dir.path()), QStringList{QStringLiteral("X_sv.png")});
}

TEST_F(atomic_write, replaces_an_existing_file_keeping_its_permissions)
{
    const QString target = path(QStringLiteral("out.tif"));
    ASSERT_TRUE(write_bytes(target, "old"));
    // With the common umask 022 a new file would get 0644, so finding 0640 afterwards shows that
    // the mode came from the replaced file.
    ASSERT_EQ(::chmod(QFile::encodeName(target).constData(), 0640), 0);
    ASSERT_TRUE(sv_atomic_write(target, [](const QString& staged) { return write_bytes(staged, "new"); }));
    EXPECT_EQ(read_bytes(target), QByteArray("new"));
    struct stat st;
    ASSERT_EQ(::stat(QFile::encodeName(target).constData(), &st), 0);
    // The mask drops the file type bits of st_mode and keeps the permission, setuid, setgid and
    // sticky bits.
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
        // Decides whether a failed metadata step fails the whole write or is only reported.
        sv_metadata_failure policy;
    };
    // Each row lets one step fail and the other succeed, so the failure can only come from the
    // step it names.
    const row rows[] = {
        {"pixel write failing half-way", false, true, sv_metadata_failure::logged},
        {"metadata failing, aborting", true, false, sv_metadata_failure::aborts},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        // Two rows times two starting states give four writes, all to the same target name.
        for (const bool existed : {true, false}) {
            SCOPED_TRACE(existed ? "over an existing file" : "no file before");
            const QString target = path(QStringLiteral("photo_sv.jpg"));
            // The round over an existing file leaves "the old file" behind, so it has to go before
            // the round that starts without one. On the first round there is nothing to remove and
            // the result is ignored.
            QFile::remove(target);
            if (existed) {
                ASSERT_TRUE(write_bytes(target, "the old file"));
            }
            // The pixel step writes its bytes before returning pixels_ok, since && evaluates
            // write_bytes first. The failing row thus leaves a partly filled staged file for the
            // writer to remove.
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
                // With no file before, a failed write must not leave an empty or partial target
                // either.
                EXPECT_TRUE(entries(dir.path()).isEmpty()) << entries(dir.path()).join(' ').toStdString();
            }
        }
    }
}

// A step's code (the pixel writer, the tag writer) leaves errno as its last
// call set it: only an error a write into the file fails with is given as
// the reason, never a stray one, whichever step failed.
TEST_F(atomic_write, the_reason_of_a_failed_step)
{
    struct row
    {
        // The errno value the failing step leaves behind; 0 stands for a step that fails without
        // any system error.
        int error;
        const char* reason; // null: no reason given
    };
    // Seven values, each tried in both steps, make 14 writes. Only the last three are errors that
    // get reported. The texts are parts of the system's English messages, so "too large" matches
    // "File too large".
    const row rows[] = {
        {0, nullptr},
        {ENOENT, nullptr},
        {EINVAL, nullptr},
        {EAGAIN, nullptr},
        {ENOSPC, "No space left on device"},
        {EFBIG, "too large"},
        {EACCES, "Permission denied"},
    };
    for (const row& r : rows) {
        for (const bool in_metadata : {false, true}) {
            SCOPED_TRACE(r.error);
            SCOPED_TRACE(in_metadata ? "the metadata step, aborting" : "the pixel step");
            const QString target = path(QStringLiteral("r.png"));
            // Sets errno as its last action before returning, so nothing else in the step can
            // overwrite the value under test.
            const sv_write_step failing = [&](const QString&) {
                errno = r.error;
                return false;
            };
            // When the metadata step is the one to fail, the pixels must be written successfully
            // first, or the write would end before reaching it.
            const sv_write_step pixels = [&](const QString& staged) {
                return in_metadata ? write_bytes(staged, "pixels") : failing(staged);
            };
            // In the pixel round a default-constructed step is passed, meaning no metadata step.
            // The aborting policy matters in the other round, where a merely logged failure would
            // let the write succeed.
            EXPECT_FALSE(sv_atomic_write(target, pixels, in_metadata ? failing : sv_write_step(),
                sv_metadata_failure::aborts));
            // The call takes no argument and so speaks of the latest write; read it before
            // starting another one.
            const QString reason = sv_atomic_write_failure();
            if (r.reason == nullptr) {
                EXPECT_TRUE(reason.isEmpty()) << reason.toStdString();
            } else {
                EXPECT_TRUE(reason.contains(QLatin1String(r.reason))) << reason.toStdString();
            }
            EXPECT_TRUE(entries(dir.path()).isEmpty()) << entries(dir.path()).join(' ').toStdString();
        }
    }
}

TEST_F(atomic_write, a_logged_metadata_failure_still_saves_the_file)
{
    // Has to exist before the write, so that the message logged during it is recorded.
    olv_test::message_recorder messages;
    const QString target = path(QStringLiteral("a.png"));
    // No policy is passed, so this also pins the default: a metadata failure is logged and the
    // write still returns true.
    ASSERT_TRUE(sv_atomic_write(
        target, [](const QString& staged) { return write_bytes(staged, "pixels"); },
        [](const QString& staged) {
            write_bytes(staged + QStringLiteral("_original"), "backup");
            return false;
        }));
    EXPECT_EQ(read_bytes(target), QByteArray("pixels"));
    // The "_original" backup has to disappear after a successful save too, not just after an
    // aborted one.
    EXPECT_EQ(entries(dir.path()), QStringList{QStringLiteral("a.png")});
    // Exactly one message: a failure must be neither silent nor reported twice.
    EXPECT_EQ(messages.count(QStringLiteral("could not be written")), 1);
}

TEST_F(atomic_write, targets_that_cannot_be_written)
{
    // A folder in the target's place: the rename fails and the folder stays.
    const QString folder_target = path(QStringLiteral("busy.png"));
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("busy.png")));
    // With a file inside, the folder could not be cleared away by a plain rmdir either.
    ASSERT_TRUE(write_bytes(QDir(folder_target).filePath(QStringLiteral("inside")), "x"));
    EXPECT_FALSE(sv_atomic_write(folder_target, [](const QString& staged) { return write_bytes(staged, "p"); }));
    EXPECT_TRUE(QFileInfo(folder_target).isDir());
    // The pixel step succeeded here, so a staged file existed and had to be removed after the
    // failed rename.
    EXPECT_EQ(entries(dir.path()), QStringList{QStringLiteral("busy.png")});

    // A folder path that runs through a regular file fails for every user.
    ASSERT_TRUE(write_bytes(path(QStringLiteral("plain")), "file"));
    // Counts the step's calls. The step returns true, so a false result can only come from the
    // writer itself.
    int calls = 0;
    EXPECT_FALSE(sv_atomic_write(path(QStringLiteral("plain/out.png")), [&](const QString&) {
        ++calls;
        return true;
    }));
    // No file can be staged below a regular file, so the write must fail before any pixel work is
    // done.
    EXPECT_EQ(calls, 0);
    // An empty target is refused, although the step reports success.
    EXPECT_FALSE(sv_atomic_write(QString(), [](const QString&) { return true; }));
}

TEST_F(atomic_write, a_symbolic_link_is_replaced_through_the_link)
{
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("real")));
    const QString real = path(QStringLiteral("real/out.png"));
    ASSERT_TRUE(write_bytes(real, "old"));
    const QString link = path(QStringLiteral("link.png"));
    // QFile::link takes the existing file first and the name of the new link second.
    ASSERT_TRUE(QFile::link(real, link));
    ASSERT_TRUE(sv_atomic_write(link, [](const QString& staged) { return write_bytes(staged, "new"); }));
    // Renaming over the link's own path would turn it into a regular file and leave the real file
    // with its old bytes.
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_EQ(read_bytes(real), QByteArray("new"));
    // Nothing but the real file may remain in the folder the link leads to.
    EXPECT_EQ(entries(path(QStringLiteral("real"))), QStringList{QStringLiteral("out.png")});
}

TEST_F(atomic_write, an_image_save_with_its_metadata)
{
    sarvelle_test::photo_image image = sarvelle_test::make_photo(24, 16);
    image.exif_tags[QStringLiteral("Artist")] = QStringLiteral("Ann Example");
    // ExifTool's -n form of this value is 6, so the 1 expected below cannot be the input tag
    // passed through unchanged.
    image.exif_tags[QStringLiteral("Orientation")] = QStringLiteral("Rotate 90 CW");
    const QString target = path(QStringLiteral("X_sv.png"));
    ASSERT_TRUE(sv_atomic_save(image, target, QString(), 0, olv::save_libraries::fpng, true, true, false));
    EXPECT_EQ(entries(dir.path()), QStringList{QStringLiteral("X_sv.png")});
    QProcess exiftool;
    // -s prints tag names instead of descriptions and -n prints raw numbers, which gives the
    // "Orientation : 1" form the patterns look for.
    exiftool.start(QStringLiteral("exiftool"), {QStringLiteral("-s"), QStringLiteral("-n"),
                                                   QStringLiteral("-Orientation"), QStringLiteral("-Artist"), target});
    // Also false when exiftool cannot be started, so the test needs it on the PATH. The limit is
    // 60000 ms, one minute.
    ASSERT_TRUE(exiftool.waitForFinished(60000));
    const QString tags = QString::fromUtf8(exiftool.readAllStandardOutput());
    // 1 is the EXIF value for an upright image, which viewers show without turning it.
    EXPECT_TRUE(tags.contains(QRegularExpression(QStringLiteral("Orientation\\s*: 1")))) << tags.toStdString();
    EXPECT_TRUE(tags.contains(QRegularExpression(QStringLiteral("Artist\\s*: Ann Example")))) << tags.toStdString();
}

// The copy step reads only regular files and at most the size they had.
TEST_F(atomic_write, the_copy_step_copies_regular_files_only)
{
    // 64 << 20 is 67108864 bytes, far above the 200000 copied below. It is declared first so that
    // it holds for the whole test, including the endless sources.
    const olv_test::file_size_cap cap(64 << 20);
    const QString staged = path(QStringLiteral("staged"));

    const QString plain = path(QStringLiteral("plain.brush"));
    QByteArray bytes(200000, '\0');
    // 31 is odd, so the low byte runs through all 256 values before repeating: 0, 31, 62 and so
    // on, with i = 9 giving 279 - 256 = 23. Lost or shifted blocks are likelier to show than in a
    // constant fill.
    for (int i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<char>(i * 31);
    }
    ASSERT_TRUE(write_bytes(plain, bytes));
    // The staged file does not exist yet at this point, so the copy has to create it.
    ASSERT_TRUE(sv_copy_file_into(plain, staged));
    EXPECT_EQ(read_bytes(staged), bytes);

    // A FIFO without a writer: no wait for one.
    const olv_test::fifo_guard fifo(path(QStringLiteral("fifo.brush")));
    ASSERT_TRUE(fifo.made());
    // Starts as true, so the false expected below proves that the call ran and refused the source.
    bool copied = true;
    // A plain blocking open of a FIFO for reading waits until some process opens it for writing,
    // which nobody does here.
    EXPECT_TRUE(olv_test::returns_without_a_writer(fifo, [&] { copied = sv_copy_file_into(fifo.path(), staged); }));
    EXPECT_FALSE(copied);

    // A device that never ends, directly and through a link; a folder.
    const QString link = path(QStringLiteral("zero.brush"));
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), link));
    for (const QString& source : {QStringLiteral("/dev/zero"), link, dir.path()}) {
        SCOPED_TRACE(source.toStdString());
        // Emptied for each source, as earlier copies may have left bytes in it; a size of 0
        // afterwards then shows that nothing was written.
        ASSERT_TRUE(write_bytes(staged, QByteArray()));
        EXPECT_FALSE(sv_copy_file_into(source, staged));
        EXPECT_EQ(QFileInfo(staged).size(), 0);
    }
}

// Checks names alone, without any files, so it needs no fixture.
TEST(staged_names, only_the_staged_name_pattern_is_taken)
{
    struct row
    {
        const char* name;
        bool staged;
    };
    // The digits are read in base 36 and must fit 32 bits: 1z141z3 is 4294967295, the largest such
    // number, and 1z141z4 is one more and refused. The ending after the digits must repeat the
    // target's, with "_original" allowed behind it. In .a.tmp-b.jpg.tmp-000009x.jpg the last
    // ".tmp-" is the one that counts.
    const row rows[] = {
        // The names the writers make: seven digits, zeros in front.
        {".X_sv.png.tmp-001a2b3.png", true},
        {".X_sv.png.tmp-0000000.png", true},
        {".X_sv.png.tmp-1z141z3.png", true}, // the largest 32-bit number
        {".X_sv.png.tmp-001a2b3.png_original", true},
        {".X_sv.tif.tmp-00000k1.tif", true},
        {".X_sv.jpg.tmp-00000k1.jpg", true},
        {".X_sv.bmp.tmp-00000k1.bmp", true},
        {".photo.jpg.brush.tmp-00000k1.brush", true},
        {".photo.jpg.brush.tmp-00000k1.brush_original", true},
        {".a.tmp-b.jpg.tmp-000009x.jpg", true},
        // Earlier versions' names without the zeros: seven digits, and six
        // that mix digits and letters.
        {".X_sv.png.tmp-1a2b3c4.png", true},
        {".X_sv.png.tmp-1a2b3c.png", true},
        {".X_sv.png.tmp-zz9zzz.png", true},
        {".X_sv.png.tmp-1a2b3c.png_original", true},
        {".p.brush.tmp-k1m2n3.brush", true},
        // Look-alikes: targets the program never writes.
        {".notes.tmp-00000k1", false}, // a target without an extension
        {".notes.tmp-2024", false},
        {".profile.tmp-old", false},
        {".x.txt.tmp-000000a.txt", false},
        {".x.txt.tmp-000000a.txt_original", false},
        {".X_sv.jpeg.tmp-00000k1.jpeg", false},
        {".X_sv.PNG.tmp-00000k1.PNG", false},
        {".tif.tmp-00000k1.tif", false},
        // Look-alikes: random parts the writers never make.
        {".holiday.jpg.tmp-final.jpg", false},
        {".a.png.tmp-zz.png", false},
        {".a.png.tmp-photos.png", false}, // six letters
        {".a.png.tmp-202401.png", false}, // six digits
        {".a.png.tmp-01a2b3.png", false}, // six with a leading zero
        {".X_sv.png.tmp-k1.png", false},
        {".X_sv.png.tmp-1a2b.png", false},
        {".X_sv.png.tmp-0.png", false},
        {".X_sv.png.tmp-holiday.png", false}, // seven letters: above 32 bits
        {".p.brush.tmp-zzzzzzz.brush", false}, // above 32 bits
        {".X_sv.png.tmp-1z141z4.png", false}, // above 32 bits
        {".X_sv.png.tmp-12345678.png", false},
        {".X_sv.png.tmp-01.png", false},
        {".X_sv.png.tmp-.png", false},
        {".X_sv.png.tmp-001A2B3.png", false},
        {".X_sv.png.tmp-001a2b3.jpg", false},
        {".X_sv.png.tmp-001a2b3", false},
        {"X_sv.png.tmp-001a2b3.png", false},
        {"..tmp-001a2b3", false},
        {".X_sv.png.tmp-001a2b3.png.bak", false},
        {".X_sv.png.saving-001a2b3.png", false},
        {".hidden.png", false},
    };
    for (const row& r : rows) {
        EXPECT_EQ(sv_is_staged_name(QString::fromLatin1(r.name)), r.staged) << r.name;
    }
}

// The first write into a folder removes the staged files of writes that
// were killed, once they are more than a day old; nothing else, not even a
// user's hidden file whose name looks alike.
TEST_F(atomic_write, the_first_write_into_a_folder_sweeps_old_staged_files)
{
    // Two days and one hour lie well on either side of the one-day limit, so a slow test run
    // cannot change which files count as old.
    const QDateTime two_days_ago = QDateTime::currentDateTime().addDays(-2);
    const QDateTime an_hour_ago = QDateTime::currentDateTime().addSecs(-3600);
    struct row
    {
        const char* name;
        // Picks the modification time the file is given: two days ago if true, one hour ago if
        // false.
        bool old;
        bool removed;
    };
    // All rows share one folder, so every name must be unique. The pair 00000zz and 00000zy shows
    // the age rule: both fit the pattern, but only the old one goes.
    const row rows[] = {
        {".X_sv.png.tmp-001a2b3.png", true, true},
        {".X_sv.png.tmp-001a2b3.png_original", true, true},
        {".p.brush.tmp-00000zz.brush", true, true},
        {".p.brush.tmp-00000zy.brush", false, false}, // a write that may still run
        {".X_sv.png.tmp-001A2B3.png", true, false},
        {".X_sv.png.tmp-001a2b3.jpg", true, false},
        {".X_sv.tif.tmp-00000k1.tif", true, true},
        {".X_sv.jpg.tmp-00000k1.jpg", true, true},
        {".X_sv.bmp.tmp-00000k1.bmp", true, true},
        {".X_sv.jpg.tmp-00000k2.jpg", false, false},
        // Left by an earlier version.
        {".X_sv.png.tmp-1a2b3c.png", true, true},
        {".X_sv.png.tmp-1a2b3c4.png", true, true},
        // A user's hidden files that look alike.
        {".holiday.jpg.tmp-final.jpg", true, false},
        {".a.png.tmp-zz.png", true, false},
        {".a.png.tmp-photos.png", true, false},
        {".notes.tmp-2024", true, false},
        {".profile.tmp-old", true, false},
        {".x.txt.tmp-000000a.txt", true, false},
        {".x.txt.tmp-000000a.txt_original", true, false},
        {".p.brush.tmp-1z141z4.brush", true, false}, // above 32 bits
        {".X_sv.png.saving-001a2b3.png", true, false},
        {"X_sv.png.tmp-001a2b3.png", true, false},
        {".notes", true, false},
        {"photo.jpg", true, false},
    };
    for (const row& r : rows) {
        const QString file = path(QString::fromLatin1(r.name));
        ASSERT_TRUE(write_bytes(file, "x"));
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        // Set after the bytes are written, because writing would move the time back to now.
        // setFileTime needs an open file, and ReadWrite opens it without truncating.
        ASSERT_TRUE(f.setFileTime(r.old ? two_days_ago : an_hour_ago, QFileDevice::FileModificationTime));
    }
    // An old link and an old folder with staged names stay.
    const QString target = path(QStringLiteral("photo.jpg"));
    // photo.jpg was created by the last row, so the link does not dangle. Its name fits the
    // pattern, so only its being a link can save it from the sweep.
    ASSERT_TRUE(QFile::link(target, path(QStringLiteral(".l.png.tmp-0000005.png"))));
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral(".d.png.tmp-0000006.png")));
    const QByteArray link_name = QFile::encodeName(path(QStringLiteral(".l.png.tmp-0000005.png")));
    // utimensat takes the access time first and the modification time second.
    const timespec old_times[2] = {{two_days_ago.toSecsSinceEpoch(), 0}, {two_days_ago.toSecsSinceEpoch(), 0}};
    // Without AT_SYMLINK_NOFOLLOW the call would change the time of photo.jpg and leave the link
    // itself looking new.
    ASSERT_EQ(::utimensat(AT_FDCWD, link_name.constData(), old_times, AT_SYMLINK_NOFOLLOW), 0);
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path(QStringLiteral(".d.png.tmp-0000006.png"))).constData(),
                  old_times, 0),
        0);

    // All files must be in place and aged by now, as the sweep comes with this first write into
    // the folder.
    ASSERT_TRUE(sv_atomic_write(path(QStringLiteral("out.png")), [](const QString& staged) {
        return write_bytes(staged, "new");
    }));
    // The new file, the link and the folder are not in rows, so they are listed by hand.
    QStringList expected{QStringLiteral("out.png"), QStringLiteral(".l.png.tmp-0000005.png"),
        QStringLiteral(".d.png.tmp-0000006.png")};
    for (const row& r : rows) {
        if (!r.removed) {
            expected << QString::fromLatin1(r.name);
        }
    }
    // QStringList compares position by position, so the names have to be in the sorted order that
    // entries returns.
    expected.sort();
    EXPECT_EQ(entries(dir.path()), expected);
}

} // namespace
