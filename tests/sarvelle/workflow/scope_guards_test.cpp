// The workflow's guards and trace lines: scope_exit, scope_trace and
// trace_line.

#include "workflow/scope_exit.h"

#include <gtest/gtest.h>

#include <QRect>
#include <QSize>
#include <QString>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

namespace {

// Checks helpers whose work is tied to the end of a scope. A scope_exit calls its function at
// run() or when it is destroyed, whichever comes first, and not at all once disarmed. scope_trace
// and trace_line write to standard output, so the tests end the object's life inside a block or a
// lambda and read the captured text only after that.
TEST(scope_exit_guard, runs_once_when_armed_and_releases_its_function)
{
    int calls = 0;
    auto held = std::make_shared<int>(0);
    std::weak_ptr<int> watch = held;
    {
        scope_exit guard([&calls, held] { ++calls; });
        // From here the guard's copy of the lambda is the sole owner of the integer, so the weak
        // pointer expires exactly when the guard drops its function.
        held.reset();
        EXPECT_TRUE(guard.armed());
        EXPECT_FALSE(watch.expired()) << "the guard holds its function";
        guard.run();
        EXPECT_EQ(calls, 1);
        EXPECT_FALSE(guard.armed());
        EXPECT_TRUE(watch.expired()) << "the function is released after its call";
    }
    EXPECT_EQ(calls, 1) << "not again at its end";

    {
        scope_exit guard([&calls] { ++calls; });
        guard.disarm();
    }
    EXPECT_EQ(calls, 1);

    {
        scope_exit guard;
        EXPECT_FALSE(guard.armed());
        guard.arm([&calls] { calls += 10; });
    }
    EXPECT_EQ(calls, 11);

    {
        // Calling an empty std::function throws std::bad_function_call, so the guard has to test
        // for one before its call. The braces keep this line from being parsed as a function
        // declaration.
        scope_exit empty{std::function<void()>()};
    }
    EXPECT_EQ(calls, 11) << "an empty function is not called";
}

TEST(scope_exit_guard, runs_when_the_scope_ends_by_an_exception)
{
    int calls = 0;
    try {
        scope_exit guard([&calls] { ++calls; });
        // Unwinding destroys the guard before the handler below is entered.
        throw std::runtime_error("out");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(calls, 1);
}

TEST(scope_trace_guard, writes_an_opening_and_a_closing_line)
{
    testing::internal::CaptureStdout();
    {
        scope_trace trace("void f(int)");
        std::cout << "inside" << std::endl;
    }
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string::size_type open = out.find('{');
    const std::string::size_type inside = out.find("inside\n");
    const std::string::size_type close = out.find('}');
    ASSERT_EQ(open, 0u) << out;
    ASSERT_NE(inside, std::string::npos);
    ASSERT_NE(close, std::string::npos);
    EXPECT_LT(open, inside);
    EXPECT_LT(inside, close);
    const std::string first = out.substr(1, out.find('\n') - 1);
    // Takes what lies between the closing brace and the final newline: with 60 characters and the
    // brace at 35, the 60 - 35 - 2 = 23 characters from 36 to 58.
    const std::string last = out.substr(close + 1, out.size() - close - 2);
    EXPECT_EQ(first, last) << "the same text on both lines";
    // The location is that of the code creating the trace; its line number is left open, so edits
    // above do not break the test.
    EXPECT_NE(first.find("scope_guards_test.cpp:"), std::string::npos) << first;
    EXPECT_EQ(first.substr(first.find('\t')), "\tvoid f(int)");
    EXPECT_EQ(out.back(), '\n');
}

TEST(trace_line_output, writes_each_value_in_its_form)
{
    struct row
    {
        const char* name;
        std::function<void()> trace;
        std::string line;
    };
    const QString path = QString::fromUtf8("/photos/\xC3\xA9t\xC3\xA9.jpg");
    // A space follows each value, hence the one before the newline and the two after the literal,
    // which ends in a space itself. QRect corners are inclusive: 3:4 to 12:8 is 12 - 3 + 1 = 10
    // wide and 8 - 4 + 1 = 5 high.
    const row rows[] = {
        {"booleans", [] { trace_line().add("!!aimask", true).add("force", false); }, "!!aimask: 1 force: 0 \n"},
        {"a size", [] { trace_line().add("image_for_ai.size()", QSize(640, 480)); },
            "image_for_ai.size(): 640x480 \n"},
        {"a rectangle", [] { trace_line().add("rect_border", QRect(QPoint(3, 4), QPoint(12, 8))); },
            "rect_border: 3:4 10x5 \n"},
        {"no rectangle", [] { trace_line().add("rect_border", QRect()); }, "rect_border: 0:0 0x0 \n"},
        {"a literal and a path",
            [&path] { trace_line().literal("AI Mask Task gave ").add("le->text()", path); },
            "\"AI Mask Task gave \": AI Mask Task gave  le->text(): /photos/\xC3\xA9t\xC3\xA9.jpg \n"},
        {"numbers", [] { trace_line().add("n", 42).add("angle", 2.5f); }, "n: 42 angle: 2.5 \n"},
        {"a text", [] { trace_line().add("__PRETTY_FUNCTION__", "void f()"); }, "__PRETTY_FUNCTION__: void f() \n"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        testing::internal::CaptureStdout();
        r.trace();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), r.line);
    }
}

} // namespace
