// The application log: the capture of the standard streams (pass-through,
// chunks, NUL characters, a closed descriptor, concurrent writers, giving the
// streams back) and of debug output, the bounded backlog, the window's
// slices, the console, the filter and the debug check box, the clear button,
// the saved log file with its network report and the network report window.
//
// The streams are captured once per process: the tests that need the capture
// share the log instance (created by the first of them); the others use logs
// of their own, which capture nothing.
#include "olv/app/application_log.h"
#include "olv/core/debug_output.h"
#include "olv/core/system_memory.h"

#include "../../support/modal_dialog.h"
#include "../../support/message_recorder.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QCheckBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QShortcut>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>
#include <QTextEdit>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <stdio_ext.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

// Both values turn up literally in expected texts, as "Log Test Log <seconds>" for the file name
// and "Application: Log Test (1.2.3)" in the header. A change here needs those changed too.
const char* const app_name = "Log Test";
const char* const app_version = "1.2.3";

// Processes events until `done` holds or `limit_ms` have passed.
bool wait_until(const std::function<bool()>& done, qint64 limit_ms = 10000)
{
    // The condition is asked before the clock, so one that already holds returns true without a
    // turn of the event loop. The limit is checked between turns, so a slow event handler can
    // stretch the wait beyond limit_ms.
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > limit_ms) {
            return false;
        }
        // This handles what is pending for up to 10 ms and returns early when nothing is. The
        // sleep after it keeps the loop from spinning and gives writer threads processor time.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}

// The C++ streams go first, since their buffers may hand text on to stdio. Flushed the other way
// round, that text could stay behind in stdio's buffers.
void flush_everything()
{
    std::cout.flush();
    std::cerr.flush();
    std::fflush(stdout);
    std::fflush(stderr);
}

// Points descriptor `fd` at a fresh temporary file while it lives.
class fd_redirect
{
public:
    explicit fd_redirect(int fd) : fd_(fd)
    {
        // Text written before the redirect belongs to the old target. Without this flush it would
        // land in the temporary file and spoil the exact comparisons of contents().
        flush_everything();
        std::string name = QDir::tempPath().toStdString() + "/olv_log_test_XXXXXX";
        // mkstemp replaces the six X characters in place, which is why it gets the string's
        // writable data. The name is unlinked right after, so the file lives just as long as its
        // descriptors and nothing stays behind when a test ends early.
        file_ = ::mkstemp(name.data());
        ::unlink(name.c_str());
        // A second descriptor for the original target, from which the destructor restores fd_.
        saved_ = ::dup(fd_);
        ::dup2(file_, fd_);
    }
    ~fd_redirect()
    {
        // Buffered text was written during the redirect, so it has to reach the file before the
        // descriptor points back. Otherwise it would come out on the real stream.
        flush_everything();
        ::dup2(saved_, fd_);
        ::close(saved_);
        ::close(file_);
    }
    // A copy would restore and close the same descriptors a second time.
    fd_redirect(const fd_redirect&) = delete;
    fd_redirect& operator=(const fd_redirect&) = delete;

    // Everything the descriptor received so far (stdio flushed, the
    // standard streams not).
    std::string contents()
    {
        // std::cout and std::cerr are left unflushed on purpose: the test of the chunks compares
        // what has arrived before a flush with what arrives after it.
        std::fflush(stdout);
        std::fflush(stderr);
        std::string text;
        char block[65536];
        off_t offset = 0;
        for (;;) {
            // file_ and fd_ share one file offset after dup2. pread takes its own offset and
            // leaves the shared one alone, so output written after a look at the contents still
            // goes to the end of the file.
            const ssize_t n = ::pread(file_, block, sizeof block, offset);
            if (n <= 0) {
                break;
            }
            text.append(block, static_cast<std::size_t>(n));
            offset += n;
        }
        return text;
    }

private:
    int fd_;
    int file_ = -1;
    int saved_ = -1;
};

// Sets an environment variable while it lives.
class scoped_env
{
public:
    // Whether the variable was set is remembered apart from its value, because qgetenv gives an
    // empty array both for an unset variable and for one set to nothing.
    scoped_env(const char* name, const QByteArray& value) : name_(name), had_(qEnvironmentVariableIsSet(name))
    {
        old_ = qgetenv(name);
        qputenv(name, value);
    }
    ~scoped_env()
    {
        // A variable that was not set before is removed again and not left behind as an empty one,
        // which code asking whether it is set would take for a choice.
        if (had_) {
            qputenv(name_, old_);
        } else {
            qunsetenv(name_);
        }
    }

private:
    // Just the pointer is kept, so the name has to outlive the object. A string literal does.
    const char* name_;
    bool had_;
    QByteArray old_;
};

// What the backlog keeps for the application's own source, whether or not the window shows it.
// After drops it begins with the dropped note.
QString app_source_text(olv::application_log& log)
{
    return log.source_text(QString::fromLatin1(app_name));
}

// The kept text without the dropped note that begins it.
QString without_note(const QString& text)
{
    // section from field 1 on cuts the first line with its line feed: "[... 5 earlier lines
    // ...]\na\nb" becomes "a\nb". Text without a note comes back unchanged.
    return text.startsWith(QStringLiteral("[... ")) ? text.section(QLatin1Char('\n'), 1) : text;
}

// What the first source's tab shows at this moment. It may lag behind app_source_text while slices
// are still to come, and it leaves out debug and filtered lines.
QString app_view_text(olv::application_log& log)
{
    return log.get_source(QString::fromLatin1(app_name)).edit->toPlainText();
}


// The application's identity for every log of this binary (the first tab
// is named after the application).
class application_identity : public ::testing::Environment
{
public:
    void SetUp() override
    {
        // Debug output stays off the terminal for the shared log.
        qunsetenv("SARVELLE_VERBOSE");
        // This has to be set before a log is created. Environments are set up ahead of the first
        // test, so the shared log and the logs of single tests find the name.
        QCoreApplication::setApplicationName(QString::fromLatin1(app_name));
        QCoreApplication::setApplicationVersion(QString::fromLatin1(app_version));
    }
    // The shared log gives the streams back before the application goes.
    void TearDown() override { delete olv::application_log::instance(); }
};

// The initialiser registers the environment before main runs the tests. GoogleTest takes ownership
// of the object, so this pointer must not be deleted.
const auto* const identity = ::testing::AddGlobalTestEnvironment(new application_identity);

// Tests with the capturing instance, which starts each test hidden, with an
// empty filter, empty sources and nothing waiting.
class captured_log : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Each test calls init, but a later call keeps the existing instance, so the streams are
        // not wrapped twice.
        olv::application_log::init(nullptr);
        log = olv::application_log::instance();
        ASSERT_NE(log, nullptr);
        ASSERT_TRUE(log->installed);
        reset();
    }
    void TearDown() override
    {
        // TearDown also runs when an assertion in SetUp failed, and then log may still be null.
        if (log != nullptr) {
            reset();
        }
    }

    // The order matters: pending output is pushed into the backlogs before they are emptied, and
    // the views restart from the emptied backlogs. A flush after the clearing would carry one
    // test's text into the next.
    void reset()
    {
        flush_everything();
        log->window->hide();
        log->filter_edit->clear();
        log->check_debug->setChecked(false);
        // Some tests set the interval to 0 or 1 ms, so the usual 100 ms is put back here.
        log->refresh_timer->setInterval(100);
        {
            // Backlogs are also filled by threads that write to the streams, so they are touched
            // under the capture mutex. A std::mutex cannot be locked twice by one thread, so the
            // scope ends before the log's own methods are called.
            std::lock_guard<std::mutex> lock(log->capture_mutex);
            for (olv::application_log::log_source& source : log->sources) {
                source.backlog->clear();
            }
        }
        for (olv::application_log::log_source& source : log->sources) {
            log->restart_view(source);
        }
    }

    // Opens the window and waits for its slices to show `part`.
    bool shown_after_refresh(const QString& part)
    {
        // The view of a hidden window stays empty, so the window is opened first. The text then
        // arrives through the refresh timer while wait_until processes events.
        log->open_log_window();
        return wait_until([&] { return app_view_text(*log).contains(part); });
    }

    olv::application_log* log = nullptr;
};

