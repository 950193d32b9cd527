// Assertion, toolkit exception, step timer and the QString stream operator.
#include "olv/core/exception.h"
#include "olv/core/qstring_ostream.h"
#include "olv/core/step_timer.h"

#include <gtest/gtest.h>

#include <QString>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Redirects a standard stream into a string for the lifetime of the object.
class stream_capture
{
public:
    // rdbuf installs the new buffer and returns the old one in a single call. It also clears the
    // stream's error state, so a test that wants a failing stream must set that after the capture
    // is created.
    explicit stream_capture(std::ostream& stream)
        : stream_(stream)
        , old_(stream.rdbuf(buffer_.rdbuf()))
    {
    }
    // The destructor body runs before buffer_ is destroyed, so the stream is not left pointing at
    // a dead buffer.
    ~stream_capture() { stream_.rdbuf(old_); }
    std::string text() const { return buffer_.str(); }

private:
    std::ostream& stream_;
    std::ostringstream buffer_;
    // Must stay declared after buffer_: members are initialised in declaration order, and the
    // initialiser of old_ already uses the buffer.
    std::streambuf* old_;
};

std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    // A final newline does not produce an extra empty entry, so "a\nb\n" gives two lines. A
    // missing final newline therefore goes unnoticed here.
    while (std::getline(in, line)) {
        lines.push_back(line);
    }
    return lines;
}

// A number as the stream writes a double by default: digits, an optional
// fraction and an optional exponent.
bool is_number(const std::string& text)
{
    // The character filter comes first because strtod alone would also accept leading blanks,
    // "inf", "nan" and hexadecimal numbers.
    if (text.empty() || text.find_first_not_of("0123456789.e+-") != std::string::npos) {
        return false;
    }
    char* end = nullptr;
    std::strtod(text.c_str(), &end);
    // The whole text must be used up: "1e-06" passes, while "1.5-" stops at the minus sign and
    // fails.
    return end == text.c_str() + text.size();
}

// True when line is prefix, a number, then suffix.
bool number_between(const std::string& line, const std::string& prefix, const std::string& suffix)
{
    // The length test comes first. It keeps prefix and suffix from overlapping and stops the
    // subtraction in the suffix comparison from wrapping around.
    if (line.size() < prefix.size() + suffix.size() || line.compare(0, prefix.size(), prefix) != 0 ||
        line.compare(line.size() - suffix.size(), suffix.size(), suffix) != 0) {
        return false;
    }
    return is_number(line.substr(prefix.size(), line.size() - prefix.size() - suffix.size()));
}

double leading_number(const std::string& text)
{
    // stod skips leading blanks and stops at the first character that is not part of a number, so
    // "  8.5 to end" gives 8.5. Text without a number makes it throw.
    return std::stod(text);
}

// ---------------------------------------------------------------- assertion

struct assertion_case
{
    // An int, not a bool: any nonzero value counts as success, which the -7 row checks.
    int condition;
    const char* file;
    int line;
    const char* function;
    const char* expression;
    const char* thrown; // nullptr: no throw expected
};

TEST(Assertion, TableOfConditionsAndThrownTexts)
{
    // The failing rows show that the texts are copied as they are: a relative path, a template
    // signature with commas, an empty expression and a negative line number.
    const assertion_case cases[] = {
        {1, "f.cpp", 12, "void g()", "x>0", nullptr},
        {-7, "f.cpp", 12, "void g()", "x>0", nullptr},
        {0, "f.cpp", 12, "void g()", "x>0", "assert \"x>0\" failed at f.cpp:12 in void g()\n"},
        {0, "../../../olv_toolkit/olv/image_simple", 301, "void olv::image_simple<4, unsigned char>::check() const",
         "bpp_==4",
         "assert \"bpp_==4\" failed at ../../../olv_toolkit/olv/image_simple:301 in void "
         "olv::image_simple<4, unsigned char>::check() const\n"},
        {0, "a.cpp", -3, "int h(int)", "", "assert \"\" failed at a.cpp:-3 in int h(int)\n"},
    };
    for (const assertion_case& c : cases) {
        SCOPED_TRACE(c.expression);
        stream_capture out(std::cout);
        stream_capture err(std::cerr);
        if (c.thrown == nullptr) {
            EXPECT_NO_THROW(olv::assert_or_throw(c.condition, c.file, c.line, c.function, c.expression));
        } else {
            // The thrown object is a plain std::string, so a handler for std::exception would not
            // catch it. The flag makes a call that returns normally fail the test.
            bool caught = false;
            try {
                olv::assert_or_throw(c.condition, c.file, c.line, c.function, c.expression);
            } catch (const std::string& text) {
                caught = true;
                EXPECT_EQ(text, c.thrown);
            }
            EXPECT_TRUE(caught);
        }
        EXPECT_EQ(out.text(), "");
        EXPECT_EQ(err.text(), "");
    }
}

