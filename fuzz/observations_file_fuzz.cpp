// The observations file pxcalib reads back for its solves ("/rebodycal", "/rebasecal"): any
// file loads or is refused with a message, and a refused load leaves the document as it was.
#include <cmath>

#include "fuzz/fuzz_support.h"
#include "pxcalib/solvers/observations_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace corvan;
  static fuzz::ScratchFile file;
  ObservationsDocument document;
  document.primaryBaseSerial = 0x1234ABCD;
  if (!LoadObservationsFile(file.Write(data, size), &document)) {
    FUZZ_CHECK(document.primaryBaseSerial == 0x1234ABCD && document.bases.empty());
    return 0;
  }
  FUZZ_CHECK(document.expectedBaseCount >= 1);
  for (const auto& [serial, base] : document.bases) {
    for (const PoseObservation& observation : base.observations) {
      for (const SensorAngles& hit : observation.hits) {
        FUZZ_CHECK(hit.sensorId >= 0 && hit.sensorId < 32);
        FUZZ_CHECK(std::isfinite(hit.angle[0]) && std::isfinite(hit.angle[1]));
      }
    }
  }
  return 0;
}
