// Opening outside files only when they are regular files, without blocking
// on a FIFO.

#include "../../support/fifo_guard.h"

#include "olv/core/regular_file.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

TEST(regular_file, only_regular_files_open)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString plain = dir.filePath(QStringLiteral("plain.txt"));
    {
        // The inner block destroys the QFile, which closes it and writes out its buffer before the
        // file is opened again below.
        QFile out(plain);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write("abc\n");
    }
    const QString link = dir.filePath(QStringLiteral("link.txt"));
    ASSERT_TRUE(QFile::link(plain, link));
    const olv_test::fifo_guard fifo(dir.filePath(QStringLiteral("pipe.cube")));
    ASSERT_TRUE(fifo.made());

    struct row
    {
        const char* name;
        QString path;
        bool regular;
    };
    const row rows[] = {
        {"regular file", plain, true},
        {"link to a regular file", link, true},
        {"missing", dir.filePath(QStringLiteral("missing")), false},
        {"folder", dir.path(), false},
        {"FIFO", fifo.path(), false},
        {"character device", QStringLiteral("/dev/zero"), false},
        {"empty path", QString(), false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(olv::is_regular_file(r.path), r.regular);
        // A new QFile for each row, so that isOpen() below tells of this row's attempt alone.
        QFile file;
        bool opened = false;
        // Opening a FIFO for reading normally blocks until a writer appears, so the call runs
        // inside this helper and a hang becomes a failed assertion. The result comes out through
        // the captured variable.
        ASSERT_TRUE(olv_test::returns_without_a_writer(fifo, [&] { opened = olv::open_regular_file(r.path, file); }));
        EXPECT_EQ(opened, r.regular);
        EXPECT_EQ(file.isOpen(), r.regular);
        if (r.regular && r.path == plain) {
            // Reads block as usual once open.
            EXPECT_EQ(file.readAll(), QByteArray("abc\n"));
        }
    }
}

} // namespace
