#pragma once

// Small helpers of the workflow's long operations: a guard that runs a
// clean-up when it ends, a guard that marks the entry and the exit of a call
// on the debug output (olv::debug_out), and the one-line trace of named
// values there.
//
//     scope_exit reset([this] { ai_state[0] = 0; });
//     scope_trace trace("void MainWindow::calc_ai_mask(const std::function<void()>&, bool)");
//     trace_line().add("force", force).add("rect_border", subject_rect);

#include "olv/core/debug_output.h"
#include "olv/core/qstring_ostream.h"

#include <QRect>
#include <QSize>
#include <QString>

#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <type_traits>
#include <utility>

// Calls its function when destroyed while armed, then releases the function.
class scope_exit
{
public:
    scope_exit() = default;
    explicit scope_exit(std::function<void()> function)
        : function_(std::move(function))
        , armed_(true)
    {
    }
    ~scope_exit() { run(); }
    scope_exit(const scope_exit&) = delete;
    scope_exit& operator=(const scope_exit&) = delete;

    // Replaces the function and arms the guard.
    void arm(std::function<void()> function)
    {
        function_ = std::move(function);
        armed_ = true;
    }
    // The function is not called and is released.
    void disarm()
    {
        armed_ = false;
        function_ = nullptr;
    }
    bool armed() const { return armed_; }

    // Calls the function now when armed (once), disarming the guard.
    void run()
    {
        if (!armed_) {
            return;
        }
        armed_ = false;
        std::function<void()> function = std::move(function_);
        function_ = nullptr;
        if (function) {
            function();
        }
    }

private:
    std::function<void()> function_;
    bool armed_ = false;
};

// Writes "{" and then "}" followed by "<file>:<line>\t<signature>" as lines
// on the debug output when it is made and when it ends. The file and line are
// those of the place that makes it.
class scope_trace
{
public:
    explicit scope_trace(const char* signature, const char* file = __builtin_FILE(), int line = __builtin_LINE())
        : text_(std::string(file) + ":" + std::to_string(line) + "\t" + signature)
    {
        olv::debug_out() << "{" << text_ << std::endl;
    }
    ~scope_trace() { olv::debug_out() << "}" << text_ << std::endl; }
    scope_trace(const scope_trace&) = delete;
    scope_trace& operator=(const scope_trace&) = delete;

private:
    std::string text_;
};

// One trace line on the debug output: for every added entry its expression
// text, ": ", its value and a blank; the line ends when the object does (at
// the end of the full expression for a temporary). Booleans print as 0 or 1,
// sizes as WxH, rectangles as "x1:y1 wxh". A string literal is traced with
// literal(): its expression text is the literal with its double quotes.
class trace_line
{
public:
    trace_line() = default;
    ~trace_line() { olv::debug_out() << line_.str() << std::endl; }
    trace_line(const trace_line&) = delete;
    trace_line& operator=(const trace_line&) = delete;

    template <typename T>
    trace_line& add(const char* expression, const T& value)
    {
        line_ << expression << ": ";
        put(value);
        line_ << " ";
        return *this;
    }
    trace_line& literal(const char* text) { return add(("\"" + std::string(text) + "\"").c_str(), text); }

private:
    void put(bool value) { line_ << (value ? 1 : 0); }
    void put(const QSize& size) { line_ << size.width() << "x" << size.height(); }
    void put(const QRect& rect)
    {
        line_ << rect.left() << ":" << rect.top() << " " << rect.width() << "x" << rect.height();
    }
    void put(const QString& text) { line_ << text; }
    void put(const char* text) { line_ << text; }
    template <typename T>
    std::enable_if_t<std::is_arithmetic_v<T>> put(const T& value)
    {
        line_ << value;
    }

    std::ostringstream line_;
};
