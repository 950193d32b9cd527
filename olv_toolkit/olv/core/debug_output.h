#pragma once

// Debug output: pass timing trees, parameter dumps, call traces and Qt's
// debug messages. Developers read it; a user's terminal shows it only when
// asked for (SARVELLE_VERBOSE=1, which --verbose sets).
//
//     olv::debug_out() << "rotation_correction: " << angle << std::endl;
//
// Until something takes the stream over (the application log puts its
// capture in front of it: kept in the log, passed to the terminal only when
// verbose), debug_out writes through std::cout, whatever buffer std::cout has
// at the time of the write.

#include <iosfwd>

namespace olv {

// The process-wide stream of debug output.
std::ostream& debug_out();

// Whether debug output is to reach the terminal: the environment variable
// SARVELLE_VERBOSE is set to "1" (read at every call).
bool verbose_terminal();

} // namespace olv