TEST_F(captured_log, streams_pass_through_and_wait_for_the_open_window)
{
    // The streams must be writing into the log's own buffers; otherwise the pass-through below
    // would succeed without any capture.
    EXPECT_EQ(std::cout.rdbuf(), log->cout_buffer.get());
    EXPECT_EQ(std::cerr.rdbuf(), log->cerr_buffer.get());

    std::string out;
    std::string err;
    {
        fd_redirect out_fd(1);
        fd_redirect err_fd(2);
        // The two bytes c3 a4 are one character in UTF-8: the descriptor must get both bytes
        // unchanged and the log must decode them to a single character. The flush puts this line
        // into the log ahead of the one on std::cerr, which flushes by itself after each output.
        std::cout << "to standard output \xc3\xa4\n" << std::flush;
        std::cerr << "to standard error\n";
        out = out_fd.contents();
        err = err_fd.contents();
    }
    EXPECT_EQ(out, "to standard output \xc3\xa4\n");
    EXPECT_EQ(err, "to standard error\n");

    // The backlog has the text at once; the hidden window keeps no copy.
    EXPECT_EQ(app_source_text(*log), QString::fromUtf8("to standard output \xc3\xa4\nto standard error\n"));
    // A refresh called by hand, so that the empty view is down to the hidden window and not to a
    // timer that has not fired yet.
    log->refresh();
    EXPECT_EQ(app_view_text(*log), QString());

    ASSERT_TRUE(shown_after_refresh(QStringLiteral("to standard error")));
    EXPECT_EQ(app_view_text(*log), QString::fromUtf8("to standard output \xc3\xa4\nto standard error\n"));

    // While the window is open, new text follows within a refresh.
    std::cout << "while open" << std::endl;
    EXPECT_TRUE(wait_until([&] { return app_view_text(*log).endsWith(QStringLiteral("while open\n")); }));

    // Hidden again, the view lets its text go, and the refresh goes back to
    // its slow beat.
    log->refresh_timer->setInterval(0);
    log->window->hide();
    // No events are processed between hide() and this check, so the view must let its text go
    // within the call to hide().
    EXPECT_EQ(app_view_text(*log), QString());
    log->refresh();
    EXPECT_EQ(log->refresh_timer->interval(), 100);
    // Hiding empties the view alone. The backlog still holds the text for the next opening.
    EXPECT_TRUE(app_source_text(*log).endsWith(QStringLiteral("while open\n")));
}

TEST_F(captured_log, chunks_of_up_to_1023_characters_and_every_flush)
{
    std::string line;
    // 3000 letters and a line feed make 3001 characters. Two chunks of 1023 take 2046 of them, and
    // 955 wait in the buffer for the flush.
    for (int i = 0; i < 3000; ++i) {
        line += static_cast<char>('a' + i % 26);
    }
    line += '\n';

    std::string before_flush;
    std::string after_flush;
    {
        fd_redirect out_fd(1);
        std::cout.write(line.data(), static_cast<std::streamsize>(line.size()));
        // contents() does not flush std::cout, so this holds just what the stream's buffer passed
        // on by itself.
        before_flush = out_fd.contents();
        std::cout.flush();
        after_flush = out_fd.contents();
    }
    // Two full chunks went on by themselves; the rest waited for the flush.
    EXPECT_EQ(before_flush, line.substr(0, 2 * 1023));
    EXPECT_EQ(after_flush, line);
    // The text has a single line feed, at its very end, so waiting for one means waiting until the
    // whole line is shown.
    ASSERT_TRUE(shown_after_refresh(QStringLiteral("\n")));
    EXPECT_EQ(app_source_text(*log), QString::fromStdString(line));
}

TEST_F(captured_log, a_nul_reaches_the_stream_but_not_the_log)
{
    // The length is given because a string built from the literal alone would stop at the NUL: 6 +
    // 1 + 5 + 1 = 13 characters.
    const std::string chunk("before\0after\n", 13);
    std::string out;
    {
        fd_redirect out_fd(1);
        std::cout.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        std::cout.flush();
        out = out_fd.contents();
    }
    EXPECT_EQ(out, chunk);
    ASSERT_TRUE(shown_after_refresh(QStringLiteral("after")));
    EXPECT_EQ(app_source_text(*log), QStringLiteral("beforeafter\n"));
}

TEST_F(captured_log, output_with_descriptor_one_closed_still_reaches_the_log)
{
    flush_everything();
    // Keeps the real standard output reachable while descriptor 1 is closed, so that it can be put
    // back afterwards.
    const int saved = ::dup(1);
    ASSERT_GE(saved, 0);
    ::close(1);
    std::cout << "written while descriptor 1 is closed" << std::endl;
    std::cout << "and once more\n" << std::flush;
    // The state is read here but checked after the descriptor is back, because GoogleTest prints
    // failures to standard output and the message would be lost.
    const bool good = std::cout.good();
    ::dup2(saved, 1);
    ::close(saved);
    // Drop what stdio could not write, and its error.
    __fpurge(stdout);
    // The purge drops the unwritten text, which would otherwise come out on the restored
    // descriptor. stdio's error flag outlasts that, so it is cleared separately for later tests.
    std::clearerr(stdout);

    EXPECT_TRUE(good);
    EXPECT_TRUE(std::cout.good());
    ASSERT_TRUE(shown_after_refresh(QStringLiteral("and once more")));
    EXPECT_EQ(app_source_text(*log), QStringLiteral("written while descriptor 1 is closed\nand once more\n"));
}

