#pragma once

#include <json/json.h>

namespace corvan {

// The "file_tracking" block that stamps every JSON result of the calibration program with
// what wrote it:
//   "writer_exe_name"      InternalName of the running executable's version record
//   "writer_exe_version"   its FileVersion, without dots ("1001" for 1.0.0.1)
//   "writer_machine_name"  the computer name (GetComputerName)
//   "writer_timestamp"     seconds since 1970-01-01 UTC, as a double
// On success *value is the block and the result is true. When the version record cannot be
// read, prints "ERROR:  GetExeVersionInformation() failed.\n" and the error text to standard
// output and returns false, with *value unchanged.
bool MakeFileTrackingBlock(Json::Value* value);

}  // namespace corvan
