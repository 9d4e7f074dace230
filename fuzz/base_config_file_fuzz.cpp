// A base-station configuration file, as pxcalib reads one for its plots and calibrations: any
// file loads or is refused with a message, and a record read as valid has its 14 calibration
// values.
#include "corvanlib/config/base_station_info.h"
#include "fuzz/fuzz_support.h"
#include "pxcalib/solvers/base_config_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace corvan;
  static fuzz::ScratchFile file;
  BaseStationInfo base;
  if (ReadBaseConfigFile(file.Write(data, size), &base) && base.valid) {
    FUZZ_CHECK(base.baseCalibration.size() == BaseStationInfo::kValueCount);
  }
  return 0;
}
