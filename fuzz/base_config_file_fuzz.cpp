// A base-station configuration file, as pxcalib reads one for its plots and calibrations: any
// file loads or is refused with a message and a reset record. A record read is valid exactly
// when it has a serial, and it reads back the same from its own JSON form, as a file written
// from it would hold it.
#include "corvanlib/config/base_station_info.h"
#include "fuzz/fuzz_support.h"
#include "pxcalib/solvers/base_config_file.h"
#include "pxcalib/solvers/base_config_json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace corvan;
  static fuzz::ScratchFile file;
  BaseStationInfo base;
  if (!ReadBaseConfigFile(file.Write(data, size), &base)) {
    FUZZ_CHECK(!base.valid && base.serialNumber == 0 && base.baseCalibration.empty());
    return 0;
  }
  FUZZ_CHECK(base.valid == (base.serialNumber != 0));
  if (!base.valid) return 0;
  Json::Value written;
  BaseStationInfoToJson(base, &written);
  BaseStationInfo reread;
  FUZZ_CHECK(BaseStationInfoFromJson(&reread, written));
  FUZZ_CHECK(reread.serialNumber == base.serialNumber && reread.modelId == base.modelId &&
             reread.bdxVersion == base.bdxVersion && reread.baseCalibration == base.baseCalibration);
  return 0;
}
