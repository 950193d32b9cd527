#pragma once

// An exception that an event handler, a timer, a slot or a queued call threw
// and nobody caught on its way up. Qt's event loop is not made for
// exceptions passing through it, so the application object's notify()
// catches every one where the event is handed to its receiver, and the
// process goes on with the next event. What was caught is told here: one
// log line always, then the program's handler (the window tells it to the
// person or to its companion).

#include <QString>

#include <exception>
#include <functional>

namespace olv {

struct escaped_exception
{
    // A std::bad_alloc: memory that could not be had.
    bool memory = false;
    // The exception's type and what() ("std::bad_alloc: std::bad_alloc");
    // "an exception of unknown type" for anything that is no std::exception.
    QString what;
    // Where it was caught: the receiver's class and the event's type.
    QString receiver_class;
    int event_type = 0;
};

using escaped_exception_handler = std::function<void(const escaped_exception&)>;

// Installs the handler of later escaped exceptions and returns the one it
// replaces (empty: only the log line).
escaped_exception_handler set_escaped_exception_handler(escaped_exception_handler handler);

// Tells the exception caught at the event dispatch: the critical log line
// "<what> reached the event dispatch (<receiver class>, event <type>); the
// program goes on.", then the handler. Telling may run an event loop (a
// box): an exception that reaches the dispatch while one is being told, or
// one the handler itself throws (a second std::bad_alloc while it tells),
// gets the log line only, and so does one caught on another thread (Qt
// hands the events of every thread to notify()). Never throws.
void tell_escaped_exception(std::exception_ptr caught, const char* receiver_class, int event_type) noexcept;

// How many exceptions were caught at the event dispatch in this process.
int escaped_exception_count();

} // namespace olv
