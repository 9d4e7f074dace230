#pragma once

#include <string>

namespace corvan {

// A base station's fault bits as the console prints them: "none" for 0, else "+laser0",
// "+laser1", "+motor0", "+motor1", "+temp_low", "+temp_high", "+unknown" for the bits 0x4,
// 0x8, 0x10, 0x20, 0x40, 0x80, 0x2 that are set, in that order; other bits add nothing.
std::string BaseFaultsText(int bits);

// A base station's mode: "?", "A", "B", "C" for 0 to 3; for 4 (sync on beam) its channel
// counted from 1; empty for any other mode.
std::string BaseModeText(int mode, int channel);

}  // namespace corvan
