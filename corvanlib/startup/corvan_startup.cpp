// The library's process-wide set-up, run before main in the order written here.
#include "corvanlib/proto/debug_proto.h"

namespace corvan {
namespace {

struct LibraryStartup {
  LibraryStartup() { RegisterDebugProto(); }
};

const LibraryStartup library_startup;

}  // namespace
}  // namespace corvan
