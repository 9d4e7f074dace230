#include "corvanlib/platform/file_io.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

namespace corvan {
namespace {

// Creates a file that no one else has opened, beside the path, so that the final rename stays
// within one file system. Opened for reading too, so that bytes staged in it can be copied
// out. -1 when the folder cannot take a new file.
int CreateSiblingFile(const std::string& path, std::string* sibling) {
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    *sibling = path + ".tmp" + std::to_string(getpid()) + "_" + std::to_string(counter++);
    const int fd = open(sibling->c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

// The reason of the failure just seen; EIO where the call left none.
int LastError() { return errno != 0 ? errno : EIO; }

// Streams the content into the open file, which stays open for the caller. 0, or the errno
// value of the first failure.
int StreamInto(int fd, bool sync, const std::function<bool(FILE*)>& write) {
  const int own = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (own < 0) return LastError();
  FILE* file = fdopen(own, "w");
  if (file == nullptr) {
    const int error = LastError();
    close(own);
    return error;
  }
  int error = 0;
  errno = 0;
  if (!write(file)) error = LastError();
  errno = 0;
  if (std::fflush(file) != 0 && error == 0) error = LastError();
  // A write the stream failed on earlier, whose bytes are lost even if the flush succeeded.
  if (std::ferror(file) && error == 0) error = EIO;
  if (sync && fsync(own) != 0 && error == 0) error = LastError();
  if (std::fclose(file) != 0 && error == 0) error = LastError();
  return error;
}

// Empties the file and writes the staged bytes into it, from the start.
int CopyStagedInto(int staged, int fd) {
  if (ftruncate(fd, 0) != 0) return LastError();
  std::vector<char> buffer(1 << 16);
  for (off_t at = 0;;) {
    const ssize_t got = pread(staged, buffer.data(), buffer.size(), at);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return LastError();
    if (got == 0) break;
    for (ssize_t put = 0; put < got;) {
      errno = 0;
      const ssize_t n = ::write(fd, buffer.data() + put, static_cast<size_t>(got - put));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return LastError();
      put += n;
    }
    at += got;
  }
  return fsync(fd) == 0 ? 0 : LastError();
}

// A disk or quota that is full: writing the file in place would risk its old content for
// nothing.
bool IsWantOfRoom(int error) { return error == ENOSPC || error == EDQUOT; }

// Whether a new file put in the old one's place is the same file to everyone: the path's own
// entry (`entry`, not followed) is the open file, the user's own, with one name, no set-id or
// sticky bit, and no ACL or extended attribute (an ACL is one). Anything else is written in
// place.
bool MayReplace(const struct stat& entry, int fd, const struct stat& file) {
  if (entry.st_dev != file.st_dev || entry.st_ino != file.st_ino) return false;
  if (file.st_uid != geteuid() || file.st_nlink != 1 || (file.st_mode & 07000) != 0) return false;
  const ssize_t names = flistxattr(fd, nullptr, 0);
  return names == 0 || (names < 0 && errno == ENOTSUP);
}

// The staged file takes the old one's group and permissions; false where the user may not
// give it that group.
bool TakeGroupAndMode(int staged, const struct stat& old) {
  struct stat info;
  if (fstat(staged, &info) != 0) return false;
  if (info.st_gid != old.st_gid && fchown(staged, static_cast<uid_t>(-1), old.st_gid) != 0) {
    return false;
  }
  return fchmod(staged, old.st_mode & 0777) == 0;
}

// A path with nothing at it: the bytes go to a new file beside it, which takes its name once
// written and closed without error, so that no one sees a part-written file.
int WriteNewFile(const std::string& path, const std::function<bool(FILE*)>& write) {
  std::string sibling;
  const int fd = CreateSiblingFile(path, &sibling);
  if (fd < 0) return LastError();
  int error = StreamInto(fd, true, write);
  close(fd);
  if (error == 0 && rename(sibling.c_str(), path.c_str()) != 0) error = LastError();
  if (error != 0) unlink(sibling.c_str());
  return error;
}

// A regular file, open for writing. The bytes are staged beside the path first, so that a full
// disk or a size limit fails the write before the file is touched; then the staged file takes
// the old one's place where that yields the same file, else the file itself takes the bytes.
int WriteRegularFile(const std::string& path, const struct stat& entry, int fd,
                     const struct stat& file, const std::function<bool(FILE*)>& write) {
  std::string sibling;
  const int staged = CreateSiblingFile(path, &sibling);
  if (staged < 0) {
    const int error = LastError();
    if (IsWantOfRoom(error)) return error;
    // Nowhere to stage (a folder closed to the user, a name that takes no suffix, a descriptor's
    // entry in /proc): a failure part-way leaves the file part-written.
    if (ftruncate(fd, 0) != 0) return LastError();
    return StreamInto(fd, true, write);
  }
  const bool replace = MayReplace(entry, fd, file);
  int error = StreamInto(staged, replace, write);
  if (error == 0 && replace && TakeGroupAndMode(staged, file) &&
      rename(sibling.c_str(), path.c_str()) == 0) {
    close(staged);
    return 0;
  }
  // A folder that refuses the rename still has the file itself.
  if (error == 0) error = CopyStagedInto(staged, fd);
  close(staged);
  unlink(sibling.c_str());
  return error;
}

int WriteWholeFile(const std::string& path, const std::function<bool(FILE*)>& write) {
  if (path.empty()) return ENOENT;
  struct stat entry;
  if (lstat(path.c_str(), &entry) != 0) {
    return errno == ENOENT ? WriteNewFile(path, write) : LastError();
  }
  // The kernel follows the links, by its own rules for links and files in shared folders, and
  // checks the rights that an open creating or truncating the file checks; a dangling link
  // creates its target. A file the user may not write is refused here (root's is not).
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_NOCTTY | O_CLOEXEC, 0666);
  if (fd < 0) return LastError();
  struct stat file;
  int error = fstat(fd, &file) != 0 ? LastError()
              : S_ISREG(file.st_mode) ? WriteRegularFile(path, entry, fd, file, write)
                                      : StreamInto(fd, false, write);  // a device or a FIFO
  if (close(fd) != 0 && error == 0) error = LastError();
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
