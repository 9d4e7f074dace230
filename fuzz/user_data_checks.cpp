/*
 * Runs the user-data image functions over one image, including calls with null output pointers and
 * an empty name, and ignores their results. When the header reads, it walks the directory from one
 * index before its start to one past its end. Each entry handed out must lie within the image.
 */
#include "fuzz/user_data_checks.h"

#include <cstring>

#include "corvanlib/config/user_data_image.h"
#include "fuzz/fuzz_support.h"

namespace corvan {
namespace fuzz {
namespace {

void CheckEntries(const uint8_t* image, size_t size, int count) {
  // Indices -1 and count lie just outside the directory, so any entry returned for them fails the
  // index check that follows.
  for (int index = -1; index <= count; ++index) {
    const char* name = nullptr;
    uint32_t crc = 0;
    uint32_t start = 0;
    uint32_t length = 0;
    if (!UserData_GetEntry(image, size, index, &name, &crc, &start, &length)) continue;
    FUZZ_CHECK(index >= 0 && index < count);
    const char* end = reinterpret_cast<const char*>(image) + size;
    FUZZ_CHECK(name >= reinterpret_cast<const char*>(image) && name < end);
    FUZZ_CHECK(std::memchr(name, 0, static_cast<size_t>(end - name)) != nullptr);
    // Widened to 64 bits so start plus length cannot wrap around before the comparison.
    FUZZ_CHECK(uint64_t{start} + length <= UINT32_MAX);
    // The first entry of that name is this one or an earlier one.
    int found = -1;
    FUZZ_CHECK(UserData_FindEntry(image, size, name, &found));
    FUZZ_CHECK(found >= 0 && found <= index);
  }
}

}  // namespace

void CheckUserDataImage(const uint8_t* image, size_t size) {
  int count = 0;
  uint32_t region_start = 0;
  int region_length = 0;
  const bool has_header = UserData_ReadHeader(image, size, &count, &region_start, &region_length);
  // These calls with null outputs reach the paths that store nothing. Only the calls that take
  // real outputs are checked afterwards.
  UserData_ReadHeader(image, size, nullptr, nullptr, nullptr);
  uint32_t version = 0;
  UserData_ValidateHeader(&version, image, size);
  UserData_ValidateHeader(nullptr, image, size);
  int found = 0;
  UserData_FindEntry(image, size, "", &found);
  UserData_FindEntry(image, size, "config", nullptr);
  UserData_GetEntry(image, size, 0, nullptr, nullptr, nullptr, nullptr);
  if (has_header) {
    FUZZ_CHECK(count >= 0 && region_length >= 0);
    CheckEntries(image, size, count);
  }
}

}  // namespace fuzz
}  // namespace corvan
