#pragma once

// Writes a QString to a standard stream as UTF-8 bytes (no quotes, no line
// break), for paths and names in standard-output and standard-error messages.

#include <QString>

#include <ostream>

std::ostream& operator<<(std::ostream& stream, const QString& text);
