/*
 * Turns a base station's fault bits and mode into the console's short texts.
 */
#include "photonarch_console/base_station_texts.h"

#include <cstdint>

namespace corvan {

std::string BaseFaultsText(int bits) {
  if (bits == 0) return "none";
  static const struct {
    int bit;
    const char* text;
  } kFaults[] = {{0x4, "+laser0"},    {0x8, "+laser1"},     {0x10, "+motor0"}, {0x20, "+motor1"},
                 {0x40, "+temp_low"}, {0x80, "+temp_high"}, {0x2, "+unknown"}};
  std::string text;
  // The table's order, not bit order, sets the output order, so 0x2's "+unknown" always comes
  // last.
  for (const auto& fault : kFaults) {
    if (bits & fault.bit) text += fault.text;
  }
  return text;
}

std::string BaseModeText(int mode, int channel) {
  switch (mode) {
    case 0: return "?";
    case 1: return "A";
    case 2: return "B";
    case 3: return "C";
    case 4:
      // Widened: channel + 1 of the largest int does not overflow.
      return std::to_string(static_cast<int64_t>(channel) + 1);
    // Negative and unknown modes give an empty text.
    default: return std::string();
  }
}

}  // namespace corvan
