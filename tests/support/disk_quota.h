#pragma once
// A user's disk quota for tests, on a machine whose kernel keeps none: the
// stand-in library of disk_quota_stand_in.c, preloaded into a child process
// that runs the calling test again (and into every program that child
// starts, the tag writer's perl included). The test binary itself never
// loads it. In the child, set_disk_quota gives a folder its budget; from
// then on a write that would take the folder's files past it fails with
// EDQUOT ("Disk quota exceeded"), whichever process writes, or, for a quota
// learned at write-back, its fsync or close does.
//
//   if (!olv_test::under_disk_quota()) {
//       olv_test::run_this_test_under_disk_quota();   // the parent's part
//       return;
//   }
//   ... the test, with olv_test::set_disk_quota(folder, bytes) ...
//
// Header-only ("../../support/disk_quota.h").

#include "sanitizer_build.h"
#include "test_child.h"
#include "test_paths.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace olv_test {

// The variable naming the stand-in's control file (disk_quota_stand_in.c).
constexpr const char* disk_quota_variable = "OLV_DISK_QUOTA_FILE";

inline QString disk_quota_library()
{
    return build_path(QStringLiteral("tests/libolv_disk_quota_stand_in.so"));
}

// Whether this process runs with the stand-in preloaded (the child).
inline bool under_disk_quota()
{
    return qEnvironmentVariableIsSet(disk_quota_variable);
}

// The bytes of the regular files directly in folder, as the stand-in counts
// them.
inline qint64 bytes_in_folder(const QString& folder)
{
    qint64 total = 0;
    const QFileInfoList files =
        QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks);
    for (const QFileInfo& file : files) {
        total += file.size();
    }
    return total;
}

// When a write past the quota fails.
enum class quota_refused
{
    // The write itself, as on a local file system.
    at_write,
    // Only the write-back of the page cache (fsync, the close of a file
    // written), as on NFS before version 4.2 and FUSE, where every write and
    // posix_fallocate (which writes the blocks itself there) succeed.
    at_write_back,
};

// In the child: from now on the files directly in folder may take bytes in
// all (the bytes they take now included); a write past them fails with
// EDQUOT, or with ENOSPC ("No space left on device") where full_disk is set,
// as on a full file system. False outside such a child or when the control
// file cannot be written.
inline bool set_disk_quota(const QString& folder, qint64 bytes, quota_refused when = quota_refused::at_write,
    bool full_disk = false)
{
    if (!under_disk_quota()) {
        return false;
    }
    QFile control(qEnvironmentVariable(disk_quota_variable));
    if (!control.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        return false;
    }
    const QByteArray line = QByteArray::number(bytes) + ' ' +
                            (when == quota_refused::at_write_back ? QByteArray("write-back ") : QByteArray()) +
                            (full_disk ? QByteArray("full ") : QByteArray()) +
                            QFile::encodeName(QDir(folder).absolutePath()) + '\n';
    return control.write(line) == line.size() && control.flush();
}

// The parent's part: runs the current test again in a child process with
// the stand-in preloaded and expects it to pass.
inline void run_this_test_under_disk_quota()
{
    const QString library = disk_quota_library();
    ASSERT_TRUE(QFileInfo(library).isFile()) << "the stand-in is not built: " << library.toStdString();
    QTemporaryDir control;
    ASSERT_TRUE(control.isValid());

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    const QString preloaded = environment.value(QStringLiteral("LD_PRELOAD"));
    environment.insert(
        QStringLiteral("LD_PRELOAD"), preloaded.isEmpty() ? library : library + QLatin1Char(':') + preloaded);
    environment.insert(QString::fromLatin1(disk_quota_variable), control.filePath(QStringLiteral("quota")));
    if (address_sanitizer_build()) {
        // The sanitizer's runtime then comes after the stand-in, which
        // passes every call on to it.
        const QString options = environment.value(QStringLiteral("ASAN_OPTIONS"));
        environment.insert(QStringLiteral("ASAN_OPTIONS"),
            (options.isEmpty() ? QString() : options + QLatin1Char(':')) +
                QStringLiteral("verify_asan_link_order=0"));
    }
    const test_child_result child = run_test_child(current_test_filter(), environment);
    EXPECT_TRUE(child.passed()) << "under the disk quota:\n" << child.output.toStdString();
}

} // namespace olv_test
