// A configuration file the console rewrites ("fixcalib", "associatecontroller"): read both as
// the record and as the document, the record changed as "fixcalib" changes it, and written back
// keeping what the record does not know. The rewritten text reads as the changed record written
// whole would, with its revision raised, up to the float rounding of the members derived from
// others (a camera's extrinsics come from its pose, and a pose written and read again may move
// by a unit in the last place).
#include <cmath>
#include <cstdio>
#include <string>

#include "corvanlib/config/device_config.h"
#include "corvanlib/json/json.h"
#include "fuzz/fuzz_support.h"
#include "photonarch_console/config_rewrite.h"

namespace {

bool Near(const Json::Value& a, const Json::Value& b) {
  if (a.isNumeric() && b.isNumeric()) {
    const double x = a.asDouble(), y = b.asDouble();
    return x == y || std::fabs(x - y) <= 1e-6 * std::fmax(1.0, std::fabs(x));
  }
  if (a.type() != b.type() || a.size() != b.size()) return false;
  if (a.isArray()) {
    for (Json::ArrayIndex i = 0; i < a.size(); ++i) {
      if (!Near(a[i], b[i])) return false;
    }
    return true;
  }
  if (a.isObject()) {
    for (const std::string& name : a.getMemberNames()) {
      if (!b.isMember(name) || !Near(a[name], b[name])) return false;
    }
    return true;
  }
  return a == b;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  corvan::fuzz::QuietLibraryMessages();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace corvan;
  const std::string text(reinterpret_cast<const char*>(data), size);
  DeviceConfig read;
  Json::Value document;
  std::string error;
  if (!read.ParseJson(&error, text) || !ParseJsonText(text, &document, &error)) return 0;
  DeviceConfig changed = read;
  changed.device_serial_number = "PX-1001";
  for (EyeTransform& eye : changed.eye_transforms) eye.grow_for_undistort = 0.6f;
  changed.manufacturer = "Test Maker";
  changed.model_number = "Test Tracker";
  const std::string rewritten = SerializeChangedConfig(document, read, changed);

  DeviceConfig reread;
  if (!reread.ParseJson(&error, rewritten)) {
    std::fprintf(stderr, "rewritten text does not read: %s\n%s\n", error.c_str(),
                 rewritten.c_str());
    FUZZ_CHECK(false);
  }
  DeviceConfig expected;
  FUZZ_CHECK(expected.ParseJson(&error, changed.SerializeWithNewRevision()));
  // Where the record itself does not survive its own save and load (a sensor block with an
  // empty list is not written), there is nothing to hold the rewrite to.
  DeviceConfig raised = changed;
  ++raised.revision;
  if (!Near(expected.ToJson(), raised.ToJson())) return 0;
  if (!Near(reread.ToJson(), expected.ToJson())) {
    std::fprintf(stderr, "rewritten:\n%s\nwhole:\n%s\n", WriteJsonStyled(reread.ToJson()).c_str(),
                 WriteJsonStyled(expected.ToJson()).c_str());
    FUZZ_CHECK(false);
  }
  return 0;
}
