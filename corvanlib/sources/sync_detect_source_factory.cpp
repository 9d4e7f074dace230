/*
 * Parses a mode text such as "tdm+right-cal" into a disambiguation strategy and option settings,
 * then builds a CSwSyncDetectSource from them. An unknown strategy or option writes a warning and
 * yields null. Options start from the caller's object, which is changed in place, or from
 * defaults.
 */
#include "corvanlib/sources/sync_detect_source_factory.h"

#include <strings.h>

#include <vector>

#include "corvanlib/platform/message_sink.h"
#include "corvanlib/sources/sync_detect_source.h"
#include "corvanlib/sync/disambiguation_mode.h"

namespace corvan {
namespace {

// Cuts before every "+" or "-" but one in the first place: "tdm+right-cal" gives "tdm",
// "+right", "-cal". The empty text gives one empty token.
std::vector<std::string> SplitModeText(const std::string& text) {
  std::vector<std::string> tokens;
  size_t start = 0;
  do {
    // Searching from start + 1 keeps the sign at `start` inside the current token.
    size_t end = text.find_first_of("+-", start + 1);
    if (end == std::string::npos) end = text.size();
    tokens.push_back(text.substr(start, end - start));
    start = end;
  } while (start < text.size());
  return tokens;
}

}  // namespace

std::unique_ptr<IPhotonarchSource> CreateSyncDetectSource(const std::string& name,
                                                          const std::string& mode,
                                                          DisambiguationOptions* options) {
  DisambiguationOptions defaults;
  // A caller's options object is changed in place by the option tokens.
  if (options == nullptr) options = &defaults;
  const std::vector<std::string> tokens = SplitModeText(mode);
  const int32_t strategy = ParseDisambiguationMode(tokens[0].c_str());
  if (strategy == kDisambiguationUnknown) {
    MessagePrintf("%s: Warning: Unknown disambiguation mode: %s\n", name.c_str(), mode.c_str());
    return nullptr;
  }
  for (size_t i = 1; i < tokens.size(); ++i) {
    const std::string& token = tokens[i];
    // Every token after the first begins with a sign, so token[0] exists; a bare "+" gives an
    // empty option name, which is rejected below.
    const bool on = token[0] == '+';
    const std::string option = token.substr(1);
    if (strcasecmp(option.c_str(), "right") == 0) {
      options->rightSync = on;
    } else if (strcasecmp(option.c_str(), "cal") == 0) {
      options->cal = on ? 1 : 0;
    } else {
      MessagePrintf("%s: Warning: Unknown disambiguation option \"%s\" in: %s\n", name.c_str(),
                    token.c_str(), mode.c_str());
      return nullptr;
    }
  }
  // Later tokens override earlier ones: "tdm+cal-cal" ends with calibration off.
  return std::make_unique<CSwSyncDetectSource>(name, strategy, *options);
}

std::unique_ptr<IPhotonarchSource> CreateSyncDetectSourceFromFlags(const std::string& name,
                                                                   const std::string& mode,
                                                                   int32_t flags) {
  // The flags give the starting options, which option tokens in `mode` can still change.
  DisambiguationOptions options = DisambiguationOptions::FromFlags(flags);
  return CreateSyncDetectSource(name, mode, &options);
}

}  // namespace corvan
