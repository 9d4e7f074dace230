// The point file of "/pointcal", read and solved as the command does: any file is refused with
// a message or solved, and a solve that succeeds leaves a base configuration that reads back
// with its 14 values.
//
// Input: a byte that picks the base's model, then the file.
#include <cstdio>
#include <string>
#include <vector>

#include "corvanlib/config/base_station_info.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/input_cursor.h"
#include "pxcalib/solvers/base_config_file.h"
#include "pxcalib/solvers/basestation_plane_model.h"
#include "pxcalib/solvers/fixed_point_calibration.h"
#include "testing/support/temporary_folder.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  corvan::fuzz::QuietLibraryMessages();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace corvan;
  static fuzz::ScratchFile file;
  static const TemporaryFolder output("point_file_fuzz");
  static constexpr uint8_t kModels[] = {0, 7, 10, 11, 13};
  fuzz::InputCursor input(data, size);
  BaseStationInfo base;
  base.valid = true;
  base.serialNumber = 0x0BA5E003;
  base.modelId = kModels[input.Byte() % 5];
  base.baseCalibration.assign(BaseStationInfo::kValueCount, 0.0);
  const std::vector<uint8_t> text = input.Rest();
  const std::string written = output.PathOf("auto_0BA5E003.json");
  std::remove(written.c_str());
  if (RunPointCalibration(BasestationPlaneModel(base), file.Write(text.data(), text.size()),
                          output.path())) {
    BaseStationInfo solved;
    FUZZ_CHECK(ReadBaseConfigFile(written, &solved));
    FUZZ_CHECK(solved.serialNumber == base.serialNumber &&
               solved.baseCalibration.size() == BaseStationInfo::kValueCount);
  }
  return 0;
}