TEST_F(captured_log, concurrent_writers_lose_nothing)
{
    constexpr int threads = 8;
    constexpr int lines_per_thread = 10000;
    // Writers and checks build their lines with the same function, so a line can be looked up
    // exactly as it was written, line feed included.
    auto line_of = [](int thread, int index) {
        return "concurrent writer " + std::to_string(thread) + " line " + std::to_string(index) + " end\n";
    };

    log->open_log_window();
    // A refresh about every millisecond makes the GUI thread read the backlog often while eight
    // threads append to it.
    log->refresh_timer->setInterval(1);
    std::string out;
    // Kept outside the redirect and asserted after it: a failure reported inside would be printed
    // into the temporary file.
    bool writers_finished = false;
    {
        fd_redirect out_fd(1);
        // The view shows something before the writers begin, so it never
        // begins after a drop (a view that does shows the dropped note, as
        // the closed window's test checks). On a busy machine the writers
        // could otherwise fill the backlog before the first refresh.
        std::cout << "before the writers\n" << std::flush;
        ASSERT_TRUE(wait_until([&] { return app_view_text(*log) == QStringLiteral("before the writers\n"); }, 120000));
        std::vector<std::thread> writers;
        std::atomic<int> finished{0};
        for (int t = 0; t < threads; ++t) {
            writers.emplace_back([t, &finished, &line_of] {
                for (int i = 0; i < lines_per_thread; ++i) {
                    // The line is built first and inserted with a single <<. Separate insertions
                    // from several threads could interleave, and no check could then expect whole
                    // lines.
                    const std::string line = line_of(t, i);
                    std::cout << line;
                }
                finished.fetch_add(1);
            });
        }
        // The GUI thread keeps refreshing meanwhile; on a machine busy with
        // a whole parallel test run the writers may take long.
        writers_finished = wait_until([&] { return finished.load() == threads; }, 300000);
        // The threads are joined before any assertion can leave the test, also after a timeout:
        // destroying a std::thread that is still joinable ends the process.
        for (std::thread& writer : writers) {
            writer.join();
        }
        // The last chunk may be partly filled when the writers end, and contents() would not see
        // it without this flush.
        std::cout.flush();
        out = out_fd.contents();
    }
    ASSERT_TRUE(writers_finished) << "the writers did not finish while the window refreshed";

    // The terminal got every line once.
    std::map<std::string, int> seen;
    std::size_t start = 0;
    while (start < out.size()) {
        // Each piece keeps its line feed, to match line_of: for "ab\ncd\n" the first end is 2,
        // substr(0, 3) gives "ab\n", and the next start is 3. Text without a final line feed runs
        // to the end, where substr cuts the excess length.
        std::size_t end = out.find('\n', start);
        if (end == std::string::npos) {
            end = out.size();
        }
        const std::string line = out.substr(start, end - start + 1);
        start = end + 1;
        // Skips the line written before the writers started.
        if (line.find("concurrent writer") != std::string::npos) {
            ++seen[line];
        }
    }
    int missing = 0;
    int repeated = 0;
    for (int t = 0; t < threads; ++t) {
        for (int i = 0; i < lines_per_thread; ++i) {
            const auto found = seen.find(line_of(t, i));
            missing += found == seen.end() ? 1 : 0;
            repeated += found != seen.end() && found->second != 1 ? 1 : 0;
        }
    }
    EXPECT_EQ(missing, 0);
    EXPECT_EQ(repeated, 0);
    // The two counts above look at expected lines alone. A torn or mixed line would add a key of
    // its own, which the size gives away.
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(threads * lines_per_thread));

    // The log keeps whole lines within its bound: of each writer the newest
    // lines, each once and in order, the older ones counted as dropped.
    std::uint64_t dropped = 0;
    std::size_t kept_size = 0;
    {
        olv::application_log::log_source& own = log->get_source(QString::fromLatin1(app_name));
        // The number dropped and the size are read under one lock so that both describe the same
        // state of the backlog.
        std::lock_guard<std::mutex> lock(log->capture_mutex);
        dropped = own.backlog->dropped_lines();
        kept_size = own.backlog->size();
    }
    EXPECT_LE(kept_size, olv::log_backlog::default_limit);
    std::vector<std::vector<int>> kept(threads);
    int kept_lines = 0;
    // The text may begin with the dropped note and the line from before the writers. Neither
    // matches the pattern below, so both are passed over.
    for (const QString& line : app_source_text(*log).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        int t = -1;
        int i = -1;
        // A result of 2 says that both numbers were read, but not that the " end" after them
        // matched. The comparison of the whole line further down covers the rest.
        if (std::sscanf(line.toLatin1().constData(), "concurrent writer %d line %d end", &t, &i) == 2) {
            ASSERT_TRUE(t >= 0 && t < threads && i >= 0 && i < lines_per_thread) << line.toStdString();
            EXPECT_EQ(line.toStdString() + "\n", line_of(t, i));
            kept[static_cast<std::size_t>(t)].push_back(i);
            ++kept_lines;
        }
    }
    EXPECT_GT(kept_lines, 0);
    // At least, not exactly: the line written before the writers counts as dropped once it goes,
    // but never as one of kept_lines. With that line dropped the sum is 80001 for 80000 writer
    // lines.
    EXPECT_GE(static_cast<std::uint64_t>(kept_lines) + dropped, static_cast<std::uint64_t>(threads * lines_per_thread));
    for (int t = 0; t < threads; ++t) {
        SCOPED_TRACE(t);
        // A writer that finished early may have had all its lines dropped.
        const std::vector<int>& indices = kept[static_cast<std::size_t>(t)];
        if (indices.empty()) {
            continue;
        }
        // Lines are dropped from the oldest end. If a line of a writer is still there, its later
        // ones are too, up to index 9999.
        EXPECT_EQ(indices.back(), lines_per_thread - 1);
        // The indices must follow each other without a gap. A gap would be a line lost from the
        // middle, and an equal or smaller index a repeated or reordered one.
        for (std::size_t k = 1; k < indices.size(); ++k) {
            ASSERT_EQ(indices[k], indices[k - 1] + 1);
        }
    }
    // The window catches up with what is kept (the view began before the
    // first drop, so it has no dropped note of its own); three minutes, as on
    // a busy machine the view may have to show the whole backlog again.
    const bool caught_up =
        wait_until([&] { return app_view_text(*log) == without_note(app_source_text(*log)); }, 180000);
    EXPECT_TRUE(caught_up) << "the view begins: " << app_view_text(*log).left(160).toStdString()
                           << "\nthe kept text begins: " << app_source_text(*log).left(160).toStdString();
}

// Debug output is kept in the log, marked, but not passed to the terminal
// (SARVELLE_VERBOSE is not 1); the window shows it behind "Show debug lines",
// through the same filter, and the saved text has it.
TEST_F(captured_log, debug_lines_are_kept_off_the_terminal_and_shown_behind_the_check_box)
{
    std::string out;
    {
        fd_redirect out_fd(1);
        // finished and line_of are captured by reference, which holds because the threads are
        // joined inside this scope; t is copied, since the loop changes it.
        std::cout << "plain line" << std::endl;
        // Debug lines go in between plain ones, so the expected texts also check that the log
        // keeps the order in which the two kinds were written.
        olv::debug_out() << "!!params->image_ai_shadow: 1 " << std::endl;
        olv::debug_out() << "p_highest_before: 3" << std::endl;
        std::cout << "after the dump" << std::endl;
        out = out_fd.contents();
    }
    EXPECT_EQ(out, "plain line\nafter the dump\n");
    EXPECT_EQ(app_source_text(*log),
              QStringLiteral("plain line\n!!params->image_ai_shadow: 1 \np_highest_before: 3\nafter the dump\n"));

    ASSERT_TRUE(shown_after_refresh(QStringLiteral("after the dump")));
    EXPECT_EQ(app_view_text(*log), QStringLiteral("plain line\nafter the dump\n"));
    // Ticking the box fills the view again from the backlog within the call, so lines held back
    // before appear in their old places and no wait is needed.
    log->check_debug->setChecked(true);
    EXPECT_EQ(app_view_text(*log),
              QStringLiteral("plain line\n!!params->image_ai_shadow: 1 \np_highest_before: 3\nafter the dump\n"));
    // The filter ignores case: "HIGHEST" finds "p_highest_before".
    log->filter_edit->setText(QStringLiteral("HIGHEST"));
    EXPECT_EQ(app_view_text(*log), QStringLiteral("p_highest_before: 3\n"));
    // A line has to pass both conditions. The one that matches the filter is a debug line, so
    // nothing is left to show.
    log->check_debug->setChecked(false);
    EXPECT_EQ(app_view_text(*log), QString());
    log->filter_edit->clear();
    // The box is off again at this point, and the text for saving still has the debug lines.
    EXPECT_TRUE(log->log_text().endsWith(
        QStringLiteral("plain line\n!!params->image_ai_shadow: 1 \np_highest_before: 3\nafter the dump\n")));
}

