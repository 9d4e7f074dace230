#pragma once

// Builds the user-data image a tracked device keeps: a 24-byte header, a directory of 16-byte
// entries, a table of NUL-terminated names, then the files' data. Little-endian throughout.
//
//   header   0 magic 0x85736572 | 4 header length (header, directory and names) | 8 CRC-32 of
//            bytes 12 .. header length - 1 | 12 version | 16 entry count | 18 directory offset
//            | 20 name-table offset | 22 reserved
//   entry    0 CRC-32 of the data | 4 data offset from the header length | 8 data length |
//            12 name offset in the name table | 14 reserved

#include <cstdint>
#include <string>
#include <vector>

#include "testing/hidsim/sim_device.h"

namespace hidsim {

constexpr uint32_t kUserDataMagic = 0x85736572;
constexpr size_t kUserDataHeaderBytes = 24;

struct UserDataFile {
  std::string name;
  Bytes data;
};

// Files in directory order, data packed in the same order. Throws std::invalid_argument when a
// name holds a NUL or the tables outgrow the 16-bit offsets.
Bytes BuildUserDataImage(const std::vector<UserDataFile>& files, uint32_t version);

// The standard CRC-32 of the bytes.
uint32_t UserDataCrc32(const uint8_t* data, size_t size);

}  // namespace hidsim
