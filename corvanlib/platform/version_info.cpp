#include "corvanlib/platform/version_info.h"

#include <elf.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "corvanlib/platform/version_record.h"

namespace corvan {
namespace {

uint32_t ReadLe16(const unsigned char* bytes) { return bytes[0] | (uint32_t{bytes[1]} << 8); }

uint32_t ReadLe32(const unsigned char* bytes) {
  return ReadLe16(bytes) | (ReadLe16(bytes + 2) << 16);
}

// An open file, closed on scope exit.
class ReadOnlyFile {
 public:
  explicit ReadOnlyFile(const char* path) : fd_(open(path, O_RDONLY | O_CLOEXEC)) {}
  ~ReadOnlyFile() {
    if (fd_ >= 0) close(fd_);
  }
  ReadOnlyFile(const ReadOnlyFile&) = delete;
  ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

  // The size of a regular file; false for anything else.
  bool RegularFileSize(uint64_t* size) const {
    struct stat status;
    if (fd_ < 0 || fstat(fd_, &status) != 0 || !S_ISREG(status.st_mode)) return false;
    *size = static_cast<uint64_t>(status.st_size);
    return true;
  }

  // Reads exactly `length` bytes at `offset`.
  bool ReadAt(uint64_t offset, void* buffer, size_t length) const {
    char* next = static_cast<char*>(buffer);
    while (length > 0) {
      const ssize_t got = pread(fd_, next, length, static_cast<off_t>(offset));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return false;
      next += got;
      offset += static_cast<uint64_t>(got);
      length -= static_cast<size_t>(got);
    }
    return true;
  }

 private:
  int fd_;
};

// True when [offset, offset + length) lies inside a file of file_size bytes.
bool InsideFile(uint64_t offset, uint64_t length, uint64_t file_size) {
  return offset <= file_size && length <= file_size - offset;
}

// Where the record section lies in the file: the first section of that name that holds bytes
// in the file. Every header field is checked against the file's size before use.
bool FindRecordSection(const ReadOnlyFile& file, uint64_t* offset, uint64_t* size) {
  uint64_t file_size;
  Elf64_Ehdr header;
  if (!file.RegularFileSize(&file_size) || file_size < sizeof(header) ||
      !file.ReadAt(0, &header, sizeof(header))) {
    return false;
  }
  if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64 ||
      header.e_ident[EI_DATA] != ELFDATA2LSB || header.e_shentsize != sizeof(Elf64_Shdr) ||
      header.e_shoff == 0) {
    return false;
  }
  // Section count and name-table index too large for the header live in section 0.
  Elf64_Shdr first;
  if (!InsideFile(header.e_shoff, sizeof(first), file_size) ||
      !file.ReadAt(header.e_shoff, &first, sizeof(first))) {
    return false;
  }
  const uint64_t count = header.e_shnum != 0 ? header.e_shnum : first.sh_size;
  const uint64_t names_index = header.e_shstrndx != SHN_XINDEX ? header.e_shstrndx : first.sh_link;
  if (count == 0 || names_index >= count ||
      count > (file_size - header.e_shoff) / sizeof(Elf64_Shdr)) {
    return false;
  }
  std::vector<Elf64_Shdr> sections(count);
  if (!file.ReadAt(header.e_shoff, sections.data(), count * sizeof(Elf64_Shdr))) return false;

  const Elf64_Shdr& names_section = sections[names_index];
  if (names_section.sh_type != SHT_STRTAB ||
      !InsideFile(names_section.sh_offset, names_section.sh_size, file_size)) {
    return false;
  }
  std::vector<char> names(names_section.sh_size);
  if (!file.ReadAt(names_section.sh_offset, names.data(), names.size())) return false;

