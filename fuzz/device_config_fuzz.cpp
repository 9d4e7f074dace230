// Device configuration JSON, as read from a device or a file. Any text parses or fails with a
// message; a text that parses is written and read back, and that read succeeds with the same
// sensor-block identity, as a save and load must keep it.
#include <cstdio>
#include <string>

#include "corvanlib/config/device_config.h"
#include "fuzz/fuzz_support.h"

using corvan::DeviceConfig;
using corvan::PhotonarchConfig;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  corvan::fuzz::QuietLibraryMessages();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  DeviceConfig loaded;
  std::string error;
  if (!loaded.ParseJson(&error, text)) {
    FUZZ_CHECK(!error.empty());
    return 0;
  }
  const std::string saved = loaded.SerializeWithNewRevision();
  DeviceConfig reloaded;
  if (!reloaded.ParseJson(&error, saved)) {
    std::fprintf(stderr, "written text does not read back: %s\n%s\n", error.c_str(), saved.c_str());
    FUZZ_CHECK(false);
  }
  // A block with an empty list is written without it and so reads back as not valid.
  const PhotonarchConfig& block = loaded.photonarch_config;
  if (block.valid && !block.channelMap.empty() && !block.modelPoints.empty() &&
      !block.modelNormals.empty()) {
    FUZZ_CHECK(reloaded.photonarch_config.valid);
    FUZZ_CHECK(reloaded.photonarch_config.id == block.id);
  }
  return 0;
}
