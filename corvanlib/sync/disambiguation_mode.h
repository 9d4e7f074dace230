#pragma once

#include <cstdint>

namespace corvan {

// The disambiguation strategies by number; the numbers are stored and passed between layers.
enum DisambiguationMode : int32_t {
  kDisambiguationTdm = 0,
  kDisambiguationFramer = 1,
  kDisambiguationSyncOnBeam = 2,
  kDisambiguationAuto = 254,  // the data source's own choice between TDM and the framer
  kDisambiguationUnknown = 255,
};

// "tdm", "framer", "synconbeam", "auto"; the empty string for any other mode.
const char* DisambiguationModeName(int32_t mode);

// The mode named, ignoring case; kDisambiguationUnknown for null, empty or any other text.
int32_t ParseDisambiguationMode(const char* name);

}  // namespace corvan
