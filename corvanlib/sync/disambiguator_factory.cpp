/*
 * Builds the strategy object for a mode number and deletes it again. Null options mean the
 * defaults, and modes without a built-in strategy, auto included, yield null.
 */
#include "corvanlib/sync/disambiguation_mode.h"
#include "corvanlib/sync/disambiguator.h"
#include "corvanlib/sync/disambiguator_framer.h"
#include "corvanlib/sync/disambiguator_sync_on_beam.h"
#include "corvanlib/sync/disambiguator_tdm.h"

namespace corvan {

IDisambiguator* CreateDisambiguator(int32_t mode, const DisambiguationOptions* options,
                                    uint32_t sensorType) {
  // One copy feeds both the constructor and SetOptions below, so they always agree.
  const DisambiguationOptions chosen = options != nullptr ? *options : DisambiguationOptions();
  IDisambiguator* disambiguator = nullptr;
  switch (mode) {
    case kDisambiguationTdm: disambiguator = new CDisambiguatorTDM(chosen, sensorType); break;
    case kDisambiguationFramer: disambiguator = new CDisambiguatorFramer(chosen, sensorType); break;
    // This constructor takes no arguments; the SetOptions and SetSensorType calls after the switch
    // are what give it the options and type.
    case kDisambiguationSyncOnBeam: disambiguator = new CDisambiguatorSyncOnBeam(); break;
    default: return nullptr;
  }
  disambiguator->SetOptions(chosen);
  disambiguator->SetSensorType(sensorType);
  return disambiguator;
}

void DestroyDisambiguator(IDisambiguator* disambiguator) { delete disambiguator; }

}  // namespace corvan
