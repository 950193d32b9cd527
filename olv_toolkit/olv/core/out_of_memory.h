#pragma once

// The message shown when the pixels of a new image cannot be allocated.
//
// This header includes nothing of the toolkit, so that a program's main
// (the shared test main, for one) can install a handler with only Qt and the
// standard library on its include path.

#include <exception>
#include <functional>

class QString;

namespace olv {

// Receives the width and the height of the image that could not be made.
using out_of_memory_handler = std::function<void(int width, int height)>;

// Tells the user that an image of width x height could not be allocated.
// Every call is counted, then handed to the installed handler; without one,
// show_out_of_memory_box is used. Safe to call from any thread.
void report_out_of_memory(int width, int height);

// Installs the handler of later reports and returns the one it replaces (an
// empty function stands for the default, show_out_of_memory_box).
out_of_memory_handler set_out_of_memory_handler(out_of_memory_handler handler);

// Number of reports made by this process so far.
int out_of_memory_report_count();

// The default handler: a critical message box without a parent, with an Ok
// button, when called on the GUI thread of a QApplication. Elsewhere (another
// thread, no QApplication) widgets must not be made, and the title and the
// text go to standard error instead.
void show_out_of_memory_box(int width, int height);

// A handler that never shows a box: writes the title and the text, each
// followed by a line break, to standard error.
void write_out_of_memory_to_stderr(int width, int height);

// The translated texts of the message ("QObject" context).
QString out_of_memory_title();
QString out_of_memory_text(int width, int height);

// True for an exception that tells of memory the process could not have:
// std::bad_alloc, and a std::system_error of a resource the system would
// not give (a thread that cannot start under the address-space or the
// process limit: EAGAIN, ENOMEM). Both are told as memory and the limit.
bool is_memory_exception(const std::exception_ptr& error);

} // namespace olv
