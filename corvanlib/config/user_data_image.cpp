#include "corvanlib/config/user_data_image.h"

#include <climits>
#include <cstring>

#include "corvanlib/platform/crc32.h"

namespace corvan {
namespace {

// The CRC covers everything from the version on.
constexpr uint32_t kCrcStart = 12;

uint32_t Le16(const uint8_t* bytes) { return bytes[0] | (uint32_t{bytes[1]} << 8); }
uint32_t Le32(const uint8_t* bytes) { return Le16(bytes) | (Le16(bytes + 2) << 16); }

struct Header {
  const uint8_t* image;
  size_t size;
  uint32_t header_length;
  uint32_t crc;
  uint32_t version;
  int entry_count;
  uint32_t directory_offset;
  uint32_t name_table_offset;
};

// The header's fields, when the buffer holds the 24-byte header with its magic.
bool ReadFields(const void* image, size_t size, Header* header) {
  if (image == nullptr || size < kUserDataHeaderSize) return false;
  const auto* bytes = static_cast<const uint8_t*>(image);
  if (Le32(bytes) != kUserDataMagic) return false;
  *header = Header{bytes,
                   size,
                   Le32(bytes + 4),
                   Le32(bytes + 8),
                   Le32(bytes + 12),
                   static_cast<int>(Le16(bytes + 16)),
                   Le16(bytes + 18),
                   Le16(bytes + 20)};
  return true;
}

// As ReadFields, and the whole header region must be in the buffer.
bool ReadRegion(const void* image, size_t size, Header* header) {
  return ReadFields(image, size, header) && header->header_length <= size;
}

// The 16 bytes of entry `index`, or null when they are not wholly inside the buffer. The
// offsets are 16-bit and the index below 65536, so the sum cannot overflow 64 bits.
const uint8_t* EntryAt(const Header& header, int index) {
  const uint64_t at = header.directory_offset + uint64_t{kUserDataEntrySize} * index;
  if (at > header.size || header.size - at < kUserDataEntrySize) return nullptr;
  return header.image + at;
}

// The entry's name, or null when it does not start inside the buffer or its terminator is not
// inside the buffer.
const char* NameOf(const Header& header, const uint8_t* entry) {
  const uint64_t at = uint64_t{header.name_table_offset} + Le16(entry + 12);
  if (at >= header.size) return nullptr;
  if (std::memchr(header.image + at, '\0', header.size - at) == nullptr) return nullptr;
  return reinterpret_cast<const char*>(header.image + at);
}

}  // namespace

void UserData_GetHeaderRange(uint32_t* offset, uint32_t* size) {
  if (offset != nullptr) *offset = 0;
  if (size != nullptr) *size = kUserDataHeaderSize;
}

bool UserData_ReadHeader(const void* image, size_t size, int* entry_count, uint32_t* region_start,
                         int* header_length) {
  Header header;
  if (!ReadFields(image, size, &header) || header.header_length > INT_MAX) return false;
  if (entry_count != nullptr) *entry_count = header.entry_count;
  if (region_start != nullptr) *region_start = 0;
  if (header_length != nullptr) *header_length = static_cast<int>(header.header_length);
  return true;
}

bool UserData_ValidateHeader(uint32_t* version, const void* image, size_t size) {
  Header header;
  if (!ReadRegion(image, size, &header) || header.header_length < kCrcStart) return false;
  if (version != nullptr) *version = header.version;
  return Crc32(0, header.image + kCrcStart, header.header_length - kCrcStart) == header.crc;
}

bool UserData_FindEntry(const void* image, size_t size, const char* name, int* index) {
  Header header;
  if (name == nullptr || !ReadRegion(image, size, &header)) return false;
  for (int i = 0; i < header.entry_count; ++i) {
    const uint8_t* entry = EntryAt(header, i);
    if (entry == nullptr) break;  // later entries lie further out still
    const char* entry_name = NameOf(header, entry);
    if (entry_name != nullptr && std::strcmp(entry_name, name) == 0) {
      if (index != nullptr) *index = i;
      return true;
    }
  }
  return false;
}

bool UserData_GetEntry(const void* image, size_t size, int index, const char** name, uint32_t* crc,
                       uint32_t* dataStartOffset, uint32_t* dataLength) {
  Header header;
  if (!ReadRegion(image, size, &header) || index < 0 || index >= header.entry_count) return false;
  const uint8_t* entry = EntryAt(header, index);
  if (entry == nullptr) return false;
  const char* entry_name = NameOf(header, entry);
  if (entry_name == nullptr) return false;
  const uint64_t start = uint64_t{header.header_length} + Le32(entry + 4);
  const uint64_t length = Le32(entry + 8);
  if (start + length > UINT32_MAX) return false;
  if (name != nullptr) *name = entry_name;
  if (crc != nullptr) *crc = Le32(entry);
  if (dataStartOffset != nullptr) *dataStartOffset = static_cast<uint32_t>(start);
  if (dataLength != nullptr) *dataLength = static_cast<uint32_t>(length);
  return true;
}

}  // namespace corvan
