#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

namespace corvan {

// Whole-file reads and writes. Nothing here prints; a failure is an empty text or false.
// Safe to call from any thread.

// The whole file with every CR LF pair turned into LF (lone CR and LF bytes stay, as do zero
// bytes). Empty when the file is missing, unreadable, empty, or larger than 2^31 - 1 bytes.
std::string Path_ReadTextFile(const std::string& path);

// Writes the bytes as the whole file, or leaves the file as it was: the bytes go to a new file
// beside it, which replaces the old one, with the old one's mode (and its owner where the user
// may give it), only once written and closed without error. An existing file that the user may
// not write is refused, as an open for writing would refuse it. A symbolic link is followed and
// its target written; what is not a regular file (a device, a FIFO) is written in place. So is
// an existing file that the user may write in a folder that takes no new file: a failure
// part-way then leaves it part-written. True only when the file was really written, also for
// zero bytes.
bool Path_WriteBinaryFile(const std::string& path, const void* bytes, uint32_t length);
// As Path_WriteBinaryFile for the terminated text. Newlines are stored as LF.
bool Path_WriteTextFile(const std::string& path, const char* text);

// As Path_WriteBinaryFile, for content that `write` puts into the stream it is handed, for
// writers that have more to say than they would hold in memory. `write` returns false when it
// could not make or write its content (errno, when set, tells why); the file is then not
// replaced (what is written in place keeps what came before the failure). When the file was not
// written: false, and *error_number (when given) holds the reason as an errno value.
bool Path_WriteStreamedFile(const std::string& path, const std::function<bool(FILE*)>& write,
                            int* error_number = nullptr);

}  // namespace corvan
