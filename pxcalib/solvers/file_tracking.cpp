/*
 * Builds the JSON block naming the machine, executable and version that wrote a file, and when it
 * was written.
 */
#include "pxcalib/solvers/file_tracking.h"

#include <cstdio>
#include <string>
#include <utility>

#include "corvanlib/json/json.h"
#include "corvanlib/platform/computer_name.h"
#include "corvanlib/platform/exe_version.h"
#include "corvanlib/platform/time_utils.h"

namespace corvan {

bool MakeFileTrackingBlock(Json::Value* value) {
  // The computer name never fails here, so the block's only failure is the version record.
  const std::string machine = GetComputerName();
  std::string error;
  std::string exe_name;
  std::string exe_version;
  if (!GetExeVersionInformation(&error, &exe_name, &exe_version)) {
    std::printf("ERROR:  GetExeVersionInformation() failed.\n");
    std::printf("    error string: %s\n", error.c_str());
    return false;
  }
  // The block is filled separately and moved in at the end, so *value stays untouched on failure.
  Json::Value block(Json::objectValue);
  block["writer_machine_name"] = machine;
  block["writer_exe_version"] = exe_version;
  block["writer_exe_name"] = exe_name;
  // Whole Unix seconds are stored as a double through JsonNumber.
  block["writer_timestamp"] = JsonNumber(static_cast<double>(Time_GetUnixTime()));
  *value = std::move(block);
  return true;
}

}  // namespace corvan
