#pragma once

#include <cstddef>
#include <cstdint>

namespace corvan {

// The user-data image of a tracked device: a small read-only file system of named blobs. The
// image starts with a 24-byte header, then a directory of 16-byte entries and a table of
// NUL-terminated names; together they form the header region, whose length the header gives
// and whose CRC-32 it holds. The files' data follows the region. All fields are little-endian.
//
// Header:  0 magic (kUserDataMagic)     4 header length      8 CRC-32 of bytes 12 .. length - 1
//         12 version                   16 entry count (16)  18 directory offset (16)
//         20 name-table offset (16)    22 reserved
// Entry:   0 CRC-32 of the file's data  4 data offset, counted from the header length
//          8 data length               12 name offset within the name table (16)  14 reserved
//
// The image comes from a device, so every offset and length in it is checked against the
// buffer before use: an entry or name that does not lie wholly inside the buffer counts as
// absent, and nothing is ever read outside [image, image + size). The functions allocate
// nothing and keep no state; each output pointer may be null, and a failure hands nothing out
// unless said otherwise.

constexpr uint32_t kUserDataMagic = 0x85736572;
constexpr uint32_t kUserDataHeaderSize = 24;
constexpr uint32_t kUserDataEntrySize = 16;

// What to read first: offset 0, 24 bytes.
void UserData_GetHeaderRange(uint32_t* offset, uint32_t* size);

// Needs only the 24-byte header with its magic. Hands out the entry count, the start of the
// header region (0) and its length, which the caller reads next. False also when the header
// length does not fit an int.
bool UserData_ReadHeader(const void* image, size_t size, int* entry_count, uint32_t* region_start,
                         int* header_length);

// True when the whole header region is in the buffer and its CRC-32 matches the header's. The
// version is handed out also when only the CRC differs. A header length below 12 fails.
bool UserData_ValidateHeader(uint32_t* version, const void* image, size_t size);

// The index of the first entry whose name equals the name exactly (bytes and length). False
// when there is none, or the header region is not wholly in the buffer.
bool UserData_FindEntry(const void* image, size_t size, const char* name, int* index);

// Entry `index` (0 .. count - 1): a pointer to its name inside the image, its data's CRC-32,
// the absolute image offset of its data (header length + data offset) and the data's length.
// False when the index is out of range, the header region is not wholly in the buffer, the
// entry or its name is outside the buffer, or the data's end does not fit 32 bits.
bool UserData_GetEntry(const void* image, size_t size, int index, const char** name, uint32_t* crc,
                       uint32_t* dataStartOffset, uint32_t* dataLength);

}  // namespace corvan