void function_with_check(int x)
{
    // The test below finds this line by subtracting 6 from its own __LINE__, so adding or removing
    // lines between the two breaks it.
    OLV_ASSERT(x > 0, "x>0", "void g()");
}

TEST(Assertion, MacroPassesLiteralTextsAndSourcePosition)
{
    EXPECT_NO_THROW(function_with_check(1));
    const int line = __LINE__ - 6; // the OLV_ASSERT line above
    try {
        function_with_check(0);
        FAIL() << "no throw";
    } catch (const std::string& text) {
        EXPECT_EQ(text, std::string("assert \"x>0\" failed at ") + __FILE__ + ":" + std::to_string(line) + " in void g()\n");
    }

    try {
        const int y = -1;
        OLV_ASSERT_EXPR(y >= 0);
        FAIL() << "no throw";
    } catch (const std::string& text) {
        // This macro makes the text from the expression itself. Only the start, the " in " and the
        // final newline are checked, because the function's name is spelled differently by
        // different compilers.
        EXPECT_EQ(text.rfind("assert \"y >= 0\" failed at ", 0), 0u) << text;
        EXPECT_NE(text.find(" in "), std::string::npos);
        EXPECT_EQ(text.back(), '\n');
    }
}

// ---------------------------------------------------------------- exception

TEST(Exception, WritesMessageToStandardErrorAtConstruction)
{
    stream_capture err(std::cerr);
    {
        // The object is built but not thrown, which shows that the constructor does the writing.
        // The newline is added to the output only, not to what().
        olv::exception never_thrown("msg");
        EXPECT_STREQ(never_thrown.what(), "msg");
    }
    EXPECT_EQ(err.text(), "msg\n");
}

TEST(Exception, CaughtAsStandardExceptionWithItsMessage)
{
    stream_capture err(std::cerr);
    std::string what;
    try {
        throw olv::exception("Cannot open file \"x.png\"");
    } catch (const std::exception& e) {
        // Copied into a string because the pointer from what() is valid only as long as the
        // exception object.
        what = e.what();
    }
    EXPECT_EQ(what, "Cannot open file \"x.png\"");
    // Written once, at construction; copies made while throwing write nothing.
    EXPECT_EQ(err.text(), "Cannot open file \"x.png\"\n");
}

TEST(Exception, CopyKeepsTheMessage)
{
    stream_capture err(std::cerr);
    olv::exception original(std::string("first"));
    olv::exception copy(original);
    EXPECT_STREQ(copy.what(), "first");
    EXPECT_EQ(err.text(), "first\n");
}

// ---------------------------------------------------------------- step timer

TEST(StepTimer, DisabledTimerPrintsNothing)
{
    // The capture is created outside the inner block because the timer reports when it is
    // destroyed. The text must be read after that, while the capture still exists.
    stream_capture out(std::cout);
    {
        olv::step_timer timer("gamma", false, 1024);
        timer.add_step("calc gamma", 10);
        timer.add_step("apply lut");
        // Moving start back makes the timer look two seconds old, so its silence cannot be put
        // down to a duration near zero.
        timer.start -= std::chrono::seconds(2);
    }
    EXPECT_EQ(out.text(), "");
}

TEST(StepTimer, UnnamedTimerWithoutStepsPrintsOneLine)
{
    stream_capture out(std::cout);
    {
        // The amount and a long duration do not add a throughput without a name.
        olv::step_timer timer("", true, 3ull << 30);
        timer.start -= std::chrono::milliseconds(1500);
    }
    const auto lines = lines_of(out.text());
    ASSERT_EQ(lines.size(), 1u) << out.text();
    EXPECT_TRUE(number_between(lines[0], "timer time: ", "")) << lines[0];
    // "timer time: " is 12 characters long, so the rest of the line is the number.
    EXPECT_GE(leading_number(lines[0].substr(12)), 1.5);
    EXPECT_EQ(out.text().back(), '\n');
}

TEST(StepTimer, NamedTimerWithTwoStepsPrintsHeaderStepsAndEnd)
{
    stream_capture out(std::cout);
    {
        olv::step_timer timer("gamma", true);
        timer.add_step("calc gamma");
        timer.add_step("apply lut");
    }
    const auto lines = lines_of(out.text());
    ASSERT_EQ(lines.size(), 4u) << out.text();
    EXPECT_TRUE(number_between(lines[0], "", " \t<- gamma")) << lines[0];
    EXPECT_TRUE(number_between(lines[1], "  ", " \t<- 0 calc gamma")) << lines[1];
    EXPECT_TRUE(number_between(lines[2], "  ", " \t<- 1 apply lut")) << lines[2];
    EXPECT_TRUE(number_between(lines[3], "  ", " to end")) << lines[3];
}

