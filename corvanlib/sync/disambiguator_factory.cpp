#include "corvanlib/sync/disambiguation_mode.h"
#include "corvanlib/sync/disambiguator.h"
#include "corvanlib/sync/disambiguator_framer.h"
#include "corvanlib/sync/disambiguator_sync_on_beam.h"

namespace corvan {

IDisambiguator* CreateDisambiguator(int32_t mode, const DisambiguationOptions* options,
                                    uint32_t sensorType) {
  IDisambiguator* disambiguator = nullptr;
  switch (mode) {
    case kDisambiguationFramer:
      disambiguator = new CDisambiguatorFramer(
          options != nullptr ? *options : DisambiguationOptions(), sensorType);
      break;
    case kDisambiguationSyncOnBeam: disambiguator = new CDisambiguatorSyncOnBeam(); break;
    default: return nullptr;  // includes TDM, not available in this build
  }
  disambiguator->SetOptions(options != nullptr ? *options : DisambiguationOptions());
  disambiguator->SetSensorType(sensorType);
  return disambiguator;
}

void DestroyDisambiguator(IDisambiguator* disambiguator) { delete disambiguator; }

}  // namespace corvan
