#pragma once

#include <string>

#include "corvanlib/config/base_dynamic_state.h"
#include "corvanlib/config/base_station_info.h"

namespace corvan {

// "/preloadcalibration": a base station's configuration typed in from its own "od" output,
// so that captures need not wait for its BDX stream. The text is "%OD <bit count> <hex>": the
// frame's bits, most significant first, packed into bytes written as hexadecimal.

enum class PreloadResult {
  kDecoded,
  kUnparsed,    // not of the form above, fewer than 20 bits, or more bits than the hex holds
  kNotDecoded,  // the bits hold no valid BDX frame
};

// Decodes the text into the two records; they are written only for kDecoded.
PreloadResult DecodePreloadText(const std::string& text, BaseStationInfo* info,
                                BaseDynamicState* dynamic);

// Decodes the text and makes it the preloaded base (ApplyPreloadedCalibration). False, with the
// reason printed, when the text cannot be used.
bool ApplyPreloadText(const std::string& text);

}  // namespace corvan
