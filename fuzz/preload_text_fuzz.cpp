// "/preloadcalibration": a base station's configuration typed in as "%OD <bit count> <hex>".
// Any text decodes, is refused as unparsed, or holds no frame; only a decoded one is applied.
#include <string>

#include "corvanlib/config/base_dynamic_state.h"
#include "corvanlib/config/base_station_info.h"
#include "fuzz/fuzz_support.h"
#include "pxcalib/driver/program_state.h"
#include "pxcalib/preload_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace corvan;
  const std::string text(reinterpret_cast<const char*>(data), size);
  BaseStationInfo info;
  BaseDynamicState dynamic;
  info.serialNumber = 0x1234ABCD;
  const PreloadResult result = DecodePreloadText(text, &info, &dynamic);
  if (result == PreloadResult::kDecoded) {
    FUZZ_CHECK(info.valid);
  } else {
    FUZZ_CHECK(info.serialNumber == 0x1234ABCD && !info.valid);
  }
  ResetProgramState();
  FUZZ_CHECK(ApplyPreloadText(text) == (result == PreloadResult::kDecoded));
  ResetProgramState();
  return 0;
}
