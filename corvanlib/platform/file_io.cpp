#include "corvanlib/platform/file_io.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <limits>

namespace corvan {
namespace {

// Creates a file that no one else has opened, beside the path, so that the final rename stays
// within one file system. -1 when the folder cannot take a new file.
int CreateSiblingFile(const std::string& path, std::string* sibling) {
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    *sibling = path + ".tmp" + std::to_string(getpid()) + "_" + std::to_string(counter++);
    const int fd = open(sibling->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

bool WriteAll(int fd, const char* bytes, size_t length) {
  while (length > 0) {
    const ssize_t written = write(fd, bytes, length);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes += written;
    length -= static_cast<size_t>(written);
  }
  return true;
}

// The file a path names once its symbolic links are followed, as far as they lead: a link's
// relative target counts from the link's folder, and a dangling link names the file it would
// reach. Empty for a loop (or a chain longer than the system follows).
std::string FollowLinks(std::string path) {
  constexpr int kMostLinks = 40;  // what the kernel follows before ELOOP
  for (int hops = 0; hops <= kMostLinks; ++hops) {
    struct stat info;
    if (lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return path;
    std::string target(static_cast<size_t>(info.st_size > 0 ? info.st_size : 255) + 1, '\0');
    const ssize_t size = readlink(path.c_str(), &target[0], target.size());
    if (size < 0 || static_cast<size_t>(size) >= target.size()) return std::string();
    target.resize(static_cast<size_t>(size));
    const size_t slash = path.rfind('/');
    path = target[0] == '/' || slash == std::string::npos ? target
                                                          : path.substr(0, slash + 1) + target;
  }
  return std::string();
}

// A device, FIFO or socket takes the bytes as they come: it is opened and written, never
// replaced by a regular file.
bool WriteInPlace(const std::string& path, const char* bytes, size_t length) {
  const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  const bool ok = WriteAll(fd, bytes, length);
  return close(fd) == 0 && ok;
}

bool WriteWholeFile(const std::string& path, const void* bytes, size_t length) {
  if (path.empty() || (bytes == nullptr && length > 0)) return false;
  // A link stays a link: its target is what gets written.
  const std::string target = FollowLinks(path);
  if (target.empty()) return false;
  struct stat existing;
  const bool exists = stat(target.c_str(), &existing) == 0;
  if (exists && S_ISDIR(existing.st_mode)) return false;
  if (exists && !S_ISREG(existing.st_mode)) {
    return WriteInPlace(target, static_cast<const char*>(bytes), length);
  }
  std::string sibling;
  const int fd = CreateSiblingFile(target, &sibling);
  if (fd < 0) return false;
  // The new file takes the place of the old one with its permissions (not its set-id bits:
  // the new bytes are not the old program).
  bool ok = !exists || fchmod(fd, existing.st_mode & 0777) == 0;
  ok = ok && WriteAll(fd, static_cast<const char*>(bytes), length);
  ok = fsync(fd) == 0 && ok;
  ok = close(fd) == 0 && ok;
  ok = ok && rename(sibling.c_str(), target.c_str()) == 0;
  if (!ok) unlink(sibling.c_str());
  return ok;
}

// Turns each CR LF pair into LF in place: a LF that follows a CR of the input takes that CR's
// place.
void FoldCrLf(std::string* text) {
  size_t out = 0;
  for (size_t in = 0; in < text->size(); ++in) {
    if (in > 0 && (*text)[in] == '\n' && (*text)[in - 1] == '\r') {
      (*text)[out - 1] = '\n';
    } else {
      (*text)[out++] = (*text)[in];
    }
  }
  text->resize(out);
}

}  // namespace

std::string Path_ReadTextFile(const std::string& path) {
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return std::string();
  std::string content;
  long size = -1;
  if (std::fseek(file, 0, SEEK_END) == 0) size = std::ftell(file);
  if (size > 0 && size <= std::numeric_limits<int32_t>::max() &&
      std::fseek(file, 0, SEEK_SET) == 0) {
    content.resize(static_cast<size_t>(size));
    if (std::fread(&content[0], 1, content.size(), file) != content.size()) content.clear();
  }
  std::fclose(file);
  FoldCrLf(&content);
  return content;
}

bool Path_WriteBinaryFile(const std::string& path, const void* bytes, uint32_t length) {
  return WriteWholeFile(path, bytes, length);
}

bool Path_WriteTextFile(const std::string& path, const char* text) {
  return text != nullptr && WriteWholeFile(path, text, std::strlen(text));
}

}  // namespace corvan