// 300,000 lines written while the window is closed: the backlog keeps the
// newest within its limit and says how much it dropped; the window, opened,
// shows no more than that.
TEST_F(captured_log, the_backlog_is_bounded_while_the_window_is_closed)
{
    // With a six-digit number a line has 51 characters, so the whole comes to about 15 million,
    // far more than the 4 MiB that the dropped note speaks of. Drops are therefore certain.
    constexpr int lines = 300000;
    const std::uint64_t resident_before = olv::system_memory().resident;
    {
        fd_redirect out_fd(1);
        for (int i = 0; i < lines; ++i) {
            std::cout << "closed window line " << i << " with some words after it\n";
        }
        std::cout.flush();
    }
    std::uint64_t dropped = 0;
    std::uint64_t kept = 0;
    std::size_t size = 0;
    {
        olv::application_log::log_source& own = log->get_source(QString::fromLatin1(app_name));
        std::lock_guard<std::mutex> lock(log->capture_mutex);
        dropped = own.backlog->dropped_lines();
        // Line numbers run from first_number() up to but not including end_number(), so the
        // difference is the number of lines kept.
        kept = own.backlog->end_number() - own.backlog->first_number();
        size = own.backlog->size();
    }
    EXPECT_LE(size, olv::log_backlog::default_limit);
    // The lower bound catches a backlog that throws away far more than the limit asks for.
    EXPECT_GT(size, olv::log_backlog::default_limit / 2);
    EXPECT_EQ(dropped + kept, static_cast<std::uint64_t>(lines));
    const QString text = app_source_text(*log);
    // The count in the note has to equal the one read above. That holds because nothing is written
    // to the source in between.
    EXPECT_TRUE(text.startsWith(QStringLiteral("[... %1 earlier lines (").arg(dropped))) << text.left(200).toStdString();
    EXPECT_TRUE(text.section(QLatin1Char('\n'), 0, 0).endsWith(
        QStringLiteral("dropped: the log keeps the last 4 MiB of each source ...]")));
    EXPECT_TRUE(text.endsWith(QStringLiteral("closed window line %1 with some words after it\n").arg(lines - 1)));

    log->open_log_window();
    ASSERT_TRUE(wait_until([&] { return app_view_text(*log) == text; }, 60000));
    // Two blocks more than the kept lines: one for the dropped note at the top, one for the empty
    // block that follows the last line feed.
    EXPECT_LE(static_cast<std::uint64_t>(log->get_source(QString::fromLatin1(app_name)).edit->blockCount()),
              kept + 2);
    // Reported, not asserted (the allocator keeps what it likes).
    const std::uint64_t resident_after = olv::system_memory().resident;
    std::printf("[ measured ] resident memory %+.1f MiB after %d lines and the window opened\n",
                (static_cast<double>(resident_after) - static_cast<double>(resident_before)) / (1 << 20), lines);
}

// 200,000 lines from another thread while the window is open: every refresh
// adds at most one slice, and the event loop keeps turning. The longest gap
// between turns of a 0 ms timer is measured and printed; its bound here is
// generous (a shared machine), the slice bound is what keeps it short.
TEST_F(captured_log, a_burst_with_the_window_open_is_shown_in_bounded_slices)
{
    constexpr int lines = 200000;
    log->open_log_window();
    olv::application_log::log_source& own = log->get_source(QString::fromLatin1(app_name));

    // The sum of characters inserted into the view's document since the last refresh. The timer
    // handler below moves it into most_added and starts again from 0, which gives the size of the
    // largest single slice.
    long long added_since_refresh = 0;
    long long most_added = 0;
    int refreshes = 0;
    const QMetaObject::Connection counted = QObject::connect(
        own.edit->document(), &QTextDocument::contentsChange,
        [&](int, int, int added) { added_since_refresh += added; });
    // Connected after the log's own refresh: runs right after it.
    const QMetaObject::Connection measured = QObject::connect(log->refresh_timer, &QTimer::timeout, [&] {
        most_added = std::max(most_added, added_since_refresh);
        added_since_refresh = 0;
        ++refreshes;
    });

    QElapsedTimer clock;
    // Stays negative until the probe has fired once, so the time before its first turn is not
    // taken for a gap.
    qint64 last_tick = -1;
    qint64 longest_gap = 0;
    QTimer probe;
    // A timer of 0 ms fires on each turn of the event loop, so the time between two of its calls
    // shows how long the loop was held up.
    probe.setInterval(0);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        if (last_tick >= 0) {
            longest_gap = std::max(longest_gap, now - last_tick);
        }
        last_tick = now;
    });

    std::atomic<bool> written{false};
    {
        fd_redirect out_fd(1);
        clock.start();
        probe.start();
        std::thread writer([&] {
            for (int i = 0; i < lines; ++i) {
                std::cout << "burst line " << i << " of the writer thread\n";
                if (i % 100 == 99) {
                    std::cout.flush();
                }
            }
            std::cout.flush();
            // Set after the last flush, so once the GUI thread sees it the whole text has left the
            // stream's buffer.
            written = true;
        });
        const bool done = wait_until([&] { return written.load(); }, 60000);
        // Joined before the assertion, since leaving the test with a joinable thread would end the
        // process.
        writer.join();
        ASSERT_TRUE(done);
        ASSERT_TRUE(wait_until(
            [&] {
                return app_view_text(*log).endsWith(
                    QStringLiteral("burst line %1 of the writer thread\n").arg(lines - 1));
            },
            60000));
        probe.stop();
    }
    QObject::disconnect(counted);
    QObject::disconnect(measured);

    std::printf("[ measured ] longest event-loop gap %.1f ms over %d refreshes, largest slice %lld characters\n",
                static_cast<double>(longest_gap) / 1e6, refreshes, most_added);
    // More than one refresh must have run, or the figure for the largest slice would say nothing
    // about the text being split up.
    EXPECT_GT(refreshes, 1);
    // The bound is the byte limit of a slice, with room for one line of the greatest length and
    // one more character for each line of the slice.
    EXPECT_LE(most_added, static_cast<long long>(olv::application_log::slice_bytes + olv::log_backlog::longest_line +
                                                 olv::application_log::slice_lines));
    // The gap is in nanoseconds, so the bound is two seconds.
    EXPECT_LT(longest_gap, 2000LL * 1000 * 1000) << "the GUI stalled for seconds";
    // If each kept line costs at least line_overhead of the limit, the quotient is the largest
    // number of lines the backlog can hold. The 2 leaves room for a note and for the last, empty
    // block.
    EXPECT_LE(static_cast<std::size_t>(own.edit->blockCount()),
              static_cast<std::size_t>(olv::log_backlog::default_limit / olv::log_backlog::line_overhead) + 2);
}

TEST_F(captured_log, help_lists_the_commands_on_standard_output)
{
    // Registered with flags 0, this name is listed by help, while the one below with flags 1 is
    // left out. The commands do nothing, as just their names matter here.
    log->register_command(QStringLiteral("multithreading"), [](const QString&) {}, 0);
    log->register_command(QStringLiteral("hidden"), [](const QString&) {}, 1);
    std::string out;
    {
        fd_redirect out_fd(1);
        log->filter_edit->setText(QStringLiteral("help"));
        QTest::keyClick(log->filter_edit, Qt::Key_Return);
        // contents() leaves std::cout unflushed, so the list is found here just because the
        // command flushes its own output.
        out = out_fd.contents();
    }
    EXPECT_EQ(out, "List of commands:\n    help\n    multithreading\n");
    EXPECT_EQ(log->filter_edit->text(), QString());
    ASSERT_TRUE(shown_after_refresh(QStringLiteral("    multithreading")));
    EXPECT_EQ(app_source_text(*log), QStringLiteral("List of commands:\n    help\n    multithreading\n"));
}

TEST_F(captured_log, clearing_asks_and_keeps_tabs)
{
    log->open_log_window();
    // add_data puts text into a source without passing through the streams. It comes before the
    // captured line, so it also stands first in the expected text.
    log->add_data(QString::fromLatin1(app_name), QStringLiteral("own text\n"));
    log->add_data(QStringLiteral("other source"), QStringLiteral("other text\n"));
    std::cout << "captured text" << std::endl;
    const int tab_count = log->tabs->count();
    // The shared log may have tabs from earlier tests, so the number is a lower bound and the
    // exact count is compared with itself later.
    ASSERT_GE(tab_count, 2);

    {
        // The driver has to exist before the click: the question is modal, and click() does not
        // return until something answers it.
        olv_test::modal_dialog_driver driver(olv_test::click_button(QDialogButtonBox::No));
        log->button_clear->click();
        EXPECT_TRUE(driver.acted());
        EXPECT_EQ(driver.title(), QStringLiteral("Clear application logs"));
        EXPECT_EQ(driver.text(), QStringLiteral("Do you really want to clear the application logs?"));
    }
    EXPECT_EQ(app_source_text(*log), QStringLiteral("own text\ncaptured text\n"));

    {
        olv_test::modal_dialog_driver driver(olv_test::click_button(QDialogButtonBox::Yes));
        log->button_clear->click();
        EXPECT_TRUE(driver.acted());
    }
    EXPECT_EQ(log->tabs->count(), tab_count);
    // Clearing empties all sources, not just the tab in front, while their tabs stay.
    for (const olv::application_log::log_source& source : log->sources) {
        EXPECT_EQ(log->source_text(source.name), QString()) << source.name.toStdString();
        EXPECT_EQ(source.edit->toPlainText(), QString()) << source.name.toStdString();
    }
    // Text after the clear shows as usual.
    std::cout << "after the clear" << std::endl;
    EXPECT_TRUE(wait_until([&] { return app_view_text(*log) == QStringLiteral("after the clear\n"); }));
}

