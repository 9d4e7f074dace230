/*
 * Lays out a user-data image in one pass. Names are first gathered into a NUL-terminated table so
 * their offsets are known. The zeroed header region is then filled with the header fields and one
 * 16-byte directory entry per file, and the header CRC is taken last. File data is appended in
 * directory order, and UserDataCrc32 is zlib's CRC-32, used per file and for the header.
 */
#include "testing/hidsim/user_data_builder.h"

#include <zlib.h>

#include <stdexcept>

#include "testing/hidsim/le_bytes.h"

namespace hidsim {

uint32_t UserDataCrc32(const uint8_t* data, size_t size) {
  uLong crc = crc32(0L, Z_NULL, 0);
  return static_cast<uint32_t>(crc32(crc, data, static_cast<uInt>(size)));
}

Bytes BuildUserDataImage(const std::vector<UserDataFile>& files, uint32_t version) {
  const size_t directory = kUserDataHeaderBytes;
  // For example, two files put the name table at 24 + 32 = 56.
  const size_t names = directory + 16 * files.size();
  Bytes name_table;
  std::vector<size_t> name_offsets;
  for (const UserDataFile& file : files) {
    if (file.name.find('\0') != std::string::npos) {
      throw std::invalid_argument("hidsim: a user-data file name holds a NUL");
    }
    name_offsets.push_back(name_table.size());
    name_table.insert(name_table.end(), file.name.begin(), file.name.end());
    name_table.push_back(0);
  }
  const size_t header_length = names + name_table.size();
  // Offsets and counts are stored as 16-bit fields.
  if (names > 0xFFFF || files.size() > 0xFFFF || name_table.size() > 0xFFFF) {
    throw std::invalid_argument("hidsim: user-data tables too large");
  }
  Bytes image(header_length, 0);
  PutLe32(&image, 0, kUserDataMagic);
  PutLe32(&image, 4, static_cast<uint32_t>(header_length));
  PutLe32(&image, 12, version);
  PutLe16(&image, 16, static_cast<uint32_t>(files.size()));
  PutLe16(&image, 18, static_cast<uint32_t>(directory));
  PutLe16(&image, 20, static_cast<uint32_t>(names));
  std::copy(name_table.begin(), name_table.end(), image.begin() + names);
  // Data offsets count from the end of the header region, so the first file is at 0.
  uint32_t data_offset = 0;
  for (size_t i = 0; i < files.size(); ++i) {
    const UserDataFile& file = files[i];
    const size_t entry = directory + 16 * i;
    PutLe32(&image, entry, UserDataCrc32(file.data.data(), file.data.size()));
    PutLe32(&image, entry + 4, data_offset);
    PutLe32(&image, entry + 8, static_cast<uint32_t>(file.data.size()));
    PutLe16(&image, entry + 12, static_cast<uint32_t>(name_offsets[i]));
    data_offset += static_cast<uint32_t>(file.data.size());
  }
  // This runs after every header field is written, because it covers the version, counts,
  // directory and names; the CRC field itself lies outside the covered bytes.
  PutLe32(&image, 8, UserDataCrc32(image.data() + 12, header_length - 12));
  for (const UserDataFile& file : files)
    image.insert(image.end(), file.data.begin(), file.data.end());
  return image;
}

}  // namespace hidsim
