#include "corvanlib/proto/debug_proto.h"

#include <google/protobuf/stubs/common.h>

#include <mutex>

#include "corvanlib/generated_proto_x64/photonarch_debug.pb.h"

namespace corvan {

void RegisterDebugProto() {
  static std::once_flag once;
  std::call_once(once, [] {
    GOOGLE_PROTOBUF_VERIFY_VERSION;
    // Asking for a descriptor builds the file's descriptors and, since it names the generated
    // code, keeps that code (and the registration it does when loaded) in every program that
    // calls this, even though nothing else refers to it.
    photonarch::pb::CRecord::descriptor();
  });
}

}  // namespace corvan
