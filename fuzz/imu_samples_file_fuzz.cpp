// The IMU samples file that "/reimucal" reads back: any file gives its samples or is refused
// with a message naming what was wrong.
#include <vector>

#include "fuzz/fuzz_support.h"
#include "pxcalib/driver/imu/imu_samples_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace corvan;
  static fuzz::ScratchFile file;
  std::vector<ImuSampleRecord> samples;
  Json::Value root;
  const std::string& path = file.Write(data, size);
  ReadImuSamplesFile(path, &samples, &root);
  ReadImuSamplesFile(path, nullptr, nullptr);
  return 0;
}
