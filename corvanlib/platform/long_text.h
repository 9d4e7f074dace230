#pragma once

#include <cstdint>

namespace corvan {

// Numbers typed on a command line or at a prompt, read as `strtol` and `strtoul` read them on
// the platform the tools come from, where `long` has 32 bits: base 0 (decimal, "0x" hex, a
// leading 0 octal), leading blanks and one sign allowed, anything after the number ignored,
// and text that is no number reads as 0. A value beyond the 32-bit range is clamped, never
// wrapped. Null reads as 0.

// The value clamped to INT32_MIN..INT32_MAX.
int32_t StrToLong32(const char* text);
// The magnitude clamped to UINT32_MAX; a '-' then negates it modulo 2^32, as strtoul does
// ("-1" gives 0xFFFFFFFF).
uint32_t StrToULong32(const char* text);

}  // namespace corvan
