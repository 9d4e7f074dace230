#include "pxcalib/driver/path_names.h"

namespace corvan {
namespace {

// Position of the extension's dot, or npos when a separator or the start comes first.
size_t ExtensionDot(const std::string& path) {
  for (size_t i = path.size(); i-- > 0;) {
    if (path[i] == '.') return i;
    if (path[i] == '/' || path[i] == '\\') break;
  }
  return std::string::npos;
}

}  // namespace

std::string Path_GetExtension(const std::string& path) {
  const size_t dot = ExtensionDot(path);
  return dot == std::string::npos ? std::string() : path.substr(dot + 1);
}

std::string Path_StripExtension(const std::string& path) {
  const size_t dot = ExtensionDot(path);
  return dot == std::string::npos ? path : path.substr(0, dot);
}

}  // namespace corvan
