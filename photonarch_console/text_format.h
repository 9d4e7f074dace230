#pragma once

#include <string>

namespace corvan {

// Appends the printf-style text to *text, whatever its length.
void AppendFormat(std::string* text, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace corvan
