#pragma once

// A FIFO for tests that check a reader never blocks on one: made in a
// folder, and released (a writer opens and closes it, so a reader stuck in
// open() returns) when the guard goes, so a failing test still ends.

#include <QByteArray>
#include <QFile>
#include <QString>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>

namespace olv_test {

class fifo_guard
{
public:
    explicit fifo_guard(const QString& path)
        : path_(path)
        , made_(::mkfifo(QFile::encodeName(path).constData(), 0600) == 0)
    {
    }
    ~fifo_guard() { release(); }
    fifo_guard(const fifo_guard&) = delete;
    fifo_guard& operator=(const fifo_guard&) = delete;

    bool made() const { return made_; }
    const QString& path() const { return path_; }

    // Opens the writing end for a moment: a reader blocked in open() goes
    // on (and reads the end of the file).
    void release() const
    {
        if (!made_) {
            return;
        }
        const int fd = ::open(QFile::encodeName(path_).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            ::close(fd);
        }
    }

private:
    QString path_;
    bool made_;
};

// Runs work on a thread of its own and waits for it at most a generous
// limit; true when it returned. When it did not, the FIFO is released so
// that the thread can end, and false tells the test.
template <typename Work>
bool returns_without_a_writer(const fifo_guard& fifo, Work work)
{
    auto done = std::async(std::launch::async, work);
    if (done.wait_for(std::chrono::seconds(60)) == std::future_status::ready) {
        done.get();
        return true;
    }
    while (done.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
        fifo.release();
    }
    return false;
}

} // namespace olv_test
