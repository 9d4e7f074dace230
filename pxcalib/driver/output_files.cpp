/*
 * Protects earlier outputs and readies the output folder before a command writes anything. An
 * existing file is renamed to the first free numbered name beside it, through Path_RenameFile and
 * its replaceable PathRenameCall. PrepareOutputFolder stats the folder, creates it when missing,
 * then checks write and search rights. Each failure prints one line naming the path and the errno
 * reason.
 */
#include "pxcalib/driver/output_files.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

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
  // Example: for calib.json with calib_2.json present, n = 2 is tried and found taken, so
  // calib_3.json is used.
  for (uint64_t n = 2;; ++n) {
    candidate = stem + "_" + Str_FromUInt64(n);
    if (!extension.empty()) candidate += "." + extension;
    if (!Path_Exists(candidate)) break;
  }
  // Cleared so that a failing RenameCall that sets no errno is reported as "rename refused" rather
  // than with an older reason.
  errno = 0;
  if (!Path_RenameFile(path, candidate)) {
    const int reason = errno;
    MessagePrintf("WARNING:  Could not move aside previous version of file ( %s ): %s.\n",
                  path.c_str(), reason != 0 ? std::strerror(reason) : "rename refused");
    return false;
  }
  return true;
}

bool MoveAsidePreviousFiles(const std::vector<std::string>& paths) {
  for (const std::string& path : paths) {
    if (!MoveAsidePreviousFile(path)) return false;
  }
  return true;
}

bool PrepareOutputFolder(const std::string& folder) {
  const std::string path = folder.empty() ? "." : folder;
  // An empty name is checked as "." but named in messages by the absolute working folder.
  const std::string shown = folder.empty() ? Path_GetWorkingDirectory() : folder;
  struct stat info;
  int reason = 0;
  if (stat(path.c_str(), &info) != 0) {
    reason = errno;
    // Only a missing path is created; any other stat error is reported below with its own errno.
    if (reason == ENOENT) {
      std::error_code error;
      std::filesystem::create_directories(path, error);
      if (error) {
        MessagePrintf("ERROR:  Could not create output folder ( %s ): %s.\n", shown.c_str(),
                      error.message().c_str());
        return false;
      }
      MessagePrintf("Created output folder ( %s ).\n", shown.c_str());
      // A folder just made still goes through the rights check.
      reason = 0;
    }
  } else if (!S_ISDIR(info.st_mode)) {
    reason = ENOTDIR;
  }
  // New files need both write and search rights on the folder.
  if (reason == 0 && access(path.c_str(), W_OK | X_OK) != 0) reason = errno;
  if (reason != 0) {
    MessagePrintf("ERROR:  Cannot write into output folder ( %s ): %s.\n", shown.c_str(),
                  std::strerror(reason));
    return false;
  }
  return true;
}

}  // namespace corvan
