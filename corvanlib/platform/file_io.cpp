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

// The reason of the failure just seen; EIO where the call left none.
int LastError() { return errno != 0 ? errno : EIO; }

// Streams the content into the open file and closes it. 0, or the errno value of the first
// failure. A file that is not regular takes no fsync.
int StreamInto(int fd, bool regular, const std::function<bool(FILE*)>& write) {
  FILE* file = fdopen(fd, "w");
  if (file == nullptr) {
    const int error = LastError();
    close(fd);
    return error;
  }
  int error = 0;
  errno = 0;
  if (!write(file)) error = LastError();
  errno = 0;
  if (std::fflush(file) != 0 && error == 0) error = LastError();
  // A write the stream failed on earlier, whose bytes are lost even if the flush succeeded.
  if (std::ferror(file) && error == 0) error = EIO;
  if (regular && fsync(fd) != 0 && error == 0) error = LastError();
  if (std::fclose(file) != 0 && error == 0) error = LastError();
  return error;
}

// A device, FIFO or socket takes the bytes as they come: it is opened and written, never
// replaced by a regular file. A regular file written in place is emptied first.
int WriteInPlace(const std::string& path, bool regular, const std::function<bool(FILE*)>& write) {
  const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return LastError();
  if (regular && ftruncate(fd, 0) != 0) {
    const int error = LastError();
    close(fd);
    return error;
  }
  return StreamInto(fd, regular, write);
}

// A folder that takes no new file from this user, though a file in it may still be writable:
// no write right on the folder, or a file system mounted read-only beneath a file mounted
// writable over it. Not a missing folder, nor a full disk: writing in place there would risk
// the old content for nothing.
bool FolderRefusesNewFiles(int error) {
  return error == EACCES || error == EPERM || error == EROFS;
}

// The new file takes the place of the old one with its owner, where this user may give it,
// and its permissions (not its set-id bits: the new bytes are not the old program).
int TakeOwnerAndMode(int fd, const struct stat& old) {
  if (fchown(fd, old.st_uid, old.st_gid) != 0) {
    // Another user's file: at least its group, where the user is a member.
    (void)!fchown(fd, static_cast<uid_t>(-1), old.st_gid);
  }
  return fchmod(fd, old.st_mode & 0777) == 0 ? 0 : LastError();
}

int WriteWholeFile(const std::string& path, const std::function<bool(FILE*)>& write) {
  if (path.empty()) return ENOENT;
  // A link stays a link: its target is what gets written.
  const std::string target = FollowLinks(path);
  if (target.empty()) return ELOOP;
  struct stat existing;
  const bool exists = stat(target.c_str(), &existing) == 0;
  if (exists && S_ISDIR(existing.st_mode)) return EISDIR;
  if (exists && !S_ISREG(existing.st_mode)) return WriteInPlace(target, false, write);
  // The rename below needs only the folder's rights: a file its owner protected from writing
  // is refused here, as an open for writing would refuse it (root's open is not refused).
  if (exists && faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) return LastError();
  std::string sibling;
  const int fd = CreateSiblingFile(target, &sibling);
  if (fd < 0) {
    const int error = LastError();
    if (exists && FolderRefusesNewFiles(error)) return WriteInPlace(target, true, write);
    return error;
  }
  int error = exists ? TakeOwnerAndMode(fd, existing) : 0;
  if (error != 0) {
    close(fd);
  } else {
    error = StreamInto(fd, true, write);
  }
  if (error == 0 && rename(sibling.c_str(), target.c_str()) != 0) error = LastError();
  if (error != 0) unlink(sibling.c_str());
  return error;
}

bool WriteBytes(const std::string& path, const void* bytes, size_t length) {
  if (bytes == nullptr && length > 0) return false;
  return WriteWholeFile(path, [bytes, length](FILE* file) {
           return length == 0 || std::fwrite(bytes, 1, length, file) == length;
         }) == 0;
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
  return WriteBytes(path, bytes, length);
}

bool Path_WriteTextFile(const std::string& path, const char* text) {
  return text != nullptr && WriteBytes(path, text, std::strlen(text));
}

bool Path_WriteStreamedFile(const std::string& path, const std::function<bool(FILE*)>& write,
                            int* error_number) {
  const int error = WriteWholeFile(path, write);
  if (error_number != nullptr) *error_number = error;
  return error == 0;
}

}  // namespace corvan
