#pragma once

#include <cstdint>
#include <string>

namespace corvan {

// Whole-file reads and writes. Nothing here prints; a failure is an empty text or false.
// Safe to call from any thread.

// The whole file with every CR LF pair turned into LF (lone CR and LF bytes stay, as do zero
// bytes). Empty when the file is missing, unreadable, empty, or larger than 2^31 - 1 bytes.
std::string Path_ReadTextFile(const std::string& path);

// Writes the bytes as the whole file, or leaves the file as it was: the bytes go to a new file
// beside it, which replaces the old one, with the old one's mode, only once written and closed
// without error. A symbolic link is followed and its target written; what is not a regular
// file (a device, a FIFO) is written in place. True only when the file was really written,
// also for zero bytes.
bool Path_WriteBinaryFile(const std::string& path, const void* bytes, uint32_t length);
// As Path_WriteBinaryFile for the terminated text. Newlines are stored as LF.
bool Path_WriteTextFile(const std::string& path, const char* text);

}  // namespace corvan
