#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace corvan {

// Text conversions and small text tools. They keep no state, so any number of threads may
// convert at once.

// wchar_t is 32 bits here and holds one code point per unit, as hidapi hands out its strings.
static_assert(sizeof(wchar_t) == 4, "wide text is expected to hold one code point per unit");

// Each code point becomes 1 to 4 UTF-8 bytes. Empty when the text holds a unit that is no
// Unicode scalar value (a surrogate, or above 0x10FFFF); a null text gives an empty text.
std::string Str_WideToUtf8(const wchar_t* text);
// Decodes UTF-8, one code point per unit. Empty when any sequence is malformed: a stray or
// missing continuation byte, an overlong form, a surrogate, or a value above 0x10FFFF.
std::wstring Str_Utf8ToWide(const char* text);

// A copy with the ASCII letters made lower case; other bytes stay.
std::string Str_ToLower(const std::string& text);
// A copy with the ASCII letters made upper case; other bytes stay.
std::string Str_ToUpper(const std::string& text);
// Decimal digits.
std::string Str_FromUInt64(uint64_t value);
// Copies at most size - 1 bytes of the source, fills the rest of the destination with zeros
// and always ends it with a terminator at size - 1. Size must be at least 1. Returns the
// destination.
char* Str_CopyBounded(char* destination, size_t size, const char* source);

// printf into a string, however long the text. A format that fails gives nothing.
std::string Str_Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Str_AppendFormat(std::string* text, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

}  // namespace corvan
