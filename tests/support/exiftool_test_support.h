#pragma once
// Shared pieces of the ExifTool tests: a message recorder, environment
// switches, the stand-in process fixture and process-table helpers.

#include "olv/metadata/exiftool.h"
#include "olv/metadata/exiftool_worker.h"
#include "message_recorder.h"
#include "test_paths.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMutex>
#include <QMutexLocker>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <map>
#include <optional>
#include <vector>

#include <sys/types.h>
#include <unistd.h>

namespace olv_test {

// Sets environment variables for a scope and restores the old values.
class scoped_env
{
public:
    scoped_env() = default;
    ~scoped_env()
    {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second) {
                qputenv(it->first.constData(), *it->second);
            } else {
                qunsetenv(it->first.constData());
            }
        }
    }
    scoped_env(const scoped_env&) = delete;
    scoped_env& operator=(const scoped_env&) = delete;

    void set(const char* name, const QByteArray& value)
    {
        remember(name);
        qputenv(name, value);
    }
    void unset(const char* name)
    {
        remember(name);
        qunsetenv(name);
    }

private:
    void remember(const char* name)
    {
        std::optional<QByteArray> old;
        if (qEnvironmentVariableIsSet(name)) {
            old = qgetenv(name);
        }
        saved_.emplace_back(QByteArray(name), old);
    }
    std::vector<std::pair<QByteArray, std::optional<QByteArray>>> saved_;
};

inline QByteArray read_all(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return QByteArray();
    }
    return file.readAll();
}

inline QString stand_in_script()
{
    return olv_test::source_path(QStringLiteral("tests/support/fake_exiftool.pl"));
}

// Ends any worker left by an earlier test and releases responses that went to
// deferred deletion on a thread that runs no event loop.
inline void reset_worker()
{
    olv::exiftool::shutdown(false);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Each test starts without a worker and ends with none, so its own
// environment decides which script runs and how.
class stand_in_test : public ::testing::Test
{
protected:
    void SetUp() override
    {
        reset_worker();
        ASSERT_TRUE(dir_.isValid());
        env_.set("OLV_EXIFTOOL", stand_in_script().toUtf8());
        env_.set("OLV_FAKE_EXIFTOOL_LOG", log_prefix().toUtf8());
        env_.set("OLV_FAKE_EXIFTOOL_MODE", "echo");
        env_.unset("OLV_FAKE_EXIFTOOL_REPLY");
        env_.unset("OLV_FAKE_EXIFTOOL_GATE");
    }
    void TearDown() override { reset_worker(); }

    void set_mode(const char* mode) { env_.set("OLV_FAKE_EXIFTOOL_MODE", mode); }
    QString path(const QString& name) const { return dir_.filePath(name); }
    QString log_prefix() const { return dir_.filePath(QStringLiteral("stand_in")); }
    QByteArray input_log() const { return read_all(log_prefix() + QStringLiteral(".in")); }
    QByteArray argv_log() const { return read_all(log_prefix() + QStringLiteral(".argv")); }
    // Process ids of the stand-in's starts, oldest first.
    QList<QByteArray> starts() const
    {
        QList<QByteArray> ids = read_all(log_prefix() + QStringLiteral(".starts")).split('\n');
        ids.removeAll(QByteArray());
        return ids;
    }

    QTemporaryDir dir_;
    scoped_env env_;
    message_recorder messages_;
};

// Process ids of this process's children whose command line contains needle.
inline std::vector<pid_t> child_processes(const QByteArray& needle)
{
    std::vector<pid_t> found;
    const pid_t self = ::getpid();
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool ok = false;
        const pid_t pid = static_cast<pid_t>(entry.toInt(&ok));
        if (!ok) {
            continue;
        }
        const QByteArray stat = read_all(QStringLiteral("/proc/%1/stat").arg(pid));
        const int close = stat.lastIndexOf(')');
        if (close < 0) {
            continue;
        }
        const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
        if (fields.size() < 2 || fields[1].toInt() != self || fields[0] == "Z") {
            continue;
        }
        if (read_all(QStringLiteral("/proc/%1/cmdline").arg(pid)).contains(needle)) {
            found.push_back(pid);
        }
    }
    return found;
}

// True while the process exists and is not a zombie.
inline bool process_alive(pid_t pid)
{
    if (::kill(pid, 0) != 0 && errno == ESRCH) {
        return false;
    }
    const QByteArray stat = read_all(QStringLiteral("/proc/%1/stat").arg(pid));
    const int close = stat.lastIndexOf(')');
    return close >= 0 && stat.mid(close + 2, 1) != "Z";
}

// Ends the worker before the application object goes: the quit notice never
// comes in a test binary that does not run exec().
class worker_environment : public ::testing::Environment
{
public:
    void TearDown() override { reset_worker(); }
};

} // namespace olv_test
