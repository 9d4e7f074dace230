/*
 * Converts between wide text and UTF-8, and offers ASCII case changes, number formatting, bounded
 * copying and printf-style formatting into std::string. Both conversions are all or nothing: one
 * invalid character or malformed sequence gives an empty result, never a partial one.
 */
#include "corvanlib/platform/text_convert.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>

namespace corvan {
namespace {

bool IsScalarValue(uint32_t code_point) {
  // Excludes the UTF-16 surrogate range and values above 0x10FFFF, which no UTF-8 text may encode.
  return code_point <= 0x10FFFF && (code_point < 0xD800 || code_point > 0xDFFF);
}

bool IsContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Decodes the sequence at text, moving text past it. False when it is malformed.
bool DecodeOne(const unsigned char** text, uint32_t* code_point) {
  const unsigned char lead = **text;
  int extra;
  uint32_t value;
  uint32_t smallest;
  // The lead byte fixes the number of continuation bytes and the least value that length may
  // encode; a continuation byte, or 0xF8 to 0xFF, as lead fails every test.
  if (lead < 0x80) {
    extra = 0, value = lead, smallest = 0;
  } else if ((lead & 0xE0) == 0xC0) {
    extra = 1, value = lead & 0x1Fu, smallest = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    extra = 2, value = lead & 0x0Fu, smallest = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    extra = 3, value = lead & 0x07u, smallest = 0x10000;
  } else {
    return false;
  }
  const unsigned char* next = *text + 1;
  for (int i = 0; i < extra; ++i, ++next) {
    // The terminator is no continuation byte, so a cut sequence stops here.
    if (!IsContinuation(*next)) return false;
    value = (value << 6) | (*next & 0x3Fu);
  }
  // The lower bound rejects overlong forms: C0 80 decodes to 0, below 0x80, and fails; F4 90 80 80
  // gives 0x110000 and fails the range test.
  if (value < smallest || !IsScalarValue(value)) return false;
  *text = next;
  *code_point = value;
  return true;
}

void AppendFormatV(std::string* text, const char* format, va_list args) {
  // Most texts fit the stack buffer; a longer one is formatted a second time in place.
  char buffer[256];
  va_list again;
  // The first vsnprintf consumes args, so the copy keeps an unread list for the second pass.
  va_copy(again, args);
  const int length = std::vsnprintf(buffer, sizeof(buffer), format, args);
  // A negative length, vsnprintf's report of an error, appends nothing.
  if (length >= 0 && static_cast<size_t>(length) < sizeof(buffer)) {
    text->append(buffer, static_cast<size_t>(length));
  } else if (length >= 0) {
    const size_t start = text->size();
    // One extra byte makes room for the terminator vsnprintf writes, and the next resize drops it:
    // a 300-character result grows the text by 301, then leaves it 300 longer than before.
    text->resize(start + static_cast<size_t>(length) + 1);
    std::vsnprintf(&(*text)[start], static_cast<size_t>(length) + 1, format, again);
    text->resize(start + static_cast<size_t>(length));
  }
  va_end(again);
}

}  // namespace

std::string Str_WideToUtf8(const wchar_t* text) {
  std::string utf8;
  if (text == nullptr) return utf8;
  for (; *text != L'\0'; ++text) {
    const uint32_t c = static_cast<uint32_t>(*text);
    // Each wchar_t is taken as one whole code point, so a surrogate value or one above 0x10FFFF
    // empties the result.
    if (!IsScalarValue(c)) return std::string();
    if (c < 0x80) {
      utf8 += static_cast<char>(c);
    } else if (c < 0x800) {
      // Two bytes carry 11 bits: U+00E9 gives 0xC3 0xA9.
      utf8 += static_cast<char>(0xC0 | (c >> 6));
      utf8 += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      utf8 += static_cast<char>(0xE0 | (c >> 12));
      utf8 += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      utf8 += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      utf8 += static_cast<char>(0xF0 | (c >> 18));
      utf8 += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      utf8 += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      utf8 += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return utf8;
}

std::wstring Str_Utf8ToWide(const char* text) {
  std::wstring wide;
  if (text == nullptr) return wide;
  const unsigned char* next = reinterpret_cast<const unsigned char*>(text);
  while (*next != '\0') {
    uint32_t code_point;
    // A malformed sequence discards what was already decoded.
    if (!DecodeOne(&next, &code_point)) return std::wstring();
    wide += static_cast<wchar_t>(code_point);
  }
  return wide;
}

std::string Str_ToLower(const std::string& text) {
  std::string lower = text;
  for (char& c : lower) {
    // Only ASCII letters change; bytes of UTF-8 sequences, all 0x80 or above, stay as they are.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

std::string Str_ToUpper(const std::string& text) {
  std::string upper = text;
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper;
}

std::string Str_FromUInt64(uint64_t value) {
  // The largest uint64_t has 20 digits, so 24 bytes hold it with its terminator.
  char digits[24];
  std::snprintf(digits, sizeof(digits), "%" PRIu64, value);
  return digits;
}

char* Str_CopyBounded(char* destination, size_t size, const char* source) {
  size_t i = 0;
  // At most size - 1 bytes are copied and the rest of the buffer is zero-filled, so the result
  // ends in a terminator whenever size is at least 1: size 4 with "abcdef" gives "abc". A size of
  // 0 writes nothing.
  for (; i + 1 < size && source[i] != '\0'; ++i) destination[i] = source[i];
  for (; i < size; ++i) destination[i] = '\0';
  return destination;
}

void Str_AppendFormat(std::string* text, const char* format, ...) {
  va_list args;
  va_start(args, format);
  // Appends after the existing text instead of replacing it.
  AppendFormatV(text, format, args);
  va_end(args);
}

std::string Str_Format(const char* format, ...) {
  std::string text;
  va_list args;
  va_start(args, format);
  AppendFormatV(&text, format, args);
  va_end(args);
  return text;
}

}  // namespace corvan
