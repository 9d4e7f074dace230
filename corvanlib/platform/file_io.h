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

// Writes the bytes as the whole file: the file an open for writing (creating or truncating)
// would write, found by the kernel, which follows symbolic links by its own rules and refuses
// what such an open refuses (a file the user may not write; root is not refused). A new file,
// and an existing regular file of the user's own with one name and no ACL, extended attribute
// or set-id bit, reached without a link, is replaced by a new file written beside it: the file
// is left as it was unless the write succeeds whole. Any other regular file is written in place
// and keeps its inode, owner, group, mode, ACL, attributes and other names; the bytes are staged
// beside the path first, so that a full disk or a size limit fails the write before the file is
// touched, but a failure while copying them in (or where the folder takes no new file to stage
// in) leaves it part-written. A device or a FIFO is written in place. True only when the file
// was really written, also for zero bytes.
bool Path_WriteBinaryFile(const std::string& path, const void* bytes, uint32_t length);
// As Path_WriteBinaryFile for the terminated text. Newlines are stored as LF.
bool Path_WriteTextFile(const std::string& path, const char* text);

// As Path_WriteBinaryFile, for content that `write` puts into the stream it is handed, for
// writers that have more to say than they would hold in memory. `write` returns false when it
// could not make or write its content (errno, when set, tells why); the file is then left as
// it was (what is written without staging, a device or FIFO included, keeps what came before
// the failure). When the file was not
// written: false, and *error_number (when given) holds the reason as an errno value.
bool Path_WriteStreamedFile(const std::string& path, const std::function<bool(FILE*)>& write,
                            int* error_number = nullptr);

}  // namespace corvan
