#pragma once

#include <cstdint>

namespace corvan {

// Our stand-in for the platform's version-information calls (size, read, value query). They
// read the version record of version_record.h from the ELF file at the path, so a file without
// the record, or with a damaged one, fails the same step as on the original platform:
//   - no record section, no record magic or a record length out of bounds: the size is 0;
//   - entries that do not fill the record exactly: the read fails;
//   - a key that is not there: the query fails.
// They keep no state and print nothing; safe from any thread.

// The number of bytes VersionInfo_ReadFile needs for the file's record; 0 when it has none.
uint32_t VersionInfo_GetFileSize(const char* path);
// Copies the file's record into the buffer of `size` bytes. False when the file has no record,
// the record is damaged or does not fit.
bool VersionInfo_ReadFile(const char* path, uint32_t size, void* buffer);
// Finds the value stored under the key (for example "\VarFileInfo\Translation") in a record
// that VersionInfo_ReadFile filled. Hands out a pointer into the record and the value's length
// in bytes (a text's terminator included). False when the key is not there.
bool VersionInfo_QueryValue(const void* record, const char* key, const void** value,
                            uint32_t* length);

}  // namespace corvan