TEST_F(captured_log, a_second_log_captures_nothing)
{
    olv::application_log other;
    // With a capturing instance in place, install() leaves the streams alone and registers no
    // commands for this log.
    other.install();
    EXPECT_FALSE(other.installed);
    EXPECT_TRUE(other.commands.empty());
    EXPECT_EQ(std::cout.rdbuf(), log->cout_buffer.get());
    // A repeated init must neither replace the instance nor wrap the streams once more.
    olv::application_log::init(nullptr);
    EXPECT_EQ(olv::application_log::instance(), log);
}

// In a child process, which the test's own capture leaves behind.
TEST(application_log_end, destroying_the_log_gives_the_streams_back)
{
    // In this style the child starts the test binary afresh and runs just this test, so init there
    // captures streams that no earlier test has touched. A plain fork would inherit the parent's
    // shared log.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The log is deleted while descriptor 1 still points at the file and text waits unflushed in
    // its buffer. The destructor has to write that text out and put back the previous stream
    // buffers. Each check that fails adds 1, so the child reports "failures: 0" on success.
    EXPECT_EXIT(
        {
            olv::application_log::init(nullptr);
            olv::application_log* log = olv::application_log::instance();
            int failures = 0;
            if (log == nullptr || !log->installed) {
                // Status 2 sets a missing capture apart from failed checks, which end with 1.
                // _Exit leaves without running static destructors or the environment's TearDown.
                std::_Exit(2);
            }
            std::streambuf* const cout_previous = log->cout_buffer->previous();
            std::streambuf* const cerr_previous = log->cerr_buffer->previous();
            std::string out;
            {
                fd_redirect out_fd(1);
                std::cout << "pending without a flush";
                delete log;
                out = out_fd.contents();
            }
            failures += std::cout.rdbuf() == cout_previous ? 0 : 1;
            failures += std::cerr.rdbuf() == cerr_previous ? 0 : 1;
            failures += olv::application_log::instance() == nullptr ? 0 : 1;
            failures += out == "pending without a flush" ? 0 : 1;
            std::cerr << "failures: " << failures << std::endl;
            std::_Exit(failures == 0 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "failures: 0");
}

// The console of a log of its own, with recording commands.
class console : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // This log is never installed, so it has no commands until these are registered. "multi"
        // is also the beginning of "Multithreading", which lets the tests tell the longest match
        // from the first one.
        for (const char* name : {"help", "multi", "Multithreading"}) {
            log.register_command(QString::fromLatin1(name), [this, name](QString argument) {
                calls.emplace_back(QString::fromLatin1(name).toLower(), argument);
            }, 0);
        }
    }

    void type_line(const QString& line)
    {
        // setText alone makes the line a filter. The Return key after it is what offers the line
        // to the console.
        log.filter_edit->setText(line);
        QTest::keyClick(log.filter_edit, Qt::Key_Return);
    }

    olv::application_log log;
    std::vector<std::pair<QString, QString>> calls;
};

TEST_F(console, the_longest_matching_name_runs_with_the_rest_of_the_line)
{
    // The filter line doubles as the console: a command that runs empties it, and a line that no
    // command takes stays as the filter.
    struct row
    {
        const char* typed;
        const char* command; // null: no command runs
        const char* argument;
        const char* filter_after;
    };
    // A command matches when the line begins with its name. "multithreading on" begins with both
    // "multi" and "multithreading", and the longer name wins with " on" as argument. "multithread"
    // is too short for the longer one, so "multi" gets "thread". The argument keeps its case and
    // leading space, and a space in front of the name prevents a match.
    const row rows[] = {
        {"HELP", "help", "", ""},
        {"help me", "help", " me", ""},
        {"Help Me", "help", " Me", ""},
        {"multithreading on", "multithreading", " on", ""},
        {"MULTI x", "multi", " x", ""},
        {"multithread", "multi", "thread", ""},
        {"unknown line", nullptr, nullptr, "unknown line"},
        {" help", nullptr, nullptr, " help"},
        {"hel", nullptr, nullptr, "hel"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.typed);
        calls.clear();
        type_line(QString::fromLatin1(r.typed));
        if (r.command == nullptr) {
            EXPECT_TRUE(calls.empty());
        } else {
            ASSERT_EQ(calls.size(), 1u);
            EXPECT_EQ(calls[0].first, QString::fromLatin1(r.command));
            EXPECT_EQ(calls[0].second, QString::fromLatin1(r.argument));
        }
        EXPECT_EQ(log.filter_edit->text(), QString::fromLatin1(r.filter_after));
    }
}

TEST_F(console, names_are_lower_cased_and_the_first_registration_stays)
{
    QStringList second;
    // "HELP" becomes "help", which SetUp has registered already, so this handler must never be
    // called.
    log.register_command(QStringLiteral("HELP"), [&second](QString argument) { second << argument; }, 0);
    log.register_command(QStringLiteral("MiXed"), [this](QString argument) {
        calls.emplace_back(QStringLiteral("mixed"), argument);
    }, 3);
    type_line(QStringLiteral("help"));
    // No space is needed after a name: whatever follows "mixed" is the argument, here "!".
    type_line(QStringLiteral("mixed!"));
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].first, QStringLiteral("help"));
    EXPECT_EQ(calls[1], std::make_pair(QStringLiteral("mixed"), QStringLiteral("!")));
    EXPECT_TRUE(second.isEmpty());
    EXPECT_EQ(log.commands.at(QStringLiteral("mixed")).flags, 3);
    EXPECT_EQ(log.commands.count(QStringLiteral("MiXed")), 0u);
}

TEST_F(console, without_a_current_tab_nothing_runs)
{
    // Removes all pages, so the tab widget has no current tab when Return is pressed.
    log.tabs->clear();
    type_line(QStringLiteral("help"));
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(log.filter_edit->text(), QStringLiteral("help"));
}

