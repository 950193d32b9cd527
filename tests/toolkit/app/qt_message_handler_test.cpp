// The program's message handler: prefixes and streams, the dropped libpng
// text, the source-location suffix, the hook, restoring Qt's own handler and
// a fatal message from a worker thread.
#include "olv/app/qt_message_handler.h"

#include <QLoggingCategory>
#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <gtest/gtest.h>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

namespace {

// One call of the handler and what it must produce. The hook's text ends with the newline but
// carries neither the category nor the source location, so it can differ from the line on the
// stream.
struct handler_row
{
    const char* name;
    QtMsgType type;
    bool with_context;
    bool with_location; // the context names a file and a function
    const char* category;
    QString message;
    std::string out;  // expected standard output
    std::string err;  // expected standard error
    QStringList hook; // expected hook calls
};

// Calls the handler directly instead of through qWarning() and its relatives. That allows a type
// Qt does not define, and a fatal message that returns to the test, since it is qFatal() that ends
// the process. The flag is process-wide and is set anew for each row; the line number 42 is passed
// even when file and function are null.
void call_handler(const handler_row& row)
{
    olv::qt_message_handler::with_context = row.with_context;
    const QMessageLogContext context(row.with_location ? "src/unit.cpp" : nullptr, 42,
                                     row.with_location ? "void unit::work()" : nullptr, row.category);
    olv::qt_message_handler(row.type, context, row.message);
}

// Keeps the handler's process-wide state as a test found it.
class handler_state : public ::testing::Test
{
protected:
    void SetUp() override
    {
        saved_with_context = olv::qt_message_handler::with_context;
        // The category is printed only when it is not "default": a message "abc" in "ml.api"
        // becomes "ml.api: abc", one in "default" stays "abc".
        qSetMessagePattern(QStringLiteral("%{if-category}%{category}: %{endif}%{message}"));
        // The hook runs on the thread that logs, which is a worker in the fatal rows, so the list
        // is guarded by the mutex.
        olv::log_message_hook = [this](QString text) {
            QMutexLocker lock(&hook_mutex);
            hooked << text;
        };
    }
    void TearDown() override
    {
        // The hook captures this, so it must be gone before the fixture is destroyed.
        olv::log_message_hook = nullptr;
        olv::qt_message_handler::with_context = saved_with_context;
        qSetMessagePattern(QString());
        qInstallMessageHandler(nullptr);
    }

    // Calls the handler with the row's message (on a worker thread when
    // asked) and compares both streams and the hook calls.
    void check(const handler_row& row, bool on_worker)
    {
        SCOPED_TRACE(row.name);
        {
            // The lock ends with this block. The hook takes the same non-recursive mutex, so
            // holding it during the call would deadlock.
            QMutexLocker lock(&hook_mutex);
            hooked.clear();
        }
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        if (on_worker) {
            std::thread worker([&row] { call_handler(row); });
            // Joined before the captures are read, so the output is complete.
            worker.join();
        } else {
            call_handler(row);
        }
        // Both captures end before the first comparison; otherwise a failure printed by gtest
        // would land in the captured stdout.
        const std::string err = testing::internal::GetCapturedStderr();
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(out, row.out);
        EXPECT_EQ(err, row.err);
        EXPECT_EQ(hook_calls(), row.hook);
    }

    // Returns a copy made under the lock, so the caller can compare it without holding the mutex.
    QStringList hook_calls()
    {
        QMutexLocker lock(&hook_mutex);
        return hooked;
    }

