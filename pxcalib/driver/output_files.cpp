#include "pxcalib/driver/output_files.h"

#include <cstdio>

#include "corvanlib/platform/message_sink.h"
#include "corvanlib/platform/paths.h"
#include "corvanlib/platform/text_convert.h"
#include "pxcalib/driver/path_names.h"

namespace corvan {

RenameCall PathRenameCall = &std::rename;

bool Path_RenameFile(const std::string& from, const std::string& to) {
  return PathRenameCall(from.c_str(), to.c_str()) == 0;
}

bool MoveAsidePreviousFile(const std::string& path) {
  if (!Path_Exists(path)) return true;
  const std::string extension = Path_GetExtension(path);
  const std::string stem = Path_StripExtension(path);
  // The first free number is taken, so gaps left by deleted files are filled again.
  std::string candidate;
  for (uint64_t n = 2;; ++n) {
    candidate = stem + "_" + Str_FromUInt64(n);
    if (!extension.empty()) candidate += "." + extension;
    if (!Path_Exists(candidate)) break;
  }
  if (!Path_RenameFile(path, candidate)) {
    MessagePrintf("WARNING:  Could not move aside previous version of file ( %s ).\n",
                  path.c_str());
    return false;
  }
  return true;
}

}  // namespace corvan