TEST(StepTimer, StepLabelsCountFromZeroAndEmptyTextIsTheIndexAlone)
{
    stream_capture out(std::cout);
    // A disabled timer still records its steps, so they can be inspected here without any report.
    olv::step_timer timer("labels", false);
    timer.add_step("init");
    timer.add_step("second", 5);
    timer.add_step("");
    ASSERT_EQ(timer.steps.size(), 3u);
    EXPECT_EQ(timer.steps[0].label, "0 init");
    EXPECT_EQ(timer.steps[1].label, "1 second");
    EXPECT_EQ(timer.steps[1].work_amount, 5);
    EXPECT_EQ(timer.steps[2].label, "2");
    // Less-or-equal, because two readings of the steady clock may be the same but do not go
    // backwards.
    EXPECT_LE(timer.start, timer.steps[0].time);
    EXPECT_LE(timer.steps[0].time, timer.steps[1].time);
}

TEST(StepTimer, HeaderThroughputOfThreeGibibytesOverOneAndAHalfSeconds)
{
    stream_capture out(std::cout);
    {
        // 3ull << 30 is 3 * 1024^3 bytes. Spread over 1.5 seconds that gives 2 in the report's
        // unit, which counts 1024^3 bytes as one GB.
        olv::step_timer timer("load", true, 3ull << 30);
        timer.start -= std::chrono::milliseconds(1500);
    }
    const auto lines = lines_of(out.text());
    ASSERT_EQ(lines.size(), 1u) << out.text();
    const std::string middle = " \t<- load \t";
    // The line is split at the name into the seconds on the left and the rate on the right, so the
    // two numbers can be checked against each other.
    const size_t cut = lines[0].find(middle);
    ASSERT_NE(cut, std::string::npos) << lines[0];
    const std::string first = lines[0].substr(0, cut);
    ASSERT_TRUE(is_number(first)) << lines[0];
    ASSERT_TRUE(number_between(lines[0].substr(cut + middle.size()), "", " GB/s")) << lines[0];
    const double seconds = std::stod(first);
    const double rate = std::stod(lines[0].substr(cut + middle.size()));
    EXPECT_GE(seconds, 1.5);
    // At least 1.5 seconds have passed, so 2 is the upper bound. The lower bound of 1.5 allows up
    // to two seconds in all.
    EXPECT_LE(rate, 2.0);
    EXPECT_GT(rate, 1.5); // about 2; the margin only absorbs a slow machine
    // The tolerance covers the rounding of both printed numbers, as a stream writes six
    // significant digits by default.
    EXPECT_NEAR(rate, 3.0 / seconds, 1e-4) << "throughput is amount / seconds / 1024^3";
}

TEST(StepTimer, NoThroughputWithoutAmount)
{
    stream_capture out(std::cout);
    {
        olv::step_timer timer("plain", true, 0);
        timer.start -= std::chrono::milliseconds(1500);
        timer.add_step("phase", 0);
    }
    EXPECT_EQ(out.text().find("GB/s"), std::string::npos) << out.text();
}

TEST(StepTimer, StepDurationsInWholeMicrosecondsWithExactThroughputs)
{
    using std::chrono::microseconds;
    using std::chrono::nanoseconds;
    stream_capture out(std::cout);
    {
        olv::step_timer timer("steps", true);
        timer.add_step("fast", 1610612736);    // 1.5 GiB
        timer.add_step("negative", -1610612736);
        timer.add_step("instant", 1000);       // truncates to 0 us
        timer.add_step("tiny");
        timer.add_step("", 0);
        // Place the steps at known offsets from the start.
        timer.start = std::chrono::steady_clock::now() - std::chrono::seconds(10);
        // Each duration is measured from the step before, the first one from start. 1610612736
        // bytes in 0.75 s is 1.5 / 0.75 = 2 GB/s, and a negative amount keeps its sign.
        timer.steps[0].time = timer.start + microseconds(750000);
        timer.steps[1].time = timer.steps[0].time + microseconds(750000);
        // 999 ns is cut to 0 whole microseconds, and no rate is printed for a zero duration
        // although an amount was given. The 1999 ns below are cut to 1 microsecond, printed as
        // 1e-06.
        timer.steps[2].time = timer.steps[1].time + nanoseconds(999);
        timer.steps[3].time = timer.steps[2].time + nanoseconds(1999);
        // The last step lies about 1.5015 s after start, which was set 10 s back, so at least
        // 8.498 s remain for the end line.
        timer.steps[4].time = timer.steps[3].time + microseconds(1500);
    }
    const auto lines = lines_of(out.text());
    ASSERT_EQ(lines.size(), 7u) << out.text();
    EXPECT_TRUE(number_between(lines[0], "", " \t<- steps")) << lines[0];
    EXPECT_EQ(lines[1], "  0.75 \t<- 0 fast \t2 GB/s");
    EXPECT_EQ(lines[2], "  0.75 \t<- 1 negative \t-2 GB/s");
    EXPECT_EQ(lines[3], "  0 \t<- 2 instant");
    EXPECT_EQ(lines[4], "  1e-06 \t<- 3 tiny");
    EXPECT_EQ(lines[5], "  0.0015 \t<- 4");
    EXPECT_TRUE(number_between(lines[6], "  ", " to end")) << lines[6];
    // The end reading is about 8.5 s after the last step.
    EXPECT_GE(leading_number(lines[6]), 8.49);
}

