#pragma once

// A scratch folder for a test, removed with everything in it when the object goes.

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

namespace corvan {

// The names of the entries directly in `folder`, sorted.
inline std::vector<std::string> EntryNamesIn(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The bytes of the file at `path`; empty when it cannot be read.
inline std::string ContentOf(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class TemporaryFolder {
 public:
  // A new folder named `prefix` and six random characters under the system's temporary
  // folder; path() is empty (ok() false) when it could not be made.
  explicit TemporaryFolder(const std::string& prefix = "corvan_test") {
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "_XXXXXX")).string();
    if (mkdtemp(&pattern[0]) == nullptr) return;
    std::error_code error;
    // The real path: the temporary folder may be reached through a link.
    path_ = std::filesystem::canonical(pattern, error).string();
    if (error) path_ = pattern;
  }
  // A test that took the owner's rights away from the folder gets them back first.
  ~TemporaryFolder() {
    if (path_.empty()) return;
    std::error_code error;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, error);
    std::filesystem::remove_all(path_, error);
  }
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;

  bool ok() const { return !path_.empty(); }
  const std::string& path() const { return path_; }
  std::string PathOf(const std::string& name) const { return path_ + "/" + name; }

  // Writes `content` byte for byte to the entry `name`, replacing it; returns its path.
  std::string Write(const std::string& name, const std::string& content) const {
    const std::string path = PathOf(name);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    return path;
  }
  // The bytes of the entry `name`; empty when it cannot be read.
  std::string Read(const std::string& name) const { return ContentOf(PathOf(name)); }
  // The entries directly in the folder.
  size_t EntryCount() const {
    return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(path_),
                                             std::filesystem::directory_iterator()));
  }

 private:
  std::string path_;
};

}  // namespace corvan