TEST(application_log_window, widgets_layout_and_shortcuts)
{
    olv::application_log log;
    EXPECT_EQ(log.window->parent(), nullptr);
    EXPECT_EQ(log.window->size(), QSize(800, 300));
    EXPECT_EQ(log.window->windowTitle(), QStringLiteral("Application Log"));
    // Without this attribute an open log window would not keep the application running after its
    // other windows have closed.
    EXPECT_FALSE(log.window->testAttribute(Qt::WA_QuitOnClose));
    EXPECT_FALSE(log.window->isVisible());
    EXPECT_EQ(log.filter_edit->placeholderText(), QStringLiteral("Filter..."));
    EXPECT_TRUE(log.filter_edit->isClearButtonEnabled());
    EXPECT_EQ(log.button_save->text(), QStringLiteral("Save to disk"));
    EXPECT_EQ(log.button_clear->text(), QStringLiteral("Clear log"));
    EXPECT_EQ(log.button_network_report->text(), QStringLiteral("Network report"));
    EXPECT_EQ(log.check_debug->text(), QStringLiteral("Show debug lines"));
    EXPECT_FALSE(log.check_debug->isChecked());
    EXPECT_TRUE(log.tabs->tabBarAutoHide());
    ASSERT_EQ(log.tabs->count(), 1);
    EXPECT_EQ(log.tabs->tabText(0), QString::fromLatin1(app_name));
    EXPECT_EQ(log.refresh_timer->interval(), 100);
    EXPECT_TRUE(log.refresh_timer->isActive());
    // Creating a log captures nothing. The streams are taken in install().
    EXPECT_FALSE(log.installed);

    auto* layout = qobject_cast<QGridLayout*>(log.window->layout());
    ASSERT_NE(layout, nullptr);
    // Each entry gives row, column, row span and column span: the controls share row 0, and the
    // tabs below span all five columns.
    const std::pair<QWidget*, std::array<int, 4>> cells[] = {
        {log.filter_edit, {0, 0, 1, 1}},       {log.check_debug, {0, 1, 1, 1}},
        {log.button_save, {0, 2, 1, 1}},       {log.button_clear, {0, 3, 1, 1}},
        {log.button_network_report, {0, 4, 1, 1}}, {log.tabs, {1, 0, 1, 5}},
    };
    for (const auto& cell : cells) {
        SCOPED_TRACE(cell.first->metaObject()->className());
        // indexOf gives -1 for a widget that the layout does not manage.
        const int index = layout->indexOf(cell.first);
        ASSERT_GE(index, 0);
        int row = 0, column = 0, rows = 0, columns = 0;
        layout->getItemPosition(index, &row, &column, &rows, &columns);
        EXPECT_EQ((std::array<int, 4>{row, column, rows, columns}), cell.second);
    }

    // A second source adds a tab; the bar shows from two tabs on.
    log.add_data(QStringLiteral("second"), QStringLiteral("x"));
    EXPECT_EQ(log.tabs->count(), 2);
    // Tabs are counted from 0, so the source added second has index 1.
    EXPECT_EQ(log.get_source(QStringLiteral("second")).tab_index, 1);

    QWidget host;
    log.install_shortcuts(&host);
    QStringList keys;
    for (QShortcut* shortcut : host.findChildren<QShortcut*>()) {
        EXPECT_EQ(shortcut->context(), Qt::WindowShortcut);
        keys << shortcut->key().toString();
    }
    // Sorted so that the comparison does not depend on the order in which the shortcuts were
    // created.
    keys.sort();
    EXPECT_EQ(keys, QStringList({QStringLiteral("Ctrl+Shift+L"), QStringLiteral("Ctrl+Shift+R")}));

    log.open_log_window();
    EXPECT_TRUE(log.window->isVisible());
    log.open_log_window(); // already visible: activated, still one window
    EXPECT_TRUE(log.window->isVisible());
    log.window->close();
}

// The window goes with the log: at once outside every event loop (after the
// application's loop has ended no later deletion would come), later inside
// one (a handler of the window may still be running).
TEST(application_log_window, the_window_goes_with_the_log)
{
    auto* log = new olv::application_log;
    // A QPointer turns null when its widget is destroyed, so it can be asked after the log is
    // gone.
    const QPointer<QWidget> window(log->window);
    delete log;
    EXPECT_TRUE(window.isNull());

    auto* in_loop = new olv::application_log;
    const QPointer<QWidget> later(in_loop->window);
    QEventLoop loop;
    bool kept_in_loop = false;
    QTimer::singleShot(0, &loop, [&] {
        delete in_loop;
        // Read inside the handler, right after the delete, while the loop is still running and the
        // deferred deletion has not been carried out.
        kept_in_loop = !later.isNull();
        loop.quit();
    });
    loop.exec();
    EXPECT_TRUE(kept_in_loop);
    // Carries out pending deferred deletions at once, without an event loop.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(later.isNull());
}

TEST(application_log_window, filtered_text_and_the_filtered_view)
{
    olv::application_log log;
    const QString text = QStringLiteral("first Error line\n\nsecond line\nthird ERROR\nlast error without end");
    struct row
    {
        const char* filter;
        QString expected;
    };
    // An empty filter returns the text untouched, with its blank line and without a final line
    // feed. Any other filter picks lines and ends each with a line feed, even the last one that
    // had none. A single space therefore drops the blank line and adds the missing end.
    const row rows[] = {
        {"", text},
        {"error", QStringLiteral("first Error line\nthird ERROR\nlast error without end\n")},
        {"LINE", QStringLiteral("first Error line\nsecond line\n")},
        {"nothing", QString()},
        {" ", QStringLiteral("first Error line\nsecond line\nthird ERROR\nlast error without end\n")},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.filter);
        log.filter_edit->setText(QString::fromLatin1(r.filter));
        EXPECT_EQ(log.filtered_text(text), r.expected);
    }

    // Added text shows through the filter; clearing it shows everything.
    const QString source = QString::fromLatin1(app_name);
    // With the window open, added text reaches the view within add_data, so the checks below need
    // no event processing.
    log.open_log_window();
    log.filter_edit->setText(QStringLiteral("keep"));
    log.add_data(source, QStringLiteral("keep one\ndrop two\n"));
    log.add_data(source, QStringLiteral("KEEP three\n"));
    QPlainTextEdit* edit = log.get_source(source).edit;
    EXPECT_EQ(edit->toPlainText(), QStringLiteral("keep one\nKEEP three\n"));
    log.filter_edit->clear();
    EXPECT_EQ(edit->toPlainText(), QStringLiteral("keep one\ndrop two\nKEEP three\n"));
    // Log text is plain text, never markup.
    log.add_data(source, QStringLiteral("<b>bold</b>"));
    EXPECT_TRUE(edit->toPlainText().endsWith(QStringLiteral("<b>bold</b>")));
    // A line without its line feed grows in place.
    log.add_data(source, QStringLiteral(" more\nnext\n"));
    EXPECT_TRUE(edit->toPlainText().endsWith(QStringLiteral("KEEP three\n<b>bold</b> more\nnext\n")));
    // One block per line: characters that would begin another show as
    // spaces (the saved text keeps them).
    const int blocks = edit->blockCount();
    log.add_data(source, QStringLiteral("progress 1%\rprogress 2%\u2029end\n"));
    EXPECT_TRUE(edit->toPlainText().endsWith(QStringLiteral("next\nprogress 1% progress 2% end\n")));
    EXPECT_EQ(edit->blockCount(), blocks + 1);
    EXPECT_TRUE(log.log_text().endsWith(QStringLiteral("progress 1%\rprogress 2%\u2029end\n")));
    log.window->close();
}

// A line shown while still open, then ended and dropped (with many more)
// before the next slice: its part ends as a line of the view and goes with
// the trimming, so the view still shows exactly the kept lines.
TEST(application_log_window, an_open_line_dropped_between_slices_leaves_the_view_whole)
{
    olv::application_log log;
    const QString name = QString::fromLatin1(app_name);
    olv::application_log::log_source& source = log.get_source(name);
    log.open_log_window();
    log.add_data(name, QStringLiteral("partial"));
    EXPECT_EQ(source.edit->toPlainText(), QStringLiteral("partial"));
    {
        // The lines go straight into the backlog under the lock, so the view gets no slice between
        // the end of the open line and its drop.
        std::lock_guard<std::mutex> lock(log.capture_mutex);
        source.backlog->append(QStringLiteral(" line, ended later\n"), false);
        std::string lines;
        for (int i = 0; i < 100000; ++i) {
            lines += "a line written between two slices " + std::to_string(i) + "\n";
        }
        source.backlog->append(lines.data(), lines.size(), false);
        // The log is new, so the open line had number 0. A first number above 0 proves that it has
        // been dropped, which the rest of the test depends on.
        ASSERT_GT(source.backlog->first_number(), 0u);
    }
    int slices = 1;
    // show_slice returns false while there is more to show. Calling it by hand replaces the
    // refresh timer, and at least two calls must be needed.
    while (!log.show_slice(source)) {
        ++slices;
    }
    EXPECT_GT(slices, 1);
    // The view began before the drop and has no note, while the kept text starts with one.
    EXPECT_EQ(source.edit->toPlainText(), without_note(log.source_text(name)));
    log.window->close();
}

