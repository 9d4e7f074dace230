/*
 * Appends printf-style text by measuring it first, then formatting in place.
 */
#include "photonarch_console/text_format.h"

#include <cstdarg>
#include <cstdio>

namespace corvan {

void AppendFormat(std::string* text, const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  // One vsnprintf uses up a va_list, so the writing pass needs this copy.
  va_copy(again, args);
  const int length = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  if (length > 0) {
    const size_t start = text->size();
    // The extra byte takes vsnprintf's terminator; the next resize drops it.
    text->resize(start + static_cast<size_t>(length) + 1);
    std::vsnprintf(&(*text)[start], static_cast<size_t>(length) + 1, format, again);
    text->resize(start + static_cast<size_t>(length));
  }
  va_end(again);
}

}  // namespace corvan