    bool saved_with_context = false;
    QMutex hook_mutex;
    QStringList hooked;
};

TEST_F(handler_state, each_type_prefix_stream_suffix_and_hook)
{
    const QString libpng = QStringLiteral("libpng warning: iCCP: known incorrect sRGB profile");
    // Holds UTF-8 sequences of two, three and four bytes; the last one is a surrogate pair in the
    // QString.
    const QString bytes = QString::fromUtf8("gr\xc3\xbc\xc3\x9f \xe2\x82\xac \xf0\x9f\x93\xb7");
    // Debug, info and warning go to stdout, critical to stderr. The suffix needs both the flag and
    // a location, so a row with only one of them has none. The libpng text is dropped only on an
    // exact match: in capitals or with "!" added it passes through. A type outside the known ones
    // writes nothing and does not reach the hook.
    const handler_row rows[] = {
        {"debug", QtDebugMsg, false, true, "default", "abc", "Debug: abc\n", "", {"Debug: abc\n"}},
        {"info", QtInfoMsg, false, true, "default", "abc", "Info: abc\n", "", {"Info: abc\n"}},
        {"warning", QtWarningMsg, false, true, "default", "abc", "Warning: abc\n", "", {"Warning: abc\n"}},
        {"warning in a category", QtWarningMsg, false, false, "ml.api", "abc", "Warning: ml.api: abc\n", "",
         {"Warning: abc\n"}},
        {"critical", QtCriticalMsg, false, true, "default", "abc", "", "Critical: abc\n", {"Critical: abc\n"}},
        {"context on", QtWarningMsg, true, true, "default", "abc",
         "Warning: abc (src/unit.cpp:42, void unit::work())\n", "", {"Warning: abc\n"}},
        {"context on, no location", QtWarningMsg, true, false, "default", "abc", "Warning: abc\n", "",
         {"Warning: abc\n"}},
        {"utf-8", QtInfoMsg, false, false, "default", bytes, "Info: " + bytes.toStdString() + "\n", "",
         {"Info: " + bytes + "\n"}},
        {"libpng text dropped", QtWarningMsg, true, true, "default", libpng, "", "", {}},
        {"libpng text in another case", QtWarningMsg, false, false, "default", libpng.toUpper(),
         "Warning: " + libpng.toUpper().toStdString() + "\n", "", {"Warning: " + libpng.toUpper() + "\n"}},
        {"libpng text with more", QtWarningMsg, false, false, "default", libpng + "!",
         "Warning: " + libpng.toStdString() + "!\n", "", {"Warning: " + libpng + "!\n"}},
        {"unknown type", static_cast<QtMsgType>(42), true, true, "default", "abc", "", "", {}},
    };
    for (const handler_row& row : rows) {
        check(row, false);
    }
}

// Fatal messages are handled from a worker thread: on the GUI thread the
// handler opens a modal box that nothing would close here.
TEST_F(handler_state, fatal_rows_from_a_worker_thread)
{
    // The flag is off in these rows, yet the location is appended whenever the context has one:
    // fatal messages do not depend on with_context.
    const handler_row rows[] = {
        {"fatal", QtFatalMsg, false, true, "default", "abc", "",
         "Fatal: abc (src/unit.cpp:42, void unit::work())\n", {"Fatal: abc\n"}},
        {"fatal without location", QtFatalMsg, false, false, "default", "abc", "", "Fatal: abc\n",
         {"Fatal: abc\n"}},
        {"fatal in a category", QtFatalMsg, false, true, "ml.direct", "abc", "",
         "Fatal: ml.direct: abc (src/unit.cpp:42, void unit::work())\n", {"Fatal: abc\n"}},
    };
    for (const handler_row& row : rows) {
        check(row, true);
    }
}

TEST_F(handler_state, log_line_format_of_the_program)
{
    qSetMessagePattern(QStringLiteral("%{time hh:mm:ss.zzz} %{if-category}%{category}: %{endif}%{message}"));
    // From here messages take the real path through Qt, so the pattern is applied to texts logged
    // with Qt's own macros.
    olv::install_qt_message_handler(true, false);
    testing::internal::CaptureStdout();
    qWarning("abc");
    qCWarning(QLoggingCategory("ml.api")) << "abc";
    const QString out = QString::fromStdString(testing::internal::GetCapturedStdout());
    // The output ends with a newline, which would otherwise give a third, empty entry.
    const QStringList lines = out.split('\n', Qt::SkipEmptyParts);
    // Stops the test here on a wrong count, as the entries are indexed below.
    ASSERT_EQ(lines.size(), 2) << out.toStdString();
    EXPECT_TRUE(QRegularExpression("^Warning: \\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d abc$").match(lines[0]).hasMatch())
        << lines[0].toStdString();
    EXPECT_TRUE(
        QRegularExpression("^Warning: \\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d ml\\.api: abc$").match(lines[1]).hasMatch())
        << lines[1].toStdString();
}

TEST_F(handler_state, installing_false_restores_qt_default_and_keeps_the_flag)
{
    olv::install_qt_message_handler(true, false);
    EXPECT_FALSE(olv::qt_message_handler::with_context);
    testing::internal::CaptureStdout();
    qWarning("through ours");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Warning: through ours\n");

    // The first argument chooses between this handler and Qt's own, the second is stored in
    // with_context in either case.
    olv::install_qt_message_handler(false, true);
    EXPECT_TRUE(olv::qt_message_handler::with_context);
    // qInstallMessageHandler() returns the handler that was active. Passing null keeps Qt's own in
    // place for the rest of the test.
    const QtMessageHandler current = qInstallMessageHandler(nullptr);
    EXPECT_NE(current, &olv::qt_message_handler);
    // Forgets the call made by the first warning, so only the second one is judged.
    hooked.clear();
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    qWarning("through Qt's own");
    // Ends the capture and discards the text: what Qt's own handler prints, and where, is not
    // under test.
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(hook_calls().isEmpty());
}

// The lines go through std::cout and std::cerr (whose buffers the
// application log replaces), one whole line per write.
TEST_F(handler_state, lines_go_through_the_standard_streams)
{
    std::stringbuf out;
    std::stringbuf err;
    std::streambuf* const saved_out = std::cout.rdbuf(&out);
    std::streambuf* const saved_err = std::cerr.rdbuf(&err);
    // The expected fields stay empty because call_handler() does not read them; the buffers are
    // compared below.
    call_handler({"info", QtInfoMsg, false, false, "default", "to out", "", "", {}});
    call_handler({"critical", QtCriticalMsg, false, false, "default", "to err", "", "", {}});
    // The streams must get their own buffers back before the local ones are destroyed.
    std::cout.rdbuf(saved_out);
    std::cerr.rdbuf(saved_err);
    EXPECT_EQ(out.str(), "Info: to out\n");
    EXPECT_EQ(err.str(), "Critical: to err\n");
}

TEST(qt_message_handler_death, fatal_from_a_worker_thread_writes_and_ends_without_a_box)
{
    // The child process starts the binary afresh instead of continuing from a fork, which suits a
    // test that starts threads.
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    // The text is searched for in the child's stderr, so a location suffix after it does no harm.
    // The join is not expected to return, because qFatal() ends the process from the worker.
    EXPECT_DEATH(
        {
            olv::install_qt_message_handler(true, false);
            std::thread worker([] { qFatal("the worker gave up"); });
            worker.join();
        },
        "Fatal: the worker gave up");
}

} // namespace
