#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

namespace corvan {

// Whole-file reads and writes. Nothing here prints; a failure is an empty text or false.
// Safe to call from any thread.

// The whole file with every CR LF pair turned into LF (lone CR and LF bytes stay, as do zero
// bytes). Empty when the file is missing, unreadable, empty, larger than 2^31 - 1 bytes, or
// larger than the memory the process may still take.
std::string Path_ReadTextFile(const std::string& path);
// As Path_ReadTextFile, for a regular file only: whatever else the path leads to (a FIFO, a
// device, a folder) reads as empty and is never opened, also where the path is swapped for it
// meanwhile (where /proc is mounted; else such a swap can open a FIFO or a device, not
// blocking, before it is refused).
std::string Path_ReadRegularTextFile(const std::string& path);

// Writes the bytes as the whole file: the file an open for writing (creating or truncating)
// would write, found by the kernel, which follows symbolic links by its own rules and refuses
// what such an open refuses (a file the user may not write; root is not refused).
// - The new bytes of a regular file are made in memory first (a size limit bounds them), so
//   that a failing writer or a size limit touches nothing on the disk.
// - A new file is made without a name in its folder (where the file system has such files; else
//   under a name no one can guess) and takes the path's name once written whole: no one sees it
//   part-written, and a failure leaves nothing behind, nor does a kill while it has no name. A
//   name that something else takes meanwhile is written as a file found there.
// - An existing regular file of the user's own with one name and no ACL, extended attribute or
//   set-id bit, reached without a link, is replaced the same way by a new file that takes its
//   group and mode before it holds any byte, unless its folder would give that file an ACL or
//   attribute, is append-only, or has no room or right for it.
// - Any other regular file is written in place and keeps its inode, owner, group, mode, ACL,
//   attributes and other names. Where there is no room for the new bytes it fails before the
//   file is touched: on ext4 and tmpfs a reservation in the file shows the room; elsewhere
//   (btrfs copies every write; overlay, FUSE and network file systems hand it on) the room left
//   (to the machine's root on an ext disk, also the room kept for root) and the room the file
//   gives back (none of blocks another file shares, nor of compressed ones) must hold the
//   bytes. Then the file is emptied, as a shell's ">" empties it, and the bytes copied in: a
//   kill or a failure in the copy leaves the start of the new bytes, never new bytes followed
//   by old ones.
// - A device or a FIFO is written in place, as the bytes come.
// True only when the file was really written, also for zero bytes.
bool Path_WriteBinaryFile(const std::string& path, const void* bytes, uint32_t length);
// As Path_WriteBinaryFile for the terminated text. Newlines are stored as LF.
bool Path_WriteTextFile(const std::string& path, const char* text);

// As Path_WriteBinaryFile, for content that `write` puts into the stream it is handed, so that
// a writer need not build it as one text. `write` returns false when it could not make or write
// its content (errno, when set, tells why); the file is then left as it was (a device or FIFO
// keeps what came before the failure). When the file was not written: false, and
// *error_number (when given) holds the reason as an errno value.
bool Path_WriteStreamedFile(const std::string& path, const std::function<bool(FILE*)>& write,
                            int* error_number = nullptr);

}  // namespace corvan
