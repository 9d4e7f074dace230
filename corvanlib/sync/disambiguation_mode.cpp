/*
 * Translates mode numbers to names and names back through one table, so the two directions stay in
 * step. Parsing ignores case but needs a whole match.
 */
#include "corvanlib/sync/disambiguation_mode.h"

#include <strings.h>

namespace corvan {
namespace {

struct ModeName {
  int32_t mode;
  const char* name;
};

constexpr ModeName kModeNames[] = {
    {kDisambiguationTdm, "tdm"},
    {kDisambiguationFramer, "framer"},
    {kDisambiguationSyncOnBeam, "synconbeam"},
    {kDisambiguationAuto, "auto"},
};

}  // namespace

const char* DisambiguationModeName(int32_t mode) {
  for (const ModeName& entry : kModeNames) {
    if (entry.mode == mode) return entry.name;
  }
  // Unknown has no entry either, so it gets the empty string too, never null.
  return "";
}

int32_t ParseDisambiguationMode(const char* name) {
  if (name == nullptr) return kDisambiguationUnknown;
  for (const ModeName& entry : kModeNames) {
    if (strcasecmp(entry.name, name) == 0) return entry.mode;
  }
  return kDisambiguationUnknown;
}

}  // namespace corvan
