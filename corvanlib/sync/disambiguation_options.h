#pragma once

#include <cstdint>

namespace corvan {

// Options every disambiguator copies on SetOptions; the sync-detect source fills them from its
// mode string.
struct DisambiguationOptions {
  bool rightSync = true;          // frames end at the next sync (mode option "right")
  bool emitUnidentified = false;  // also emit frames of bases whose serial is not yet known
  bool acceptRunts = false;       // the framer keeps hits below its runt limit
  bool reservedFlag = true;       // carried along; no disambiguator reads it
  int32_t queueCapacity = 16;     // bound of each output queue, at least 1
  int32_t cal = 0;                // used as bool: sync-on-beam with calibration (mode option "cal")

  // The defaults, then from the flag word: bit 1 sets acceptRunts, bit 2 clears reservedFlag,
  // bit 3 sets cal. Bit 0 asks for rightSync, which is on anyway.
  static DisambiguationOptions FromFlags(int32_t flags);
};

}  // namespace corvan
