#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "corvanlib/sources/data_source.h"
#include "corvanlib/sync/disambiguation_options.h"

namespace corvan {

// A new sync-detect source for the device `name` (a serial, or a link name registered with
// the device registry), not yet started. `mode` is a strategy name ("tdm", "framer",
// "synconbeam", "auto") followed by options, each "+" or "-" and "right" or "cal", which switch
// rightSync or cal on or off in *options; names ignore case. Null, with a warning through the
// message sink, for an unknown mode or option; options applied before a bad one stay set.
// A null `options` starts from the defaults.
std::unique_ptr<IPhotonarchSource> CreateSyncDetectSource(const std::string& name,
                                                          const std::string& mode,
                                                          DisambiguationOptions* options);

// As above, with DisambiguationOptions::FromFlags(flags) as the options.
std::unique_ptr<IPhotonarchSource> CreateSyncDetectSourceFromFlags(const std::string& name,
                                                                   const std::string& mode,
                                                                   int32_t flags);

}  // namespace corvan
