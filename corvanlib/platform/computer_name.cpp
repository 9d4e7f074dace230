#include "corvanlib/platform/computer_name.h"

#include <limits.h>
#include <unistd.h>

namespace corvan {

std::string GetComputerName(size_t max_length) {
  char name[HOST_NAME_MAX + 1] = {};
  if (gethostname(name, sizeof(name) - 1) != 0) return std::string();
  return CutComputerName(name, max_length);
}

std::string CutComputerName(const std::string& name, size_t max_length) {
  if (name.size() <= max_length) return name;
  size_t length = max_length;
  // Back off over continuation bytes (10xxxxxx) to the start of the cut sequence.
  while (length > 0 && (static_cast<unsigned char>(name[length]) & 0xC0) == 0x80) --length;
  return name.substr(0, length);
}

}  // namespace corvan