TEST(application_log_saving, file_name_and_flag_texts)
{
    // The name ends in the current second. Reading the clock before and after the call gives the
    // range in which that number must lie, even when the second changes in between.
    const qint64 before = QDateTime::currentSecsSinceEpoch();
    const QString name = olv::application_log::log_file_name();
    const qint64 after = QDateTime::currentSecsSinceEpoch();
    const QRegularExpressionMatch match =
        QRegularExpression(QStringLiteral("^Log Test Log (\\d+)$")).match(name);
    ASSERT_TRUE(match.hasMatch()) << name.toStdString();
    EXPECT_GE(match.captured(1).toLongLong(), before);
    EXPECT_LE(match.captured(1).toLongLong(), after);

    using net = QNetworkInterface;
    // The last row joins the flags in the reverse order and still expects "IsUp" first: the text
    // follows a fixed order, not the one in which they were combined.
    const std::pair<net::InterfaceFlags, const char*> rows[] = {
        {net::InterfaceFlags(), ""},
        {net::IsUp, "IsUp"},
        {net::IsRunning, "IsRunning"},
        {net::CanBroadcast, "CanBroadcast"},
        {net::IsLoopBack, "IsLoopBack"},
        {net::IsPointToPoint, "IsPointToPoint"},
        {net::CanMulticast, "CanMulticast"},
        {net::IsUp | net::CanMulticast, "IsUp|CanMulticast"},
        {net::CanMulticast | net::IsPointToPoint | net::IsLoopBack | net::CanBroadcast | net::IsRunning | net::IsUp,
         "IsUp|IsRunning|CanBroadcast|IsLoopBack|IsPointToPoint|CanMulticast"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.second);
        EXPECT_EQ(olv::application_log::interface_flags_text(row.first), QString::fromLatin1(row.second));
    }
}

TEST(application_log_saving, network_report_layout)
{
    using record = olv::application_log::interface_record;
    // Records filled in by hand let the layout be compared exactly, whatever interfaces the host
    // has.
    record wired;
    wired.name = QStringLiteral("eth0");
    wired.human_readable_name = QStringLiteral("Wired");
    wired.hardware_address = QStringLiteral("52:54:00:12:34:56");
    wired.flags = QNetworkInterface::IsUp | QNetworkInterface::IsRunning | QNetworkInterface::CanBroadcast;
    wired.addresses = {{QStringLiteral("192.168.1.20"), 24}, {QStringLiteral("fe80::1%eth0"), 64}};
    // An interface without hardware address, flags or addresses keeps its two lines: the first
    // ends in "HW: " and the second holds nothing but the tab.
    record bare;
    bare.name = QStringLiteral("tun0");
    bare.human_readable_name = QStringLiteral("tun0");

    EXPECT_EQ(olv::application_log::network_report({}), QString());
    EXPECT_EQ(olv::application_log::network_report({bare}), QStringLiteral("Interface: tun0 (tun0) HW: \n\t\n"));
    EXPECT_EQ(olv::application_log::network_report({wired, bare}),
              QStringLiteral("Interface: eth0 (Wired) HW: 52:54:00:12:34:56\n"
                             "\tIsUp|IsRunning|CanBroadcast\n"
                             "\tAddress: 192.168.1.20/24\n"
                             "\tAddress: fe80::1%eth0/64\n"
                             "Interface: tun0 (tun0) HW: \n"
                             "\t\n"));

    // The host's report holds its loopback interface.
    const QString host = olv::application_log::network_report();
    QString loopback;
    // The name of the loopback interface differs between systems, so it is looked up by its flag.
    for (const QNetworkInterface& i : QNetworkInterface::allInterfaces()) {
        if (i.flags().testFlag(QNetworkInterface::IsLoopBack)) {
            loopback = i.name();
        }
    }
    ASSERT_FALSE(loopback.isEmpty());
    // The " (" after the name makes it match as a whole: a search for "lo" must not stop at a name
    // that merely begins with it.
    const int at = host.indexOf(QStringLiteral("Interface: ") + loopback + QStringLiteral(" ("));
    ASSERT_GE(at, 0) << host.toStdString();
    // Split from the interface's own heading on, so lines[1] is the line with its flags.
    const QStringList lines = host.mid(at).split(QLatin1Char('\n'));
    ASSERT_GE(lines.size(), 2);
    EXPECT_TRUE(lines[1].startsWith(QLatin1Char('\t')));
    EXPECT_TRUE(lines[1].contains(QStringLiteral("IsLoopBack"))) << lines[1].toStdString();
    EXPECT_TRUE(host.contains(QStringLiteral("\tAddress: 127.0.0.1/8\n"))) << host.toStdString();
}

// The header lines, then the rest of a log text after them.
QString checked_header(const QString& text)
{
    // Sections 0 to 2 are the first three lines. value() used on them below gives an empty string
    // for a missing line, so a short text fails the checks and does not crash the test.
    const QStringList head = text.section(QLatin1Char('\n'), 0, 2).split(QLatin1Char('\n'));
    EXPECT_EQ(head.value(0), QStringLiteral("Application: Log Test (1.2.3)"));
    EXPECT_EQ(head.value(1), QStringLiteral("Installed at: ") + QCoreApplication::applicationDirPath());
    // "Date: " has six characters, and the date follows them.
    const QDateTime date = QDateTime::fromString(head.value(2).mid(6), Qt::TextDate);
    EXPECT_TRUE(head.value(2).startsWith(QStringLiteral("Date: ")));
    EXPECT_TRUE(date.isValid()) << head.value(2).toStdString();
    // Up to a minute either way is accepted, since the text is made some time before this
    // comparison.
    EXPECT_LE(std::llabs(date.secsTo(QDateTime::currentDateTime())), 60);
    // From the fourth line on, for the caller to compare exactly.
    return text.section(QLatin1Char('\n'), 3);
}

TEST(application_log_saving, log_text_layout)
{
    const QString sep(80, QLatin1Char('-'));
    olv::application_log log;
    log.add_data(QString::fromLatin1(app_name), QStringLiteral("own line\n"));
    // The network report ends with its own line feed, so the separator follows it directly.
    EXPECT_EQ(checked_header(log.log_text()),
              sep + "\n" + olv::application_log::network_report() + sep + "\n\n" + "own line\n");

    // "zeta" is added before "alpha" but comes after it in the text: the application's own source
    // stands first and without a heading, the others follow by name. The last text has no line
    // feed at its end and gets none.
    log.add_data(QStringLiteral("zeta"), QStringLiteral("last source"));
    log.add_data(QStringLiteral("alpha"), QStringLiteral("first source\n"));
    EXPECT_EQ(checked_header(log.log_text()), sep + "\n" + olv::application_log::network_report() + sep + "\n\n" +
                                                  "own line\n" + "\n\n" + sep + "\nApplication: alpha\nfirst source\n" +
                                                  "\n\n" + sep + "\nApplication: zeta\nlast source");
}

class desktop_saving : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        // HOME points into a temporary folder, so the Desktop that save_log looks for is there and
        // not in the home of whoever runs the tests.
        home_env = std::make_unique<scoped_env>("HOME", home.path().toLocal8Bit());
        log.add_data(QString::fromLatin1(app_name), QStringLiteral("saved line\n"));
    }

    QString desktop() const { return home.path() + QStringLiteral("/Desktop"); }

    // Members are destroyed from the last to the first: the log goes, then HOME gets its old value
    // back, and the temporary folder is removed last.
    QTemporaryDir home;
    std::unique_ptr<scoped_env> home_env;
    olv::application_log log;
};

