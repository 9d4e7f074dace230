#pragma once

namespace corvan {

// Makes the debug-record schema ("photonarch_debug.proto", package photonarch.pb) and the
// default instances of its messages available through protobuf's generated pool and message
// factory for the life of the process. The start-up unit calls it before main; later calls do
// nothing. A protobuf library that does not match the generated code stops the process with
// protobuf's own fatal message.
void RegisterDebugProto();

}  // namespace corvan
