// The observations file pxcalib reads back for its solves ("/rebodycal", "/rebasecal"): any
// file loads or is refused with a message, and a refused load leaves the document as it was.
// A file that loads also makes an observation store (its device's sensor model built from the
// file's configuration), and the store's own document, as the store file writer puts it out,
// reads back with the same bases, observations and hits. (By the file's format, a store without
// base stations, or a single-base one whose primary has no record, writes its device alone,
// which reads back as one empty base of serial 0; and a primary of 0 is written as none.)
#include <cmath>
#include <cstdio>
#include <string>

#include "corvanlib/json/json.h"
#include "fuzz/fuzz_support.h"
#include "pxcalib/solvers/observations_file.h"
#include "pxcalib/solvers/photonarch_observations.h"

namespace {

using namespace corvan;

// Hit angles are written with six decimals.
bool SameAngle(double a, double b) {
  return std::fabs(a - b) <= 5e-7 + 1e-12 * std::fabs(a);
}

void CheckSameBases(const CPhotonarchObservations& store, const CPhotonarchObservations& reread) {
  FUZZ_CHECK(reread.bases.size() == store.bases.size());
  for (const auto& [serial, base] : store.bases) {
    const auto found = reread.bases.find(serial);
    FUZZ_CHECK(found != reread.bases.end());
    const PerBaseObservations& other = found->second;
    FUZZ_CHECK(other.observations.size() == base.observations.size());
    FUZZ_CHECK(other.sensorHitCounts == base.sensorHitCounts);
    for (size_t i = 0; i < base.observations.size(); ++i) {
      const auto& hits = base.observations[i].hits;
      const auto& other_hits = other.observations[i].hits;
      FUZZ_CHECK(other_hits.size() == hits.size());
      for (size_t h = 0; h < hits.size(); ++h) {
        FUZZ_CHECK(other_hits[h].sensorId == hits[h].sensorId);
        FUZZ_CHECK(SameAngle(other_hits[h].angle[0], hits[h].angle[0]) &&
                   SameAngle(other_hits[h].angle[1], hits[h].angle[1]));
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  corvan::fuzz::QuietLibraryMessages();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static fuzz::ScratchFile file;
  const std::string& path = file.Write(data, size);
  ObservationsDocument document;
  document.primaryBaseSerial = 0x1234ABCD;
  if (!LoadObservationsFile(path, &document)) {
    FUZZ_CHECK(document.primaryBaseSerial == 0x1234ABCD && document.bases.empty());
    return 0;
  }
  // The number of "per_base" elements (0 for an empty list), or 1 for the single-base form.
  FUZZ_CHECK(document.expectedBaseCount >= 0);
  for (const auto& [serial, base] : document.bases) {
    for (const PoseObservation& observation : base.observations) {
      for (const SensorAngles& hit : observation.hits) {
        FUZZ_CHECK(hit.sensorId >= 0 && hit.sensorId < 32);
        FUZZ_CHECK(std::isfinite(hit.angle[0]) && std::isfinite(hit.angle[1]));
      }
    }
  }

  const auto store = CPhotonarchObservations::LoadFromFile(path);
  FUZZ_CHECK(store != nullptr);
  FUZZ_CHECK(store->bases.size() == document.bases.size());
  const uint32_t primary = store->primaryBaseSerial;
  if (store->bases.empty() ||
      (store->expectedBaseCount < 2 && primary != 0 && store->bases.count(primary) == 0)) {
    return 0;
  }
  Json::Value written;
  store->ToJson(&written);
  Json::Value root;
  std::string errors;
  if (!ParseJsonText(WriteJsonCompact(written), &root, &errors)) {
    std::fprintf(stderr, "written store does not parse: %s\n", errors.c_str());
    FUZZ_CHECK(false);
  }
  const auto reread = CPhotonarchObservations::FromJson(root, &errors);
  if (reread == nullptr) std::fprintf(stderr, "written store does not read: %s\n", errors.c_str());
  FUZZ_CHECK(reread != nullptr);
  FUZZ_CHECK(primary == 0 || reread->primaryBaseSerial == primary);
  CheckSameBases(*store, *reread);
  return 0;
}
