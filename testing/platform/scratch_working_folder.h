#pragma once

// A new folder under the system's temporary folder that is the process's working folder while
// the object lives, so that a program under test writes its files there and names them as a
// user would. The previous working folder comes back, and the folder goes with everything in
// it, when the object goes. One at a time per process.

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace corvan {

class ScratchWorkingFolder {
 public:
  explicit ScratchWorkingFolder(const std::string& prefix)
      : previous_(std::filesystem::current_path()) {
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "_XXXXXX")).string();
    if (mkdtemp(&pattern[0]) == nullptr) return;
    path_ = pattern;
    std::filesystem::current_path(path_);
  }
  ~ScratchWorkingFolder() {
    std::error_code error;
    std::filesystem::current_path(previous_, error);
    if (!path_.empty()) std::filesystem::remove_all(path_, error);
  }
  ScratchWorkingFolder(const ScratchWorkingFolder&) = delete;
  ScratchWorkingFolder& operator=(const ScratchWorkingFolder&) = delete;

  bool ok() const { return !path_.empty(); }
  const std::string& path() const { return path_; }

 private:
  std::filesystem::path previous_;
  std::string path_;
};

}  // namespace corvan