TEST(StepTimer, ReportsDuringExceptionUnwinding)
{
    stream_capture out(std::cout);
    bool caught = false;
    try {
        olv::step_timer timer("unwinding", true);
        // Unwinding destroys the timer before the handler runs, so the complete report is
        // expected, end line included.
        timer.add_step("before throw");
        throw std::runtime_error("failure");
    } catch (const std::runtime_error&) {
        caught = true;
    }
    EXPECT_TRUE(caught);
    const auto lines = lines_of(out.text());
    ASSERT_EQ(lines.size(), 3u) << out.text();
    EXPECT_TRUE(number_between(lines[0], "", " \t<- unwinding"));
    EXPECT_TRUE(number_between(lines[1], "  ", " \t<- 0 before throw"));
    EXPECT_TRUE(number_between(lines[2], "  ", " to end"));
}

TEST(StepTimer, NameMayBeExtendedWhileRunning)
{
    stream_capture out(std::cout);
    {
        olv::step_timer timer("open", true);
        // The report uses the name as it stands at destruction, so text added later still appears
        // in the header.
        timer.name += " photo.jpg";
    }
    const auto lines = lines_of(out.text());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(number_between(lines[0], "", " \t<- open photo.jpg")) << lines[0];
}

TEST(StepTimer, DestructorDoesNotThrowFromAFailingStream)
{
    // std::cout is shared by the whole test program, so its exception mask is saved here and put
    // back for the tests that follow.
    std::ios_base::iostate old_exceptions = std::cout.exceptions();
    {
        stream_capture out(std::cout);
        // The stream is already bad when the mask is set, so exceptions() throws at once. The mask
        // stays in place all the same, and every later write to the stream throws too.
        std::cout.setstate(std::ios_base::badbit);
        try {
            std::cout.exceptions(std::ios_base::badbit);
        } catch (const std::ios_base::failure&) {
        }
        // The timer reports at the end of this block, into a stream that throws on each write. A
        // destructor is noexcept unless declared otherwise, so an escaping exception would end the
        // program instead of failing this check.
        EXPECT_NO_THROW({
            olv::step_timer timer("quiet", true);
            timer.add_step("x");
        });
        // The old mask goes back before the state is cleared and before the capture puts back the
        // real buffer.
        std::cout.exceptions(old_exceptions);
        std::cout.clear();
    }
    std::cout.exceptions(old_exceptions);
    std::cout.clear();
}

// ---------------------------------------------------------------- QString output

TEST(QStringStream, WritesUtf8BytesWithoutQuotes)
{
    struct qstring_case
    {
        QString text;
        std::string bytes;
    };
    // The literals are split before "e" because a hex escape takes in every hex digit that
    // follows. The last row gives its length of 2 explicitly, since a C string would end at the
    // zero byte.
    const qstring_case cases[] = {
        {QString(), ""},
        {QStringLiteral("plain/path.png"), "plain/path.png"},
        {QString::fromUtf8("Gr\xC3\xBC\xC3\x9F" "e/\xE6\x97\xA5\xE6\x9C\xAC.jpg"),
         "Gr\xC3\xBC\xC3\x9F" "e/\xE6\x97\xA5\xE6\x9C\xAC.jpg"},
        {QString::fromUtf8("\xF0\x9F\x98\x80"), "\xF0\x9F\x98\x80"},
        {QString(QChar(0)) + "x", std::string("\0x", 2)},
    };
    for (const qstring_case& c : cases) {
        std::ostringstream out;
        std::ostream& returned = out << c.text;
        // The operator has to return the stream it was given, otherwise the chained output below
        // would not work.
        EXPECT_EQ(&returned, &out);
        EXPECT_EQ(out.str(), c.bytes);
    }
    std::ostringstream chained;
    chained << "Loading " << QStringLiteral("a.png") << " done" << std::endl;
    EXPECT_EQ(chained.str(), "Loading a.png done\n");
}

} // namespace