  for (const Elf64_Shdr& section : sections) {
    if (section.sh_name >= names.size()) continue;
    const char* name = names.data() + section.sh_name;
    const size_t room = names.size() - section.sh_name;
    if (strnlen(name, room) == room || std::strcmp(name, kVersionRecordSection) != 0) continue;
    if (section.sh_type != SHT_PROGBITS ||
        !InsideFile(section.sh_offset, section.sh_size, file_size)) {
      return false;
    }
    *offset = section.sh_offset;
    *size = section.sh_size;
    return true;
  }
  return false;
}

// The record's length from its header, when the section holds a record of sane length.
bool FindRecord(const ReadOnlyFile& file, uint64_t* offset, uint32_t* length) {
  uint64_t section_size;
  unsigned char header[kVersionRecordHeaderSize];
  if (!FindRecordSection(file, offset, &section_size) || section_size < sizeof(header) ||
      !file.ReadAt(*offset, header, sizeof(header)) ||
      std::memcmp(header, kVersionRecordMagic, sizeof(kVersionRecordMagic)) != 0) {
    return false;
  }
  *length = ReadLe32(header + 4);
  return *length >= kVersionRecordHeaderSize && *length <= kVersionRecordMaxSize &&
         *length <= section_size;
}

// Walks the entries of a record whose length has been checked against its buffer. Calls
// visit(key, key_length, value, value_length) for each until it returns true. False when an
// entry runs past the record's end or the entries stop short of it.
template <typename Visit>
bool WalkEntries(const unsigned char* record, uint32_t length, Visit visit) {
  uint32_t at = kVersionRecordHeaderSize;
  while (at < length) {
    if (length - at < kVersionRecordEntryHeaderSize) return false;
    const uint32_t key_length = ReadLe16(record + at);
    const uint32_t value_length = ReadLe16(record + at + 2);
    at += kVersionRecordEntryHeaderSize;
    if (key_length == 0 || key_length > length - at || value_length > length - at - key_length) {
      return false;
    }
    const unsigned char* key = record + at;
    const unsigned char* value = key + key_length;
    at += key_length + value_length;
    if (visit(key, key_length, value, value_length)) break;
  }
  return true;
}

}  // namespace

uint32_t VersionInfo_GetFileSize(const char* path) {
  if (path == nullptr) return 0;
  const ReadOnlyFile file(path);
  uint64_t offset;
  uint32_t length;
  return FindRecord(file, &offset, &length) ? length : 0;
}

bool VersionInfo_ReadFile(const char* path, uint32_t size, void* buffer) {
  if (path == nullptr || buffer == nullptr) return false;
  const ReadOnlyFile file(path);
  uint64_t offset;
  uint32_t length;
  if (!FindRecord(file, &offset, &length) || length > size ||
      !file.ReadAt(offset, buffer, length)) {
    return false;
  }
  const auto* record = static_cast<const unsigned char*>(buffer);
  // The length may have changed since the header was read; the copy must agree with itself.
  if (ReadLe32(record + 4) != length) return false;
  return WalkEntries(
      record, length,
      [](const unsigned char*, uint32_t, const unsigned char*, uint32_t) { return false; });
}

bool VersionInfo_QueryValue(const void* record, const char* key, const void** value,
                            uint32_t* length) {
  if (record == nullptr || key == nullptr) return false;
  const auto* bytes = static_cast<const unsigned char*>(record);
  if (std::memcmp(bytes, kVersionRecordMagic, sizeof(kVersionRecordMagic)) != 0) return false;
  const size_t wanted_length = std::strlen(key);
  bool found = false;
  const bool whole = WalkEntries(
      bytes, ReadLe32(bytes + 4),
      [&](const unsigned char* entry_key, uint32_t key_length, const unsigned char* entry_value,
          uint32_t value_length) {
        if (key_length != wanted_length || std::memcmp(entry_key, key, key_length) != 0) {
          return false;
        }
        if (value != nullptr) *value = entry_value;
        if (length != nullptr) *length = value_length;
        found = true;
        return true;
      });
  return whole && found;
}

}  // namespace corvan
