#pragma once

// A temporary folder that is the process's working folder while the object lives, so that a
// program under test writes its files there and names them as a user would. The previous
// working folder comes back, and the folder goes with everything in it, when the object goes.
// One at a time per process.

#include <filesystem>
#include <string>
#include <system_error>

#include "testing/support/temporary_folder.h"

namespace corvan {

class ScratchWorkingFolder {
 public:
  explicit ScratchWorkingFolder(const std::string& prefix)
      : previous_(std::filesystem::current_path()), folder_(prefix) {
    if (folder_.ok()) std::filesystem::current_path(folder_.path());
  }
  // The working folder is restored before the folder is removed.
  ~ScratchWorkingFolder() {
    std::error_code error;
    std::filesystem::current_path(previous_, error);
  }
  ScratchWorkingFolder(const ScratchWorkingFolder&) = delete;
  ScratchWorkingFolder& operator=(const ScratchWorkingFolder&) = delete;

  bool ok() const { return folder_.ok(); }
  const std::string& path() const { return folder_.path(); }

 private:
  std::filesystem::path previous_;
  TemporaryFolder folder_;
};

}  // namespace corvan
