#include "corvanlib/platform/paths.h"

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "corvanlib/platform/file_io.h"

namespace corvan {
namespace {

// Room for the longest path the original wide-character calls could hand back, as UTF-8.
constexpr size_t kMaxPathBytes = 131068;

// The text after the last '/': the whole path when there is none, empty when it ends in '/'.
std::string LastComponent(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Replaces the path by the text before its last '/', or by "/" for a child of the root. False,
// with the path unchanged, when it has no parent: no '/' at all, or the root itself. The root
// ends every upward walk, so a search never falls back to a name relative to the working folder.
bool StepToParent(std::string* path) {
  const size_t slash = path->rfind('/');
  if (slash == std::string::npos || *path == "/") return false;
  *path = slash == 0 ? std::string("/") : path->substr(0, slash);
  return true;
}

}  // namespace

bool Path_Exists(const std::string& path) {
  struct stat status;
  return !path.empty() && stat(path.c_str(), &status) == 0;
}

bool Path_IsDirectory(const std::string& path) {
  std::string folder = path;
  if (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  struct stat status;
  return !folder.empty() && stat(folder.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

std::string Path_Join(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  std::string joined = folder;
  if (joined.back() == '/' || joined.back() == '\\') joined.pop_back();
  joined += '/';
  joined += name;
  return joined;
}

std::string Path_GetExecutablePath() {
  std::vector<char> buffer(kMaxPathBytes);
  const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
  if (length <= 0 || static_cast<size_t>(length) >= buffer.size()) return std::string();
  return std::string(buffer.data(), static_cast<size_t>(length));
}

std::string Path_GetWorkingDirectory() {
  std::vector<char> buffer(kMaxPathBytes);
  if (getcwd(buffer.data(), buffer.size()) == nullptr) return std::string();
  return std::string(buffer.data());
}

std::string Path_FindAncestorNamed(const std::string& start, const std::string& name) {
  if (!Path_Exists(start)) return std::string();
  std::string current = start;
  while (strcasecmp(LastComponent(current).c_str(), name.c_str()) != 0) {
    if (!StepToParent(&current) || !Path_Exists(current)) return std::string();
  }
  return current;
}

std::string Path_FindUpward(const std::string& start, const std::string& name) {
  if (!Path_Exists(start)) return std::string();
  std::string current = start;
  while (StepToParent(&current)) {
    const std::string candidate = Path_Join(current, name);
    if (Path_Exists(candidate)) return candidate;
    if (!Path_Exists(current)) break;
  }
  return std::string();
}

std::string Path_GetDriverFolder() {
  const std::string working = Path_GetWorkingDirectory();
  std::string root = Path_FindAncestorNamed(working, "Hostkit");
  if (root.empty()) root = Path_FindAncestorNamed(working, "MainHostrig");
  if (root.empty()) root = Path_FindRuntimeFolder();
  if (root.empty()) {
    const std::string corvan = Path_FindUpward(working, "corvan");
    if (Path_IsDirectory(corvan)) return corvan;
  }
  return Path_Join(Path_Join(root, "drivers"), "corvan");
}

std::string Path_FindRuntimeFolder() {
  return Path_FindUpward(Path_GetExecutablePath(), "runtime");
}

std::string Path_ReadDriverFile(const std::string& relative_path) {
  return Path_ReadTextFile(Path_Join(Path_GetDriverFolder(), relative_path));
}

bool Path_WriteDriverFile(const std::string& relative_path, const std::string& content) {
  return Path_WriteTextFile(Path_Join(Path_GetDriverFolder(), relative_path), content.c_str());
}

}  // namespace corvan