TEST_F(desktop_saving, a_missing_desktop_is_created)
{
    ASSERT_FALSE(QFileInfo::exists(desktop()));
    const QString path = log.save_log();
    ASSERT_FALSE(path.isEmpty());
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^") + QRegularExpression::escape(desktop()) +
                                   QStringLiteral("/Log Test Log \\d+\\.log$"))
                    .match(path)
                    .hasMatch())
        << path.toStdString();
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString saved = QString::fromUtf8(file.readAll());
    EXPECT_TRUE(saved.startsWith(QStringLiteral("Application: Log Test (1.2.3)\n")));
    EXPECT_TRUE(saved.endsWith(QStringLiteral("\n\nsaved line\n")));

    // A second save in the same second replaces the file.
    log.add_data(QString::fromLatin1(app_name), QStringLiteral("more\n"));
    const QString again = log.save_log();
    // The name carries the second of the save. If the clock moved on between the two saves, the
    // second one made another file and there is nothing to check about replacing.
    if (again == path) {
        QFile replaced(path);
        ASSERT_TRUE(replaced.open(QIODevice::ReadOnly));
        EXPECT_TRUE(replaced.readAll().endsWith("saved line\nmore\n"));
    }
}

TEST_F(desktop_saving, the_button_tells_where_the_file_went)
{
    olv_test::modal_dialog_driver driver(olv_test::click_button(QDialogButtonBox::Ok));
    log.button_save->click();
    ASSERT_TRUE(driver.acted());
    EXPECT_EQ(driver.title(), QStringLiteral("Application logs saved"));
    ASSERT_TRUE(driver.text().startsWith(QStringLiteral("The application logs were saved to\n"))) << driver.text().toStdString();
    // The message has the path on its second line.
    const QString path = driver.text().section(QLatin1Char('\n'), 1);
    EXPECT_TRUE(path.startsWith(desktop() + QLatin1Char('/')));
    EXPECT_TRUE(QFileInfo(path).isFile());
}

TEST_F(desktop_saving, a_desktop_that_is_a_file_gives_a_warning_and_no_path)
{
    // A plain file in the place of the folder makes both creating the folder and opening a file in
    // it fail. Unlike missing permissions this also works when the tests run as root.
    QFile blocker(desktop());
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    // Starts with a value that save_log cannot return, so the empty string below must have come
    // from the call.
    QString path = QStringLiteral("not called");
    {
        olv_test::modal_dialog_driver driver(olv_test::click_button(QDialogButtonBox::Ok));
        path = log.save_log();
        ASSERT_TRUE(driver.acted());
        EXPECT_EQ(driver.title(), QStringLiteral("Failed to save application logs"));
        const QRegularExpression text(QStringLiteral("^Can't save the application logs to\n") +
                                      QRegularExpression::escape(desktop()) +
                                      QStringLiteral("/Log Test Log \\d+\\.log\n\nYou might not have write permission "
                                                     "or the disk might be full\\.$"));
        EXPECT_TRUE(text.match(driver.text()).hasMatch()) << driver.text().toStdString();
    }
    EXPECT_EQ(path, QString());
    EXPECT_TRUE(QFileInfo(desktop()).isFile());

    // The button shows no "saved" box after that.
    olv_test::modal_dialog_driver driver(olv_test::click_button(QDialogButtonBox::Ok));
    log.button_save->click();
    EXPECT_EQ(driver.title(), QStringLiteral("Failed to save application logs"));
}

TEST_F(desktop_saving, a_full_disk_reports_the_bytes_written)
{
    // Every name the next seconds can give points at a device that is full.
    ASSERT_TRUE(QDir().mkpath(desktop()));
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    // The file name depends on the second of the save, which is not known ahead. Seven links, from
    // one second ago to five ahead, make sure that the save meets one of them, and each write to
    // the device fails for lack of space.
    for (qint64 s = now - 1; s <= now + 5; ++s) {
        ASSERT_TRUE(QFile::link(QStringLiteral("/dev/full"),
                                desktop() + QStringLiteral("/Log Test Log ") + QString::number(s) + ".log"));
    }
    // Large enough to go beyond the file's buffer, so the write itself comes up short. With a
    // small text just the later flush would fail, as in the next test.
    log.add_data(QString::fromLatin1(app_name), QString(100000, QLatin1Char('x')));
    const qint64 size = log.log_text().toUtf8().size();

    olv_test::message_recorder messages;
    olv_test::modal_dialog_driver driver(olv_test::click_button(QDialogButtonBox::Ok));
    const QString path = log.save_log();
    ASSERT_TRUE(driver.acted());
    // The file was opened, so its path is returned although the text is incomplete. An empty path
    // stands for a file that could not be opened.
    EXPECT_FALSE(path.isEmpty());
    EXPECT_EQ(driver.title(), QStringLiteral("Failed to save application logs"));
    const QRegularExpression text(QStringLiteral("^Failed to write the complete application logs to\n") +
                                  QRegularExpression::escape(path) +
                                  QStringLiteral("\n\nCould only write (\\d+)/(\\d+) bytes\\. The disk might be full\\.$"));
    const QRegularExpressionMatch match = text.match(driver.text());
    ASSERT_TRUE(match.hasMatch()) << driver.text().toStdString();
    // The first number is what was taken before the device refused, so it must be less than the
    // whole size in UTF-8 bytes.
    EXPECT_LT(match.captured(1).toLongLong(), size);
    EXPECT_EQ(match.captured(2).toLongLong(), size);
}

TEST_F(desktop_saving, a_failed_flush_is_only_logged)
{
    // A small log fits the file's buffer: the write is taken whole and the
    // flush fails.
    ASSERT_TRUE(QDir().mkpath(desktop()));
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    for (qint64 s = now - 1; s <= now + 5; ++s) {
        ASSERT_TRUE(QFile::link(QStringLiteral("/dev/full"),
                                desktop() + QStringLiteral("/Log Test Log ") + QString::number(s) + ".log"));
    }
    int boxes = 0;
    QTimer closer;
    // No box is expected here. Should one open, its own event loop still runs this timer, which
    // counts and closes it, so the test fails on the count and does not hang.
    QObject::connect(&closer, &QTimer::timeout, [&boxes] {
        if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
            ++boxes;
            dialog->reject();
        }
    });
    closer.start(5);
    olv_test::message_recorder messages;
    const QString path = log.save_log();
    EXPECT_FALSE(path.isEmpty());
    EXPECT_EQ(boxes, 0);
    // The failed flush leaves exactly one message behind, and save_log still returns the path.
    EXPECT_EQ(messages.count(QStringLiteral("Failed to flush logfile QFile instance.")), 1);
}

TEST(application_log_window, network_report_window)
{
    olv::application_log log;
    log.button_network_report->click();
    QTextEdit* report = nullptr;
    // The report has no parent, so it is found among the top-level widgets by its title.
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (top->windowTitle() == QStringLiteral("Network report") && top->isVisible()) {
            report = qobject_cast<QTextEdit*>(top);
        }
    }
    ASSERT_NE(report, nullptr);
    // The window deletes itself once closed, so the plain pointer must not be used after that. The
    // guard tells whether it is gone.
    QPointer<QTextEdit> guard(report);
    EXPECT_EQ(report->parent(), nullptr);
    EXPECT_TRUE(report->isReadOnly());
    EXPECT_EQ(report->windowModality(), Qt::ApplicationModal);
    EXPECT_TRUE(report->testAttribute(Qt::WA_DeleteOnClose));
    EXPECT_EQ(report->lineWrapMode(), QTextEdit::NoWrap);
    EXPECT_EQ(report->font().family(), QStringLiteral("monospace"));
    EXPECT_EQ(report->toPlainText(), olv::application_log::network_report());
    EXPECT_EQ(report->minimumSize(), report->sizeHint());
    report->close();
    // Closing just schedules the deletion, and no event loop runs here to carry it out.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(guard.isNull());
}

} // namespace
