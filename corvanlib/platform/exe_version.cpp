/*
 * Reads the executable's version record in steps through the VersionInfo functions: size, read,
 * translation, InternalName, then FileVersion. The first language and code page pair in the
 * translation value builds the key prefix for the two string lookups. A failed step stops the
 * chain with its own message. Outputs written by earlier steps stay written, and later ones stay
 * as the caller left them. The Print functions report the result on standard output.
 */
#include "corvanlib/platform/exe_version.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "corvanlib/platform/paths.h"
#include "corvanlib/platform/version_info.h"
#include "corvanlib/platform/version_record.h"

namespace corvan {
namespace {

// Sets the message only when the caller asked for one, and returns false so each step can return
// it directly.
bool Fail(std::string* error, const char* message) {
  if (error != nullptr) *error = message;
  return false;
}

// A text value up to its terminator, never past the value's length.
std::string TextOf(const void* value, uint32_t length) {
  const char* text = static_cast<const char*>(value);
  // strnlen stops at the terminator when the value has one, and at length otherwise.
  return std::string(text, strnlen(text, length));
}

}  // namespace

bool GetFileVersionInformation(const std::string& path, std::string* error,
                               std::string* internal_name, std::string* file_version) {
  if (path.empty()) {
    return Fail(error, "ERROR:  Path_GetExecutablePath() failed in GetExeVersionInformation().\n");
  }
  const uint32_t size = VersionInfo_GetFileSize(path.c_str());
  if (size == 0) {
    return Fail(error, "ERROR:  GetFileVersionInfoSize() failed in GetExeVersionInformation().\n");
  }
  std::vector<unsigned char> record(size, 0);
  if (!VersionInfo_ReadFile(path.c_str(), size, record.data())) {
    return Fail(error, "ERROR:  GetFileVersionInfo() failed in GetExeVersionInformation().\n");
  }

  const void* value = nullptr;
  uint32_t length = 0;
  if (!VersionInfo_QueryValue(record.data(), kVersionTranslationKey, &value, &length) ||
      length < 4) {
    return Fail(error, "ERROR:  Could not read translation info in GetExeVersionInformation().\n");
  }
  // Only the first pair of language id and code page counts.
  const unsigned char* pair = static_cast<const unsigned char*>(value);
  char prefix[48];
  // The pair is two little-endian 16-bit numbers. Bytes 09 04 B0 04 give the prefix
  // "\StringFileInfo\040904b0".
  std::snprintf(prefix, sizeof(prefix), "\\StringFileInfo\\%04x%04x", pair[0] | (pair[1] << 8),
                pair[2] | (pair[3] << 8));

  if (!VersionInfo_QueryValue(record.data(), (std::string(prefix) + "\\InternalName").c_str(),
                              &value, &length)) {
    return Fail(error, "ERROR:  Could not read InternalName in GetExeVersionInformation().\n");
  }
  // Written before FileVersion is queried, so a missing FileVersion still leaves the name set.
  if (internal_name != nullptr) *internal_name = TextOf(value, length);

  if (!VersionInfo_QueryValue(record.data(), (std::string(prefix) + "\\FileVersion").c_str(),
                              &value, &length)) {
    return Fail(error, "ERROR:  Could not read FileVersion in GetExeVersionInformation().\n");
  }
  if (file_version != nullptr) {
    std::string digits = TextOf(value, length);
    digits.erase(std::remove(digits.begin(), digits.end(), '.'), digits.end());
    *file_version = digits;
  }

  if (error != nullptr) error->clear();
  return true;
}

bool GetExeVersionInformation(std::string* error, std::string* internal_name,
                              std::string* file_version) {
  return GetFileVersionInformation(Path_GetExecutablePath(), error, internal_name, file_version);
}

bool PrintFileVersion(const std::string& path) {
  std::string error;
  std::string internal_name;
  std::string file_version;
  if (!GetFileVersionInformation(path, &error, &internal_name, &file_version)) {
    std::printf("ERROR:  GetExeVersionInformation() failed.\n");
    // The error text ends in its own newline, so this output ends with a blank line.
    std::printf("    error string: %s\n", error.c_str());
    return false;
  }
  std::printf("Version:  %s  %s\n", internal_name.c_str(), file_version.c_str());
  return true;
}

bool PrintExeVersion() { return PrintFileVersion(Path_GetExecutablePath()); }

}  // namespace corvan
