#include "corvanlib/platform/file_io.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <vector>

namespace corvan {
namespace {

// The reason of the failure just seen; EIO where the call left none.
int LastError() { return errno != 0 ? errno : EIO; }

// A disk or quota that is full.
bool IsWantOfRoom(int error) { return error == ENOSPC || error == EDQUOT; }

// Streams the content into the open file, which stays open for the caller. 0, or the errno
// value of the first failure.
int StreamInto(int fd, const std::function<bool(FILE*)>& write) {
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
  if (std::fclose(file) != 0 && error == 0) error = LastError();
  return error;
}

// The new bytes of a file, held in memory before the file or its folder is touched:
// they take no room on the file's disk, no one else can open them, and a size limit still
// bounds them as it bounds the file.
class StagedContent {
 public:
  ~StagedContent() {
    if (fd_ >= 0) close(fd_);
  }
  int Make(const std::function<bool(FILE*)>& write) {
    fd_ = memfd_create("staged", MFD_CLOEXEC);
    if (fd_ < 0) return LastError();
    const int error = StreamInto(fd_, write);
    if (error != 0) return error;
    struct stat info;
    if (fstat(fd_, &info) != 0) return LastError();
    size_ = info.st_size;
    made_ = true;
    return 0;
  }
  bool made() const { return made_; }
  off_t size() const { return size_; }

  // Writes the bytes into the open file from its offset, which is its start for a file just
  // opened or made; a regular file's bytes past them stay.
  int CopyInto(int fd) const {
    std::vector<char> buffer(1 << 16);
    for (off_t at = 0; at < size_;) {
      const ssize_t got = pread(fd_, buffer.data(), buffer.size(), at);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return got == 0 ? EIO : LastError();
      for (ssize_t put = 0; put < got;) {
        errno = 0;
        const ssize_t n = ::write(fd, buffer.data() + put, static_cast<size_t>(got - put));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return LastError();
        put += n;
      }
      at += got;
    }
    return 0;
  }

 private:
  int fd_ = -1;
  off_t size_ = 0;
  bool made_ = false;
};

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// A name beside the path that no one can guess, short enough for any file name: the start of
// the path's own name, so that a file left behind says whose it was, then random digits.
std::string UnguessableNameBeside(const std::string& path) {
  static std::atomic<uint64_t> counter{0};
  uint64_t random = 0;
  if (getrandom(&random, sizeof(random), GRND_NONBLOCK) != sizeof(random)) {
    timespec now = {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    random = (static_cast<uint64_t>(now.tv_nsec) << 20) ^ static_cast<uint64_t>(now.tv_sec) ^
             (static_cast<uint64_t>(getpid()) << 40) ^ (++counter * 0x9E3779B97F4A7C15ull);
  }
  const size_t slash = path.rfind('/');
  const size_t start = slash == std::string::npos ? 0 : slash + 1;
  size_t length = std::min<size_t>(path.size() - start, 32);
  // Cut at a character's first byte, not inside one.
  while (length > 0 && start + length < path.size() &&
         (static_cast<unsigned char>(path[start + length]) & 0xC0) == 0x80) {
    --length;
  }
  char digits[17];
  std::snprintf(digits, sizeof(digits), "%016llx", static_cast<unsigned long long>(random));
  return path.substr(0, start) + path.substr(start, length) + ".tmp" + digits;
}

// Tries unguessable names beside the path with `take` (false, errno set, where it cannot) until
// one is not in use: 0 with that name in *taken, or the first other failure.
int TakeNameBeside(const std::string& path, const std::function<bool(const std::string&)>& take,
                   std::string* taken) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string name = UnguessableNameBeside(path);
    if (take(name)) {
      *taken = name;
      return 0;
    }
    if (errno != EEXIST) return LastError();
  }
  return EEXIST;
}

// Whether /proc shows each open descriptor as an entry: the only way to give a file without a
// name one, or to open the file that a descriptor which opened nothing (O_PATH) found.
bool HasDescriptorEntries() {
  static const bool has = access("/proc/self/fd", X_OK) == 0;
  return has;
}

std::string DescriptorEntry(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// A file in the path's folder for the new bytes, where a rename can put it in the path's place.
// Unnamed where the file system has such files, so that no one else can open it and a process
// killed while writing leaves nothing behind; else under a name no one can guess, which a
// planted name cannot take.
class StagingFile {
 public:
  ~StagingFile() {
    if (fd_ >= 0) close(fd_);
    if (!name_.empty()) unlink(name_.c_str());
  }
  // 0, or why no file could be made.
  int Make(const std::string& path, mode_t mode) {
    if (HasDescriptorEntries()) {
      fd_ = open(FolderOf(path).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
      if (fd_ >= 0) return 0;
      // Anything but a file system without unnamed files is the folder's answer to any file.
      if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return LastError();
    }
    const auto create = [this, mode](const std::string& name) {
      fd_ = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, mode);
      return fd_ >= 0;
    };
    return TakeNameBeside(path, create, &name_);
  }
  int fd() const { return fd_; }

  // The file takes the path's name. A new file is linked at the path, so that it never has
  // another name there (EEXIST where something took the path meanwhile); a replacing file gets
  // a name of its own first and replaces whatever is at the path in one step.
  int Publish(const std::string& path, bool is_new) {
    if (is_new) {
      if (name_.empty()) return LinkAs(path) ? 0 : LastError();
      // The staged name goes with the object.
      if (link(name_.c_str(), path.c_str()) == 0) return 0;
      if (errno == EEXIST) return EEXIST;
      // A file system without hard links still renames.
    }
    if (name_.empty()) {
      const int error =
          TakeNameBeside(path, [this](const std::string& name) { return LinkAs(name); }, &name_);
      if (error != 0) return error;
    }
    if (rename(name_.c_str(), path.c_str()) != 0) return LastError();
    name_.clear();
    return 0;
  }

 private:
  // Gives the unnamed file the name, through its descriptor's entry.
  bool LinkAs(const std::string& name) const {
    return linkat(AT_FDCWD, DescriptorEntry(fd_).c_str(), AT_FDCWD, name.c_str(),
                  AT_SYMLINK_FOLLOW) == 0;
  }

  int fd_ = -1;
  std::string name_;  // empty while the file has none
};

// Whether the file carries an extended attribute (an ACL is one).
bool HasAttributes(int fd) {
  const ssize_t names = flistxattr(fd, nullptr, 0);
  return names > 0 || (names < 0 && errno != ENOTSUP);
}

// Whether a new file put in the old one's place is the same file to everyone: the path's own
// entry (`entry`, not followed) is the open file, the user's own, with one name, no set-id or
// sticky bit, and no ACL or extended attribute. Anything else is written in place.
bool MayReplace(const struct stat& entry, int fd, const struct stat& file) {
  if (entry.st_dev != file.st_dev || entry.st_ino != file.st_ino) return false;
  if (file.st_uid != geteuid() || file.st_nlink != 1 || (file.st_mode & 07000) != 0) return false;
  return !HasAttributes(fd);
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

// Whether the path's folder lets a name be taken back: not where it is append-only (chattr +a),
// where a staged file's name would stay for good.
bool FolderTakesBackNames(const std::string& path) {
  const int folder = open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return false;
  int flags = 0;
  const bool append_only = ioctl(folder, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_APPEND_FL);
  close(folder);
  return !append_only;
}

// A path with nothing at it: the bytes go to a new file, which takes the path's name once
// written whole, so that no one sees a part-written file.
int WriteNewFile(const std::string& path, const StagedContent& content) {
  StagingFile staged;
  int error = staged.Make(path, 0666);  // what an open that creates it would give it
  if (error == 0) error = content.CopyInto(staged.fd());
  if (error == 0 && fsync(staged.fd()) != 0) error = LastError();
  return error != 0 ? error : staged.Publish(path, true);
}

constexpr int kNotReplaced = -1;

// Puts a new file with the content, the old one's group and mode in the old one's place.
// kNotReplaced where it would not be the same file to everyone (the folder gives new files an
// ACL or attribute the old one lacks, the user may not give it the group) or where the folder
// cannot take it (no right to write it, no room for a second copy, an append-only folder): the
// file is then untouched.
int ReplaceFile(const std::string& path, const struct stat& old, const StagedContent& content) {
  if (!FolderTakesBackNames(path)) return kNotReplaced;
  StagingFile staged;
  if (staged.Make(path, 0600) != 0 || HasAttributes(staged.fd())) return kNotReplaced;
  // Group and mode before the bytes or a name, so that no one whom the old file shuts out sees
  // them.
  if (!TakeGroupAndMode(staged.fd(), old)) return kNotReplaced;
  int error = content.CopyInto(staged.fd());
  if (error == 0 && fsync(staged.fd()) != 0) error = LastError();
  if (IsWantOfRoom(error)) return kNotReplaced;
  if (error != 0) return error;
  return staged.Publish(path, false) == 0 ? 0 : kNotReplaced;
}

constexpr int kNoReservation = -1;

// Reserves the room for `size` bytes in the open file before any of its bytes changes: 0, the
// reason it failed, or kNoReservation where the file system reserves none for the file. A failed
// reservation gives back what it took.
int ReserveRoom(int fd, off_t old_size, off_t size) {
  int reserved;
  do {
    reserved = fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, size);
  } while (reserved != 0 && errno == EINTR);
  if (reserved == 0) return 0;
  if (errno == EOPNOTSUPP || errno == ENOSYS || errno == EINVAL) return kNoReservation;
  const int error = LastError();
  // Room taken past the end before the failure; a truncation to the same size frees it. The
  // write fails whatever it answers.
  if (size > old_size) (void)!ftruncate(fd, old_size);
  return error;
}

// Whether what `fallocate` reserves holds for the bytes overwritten too: on file systems that
// write in place. Not where every write takes new room (btrfs), nor where the call is handed on
// to a file system that may be such (overlay, FUSE, network file systems).
bool ReservesForOverwrites(int fd) {
  struct statfs info;
  return fstatfs(fd, &info) == 0 &&
         (info.f_type == EXT4_SUPER_MAGIC || info.f_type == TMPFS_MAGIC);
}

// The first line of a small file the kernel tells of itself (in /proc, /sys); empty where it
// cannot be read.
std::string KernelLine(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::string();
  char text[256];
  const ssize_t got = read(fd, text, sizeof text);
  close(fd);
  if (got <= 0) return std::string();
  const std::string line(text, static_cast<size_t>(got));
  return line.substr(0, line.find('\n'));
}

// Whether the room a disk keeps for root is this process's to take: the kernel lets root of the
// machine take it, not root of a user namespace (a container's), whom it counts as the user that
// root maps to. Only the machine's own namespace maps every user id to itself.
bool IsTheMachinesRoot() {
  if (geteuid() != 0) return false;
  unsigned long long inside = 1, outside = 1, count = 0;
  return std::sscanf(KernelLine("/proc/self/uid_map").c_str(), "%llu %llu %llu", &inside,
                     &outside, &count) == 3 &&
         inside == 0 && outside == 0 && count == 4294967295ULL;
}

// The blocks of the file's ext disk that even root may not take: ext4's own reserve, as the kernel
// tells it (none where the disk has no extents, as in the older format); where it cannot be read,
// the most ext4 keeps.
fsblkcnt_t KeptEvenFromRoot(const struct stat& file) {
  char device[64];
  std::snprintf(device, sizeof device, "/sys/dev/block/%u:%u", major(file.st_dev),
                minor(file.st_dev));
  char target[4096];
  const ssize_t length = readlink(device, target, sizeof target - 1);
  if (length > 0) {
    target[length] = '\0';
    const char* name = std::strrchr(target, '/');
    unsigned long long clusters = 0;
    if (name != nullptr &&
        std::sscanf(KernelLine(std::string("/sys/fs/ext4") + name + "/reserved_clusters").c_str(),
                    "%llu", &clusters) == 1) {
      return clusters;  // blocks here: on a disk of larger clusters every file reserves
    }
  }
  return 4096;
}

// The room, in bytes, that emptying the open file gives back: its blocks, but those it shares
// with another file (a copy made by reference, a snapshot, overlay's copy of a lower file),
// which stay taken, data kept among the file system's own records, and compressed data, whose
// room on the disk the map does not tell. Where the file system tells no map of the file, the
// blocks it counts.
double RoomGivenBackByEmptying(int fd, const struct stat& file) {
  const double counted = static_cast<double>(file.st_blocks) * 512;
  if (file.st_blocks == 0) return 0;
  constexpr unsigned kExtents = 32;
  std::vector<uint64_t> buffer(
      (sizeof(struct fiemap) + kExtents * sizeof(struct fiemap_extent)) / sizeof(uint64_t) + 1);
  auto* map = reinterpret_cast<struct fiemap*>(buffer.data());
  double own = 0;
  uint64_t from = 0;
  for (bool last = false; !last;) {
    std::fill(buffer.begin(), buffer.end(), 0);
    map->fm_start = from;
    map->fm_length = FIEMAP_MAX_OFFSET - from;
    map->fm_extent_count = kExtents;
    if (ioctl(fd, FS_IOC_FIEMAP, map) != 0) return counted;
    for (unsigned i = 0; i < map->fm_mapped_extents; ++i) {
      const struct fiemap_extent& extent = map->fm_extents[i];
      constexpr uint32_t kNotOwnRoom =
          FIEMAP_EXTENT_SHARED | FIEMAP_EXTENT_DATA_INLINE | FIEMAP_EXTENT_ENCODED;
      if (!(extent.fe_flags & kNotOwnRoom)) {
        own += static_cast<double>(extent.fe_length);
      }
      from = extent.fe_logical + extent.fe_length;
      last = (extent.fe_flags & FIEMAP_EXTENT_LAST) != 0;
    }
    if (map->fm_mapped_extents < kExtents) break;
  }
  return std::min(own, counted);
}

// Whether the room left to the user and the room the file gives back could hold `size` bytes;
// true where the file system tells no room. Root of the machine may also take the room an ext
// disk keeps for root, as the kernel lets it, but for ext4's own reserve. Elsewhere the room past
// what users are told may not be root's to take (btrfs counts room only its metadata may take; a
// network file system may write root's bytes as another user).
bool MayHold(int fd, const struct stat& file, off_t size) {
  struct statvfs room;
  if (fstatvfs(fd, &room) != 0 || room.f_blocks == 0) return true;
  fsblkcnt_t left = room.f_bavail;
  struct statfs kind;
  if (fstatfs(fd, &kind) == 0 && kind.f_type == EXT4_SUPER_MAGIC && IsTheMachinesRoot()) {
    const fsblkcnt_t kept = KeptEvenFromRoot(file);
    if (room.f_bfree > kept) left = std::max(left, room.f_bfree - kept);
  }
  return static_cast<double>(left) * room.f_frsize + RoomGivenBackByEmptying(fd, file) >=
         static_cast<double>(size);
}

// Writes the content into the open file itself, which keeps its inode, owner, mode, ACL,
// attributes and names. The old bytes stay whole where there is no room for the new ones: on file
// systems that keep what fallocate reserves, a reservation shows the room; elsewhere the room the
// disk tells of.
int WriteInPlace(int fd, const struct stat& file, const StagedContent& content) {
  const off_t size = content.size();
  const int reserved =
      size > 0 && ReservesForOverwrites(fd) ? ReserveRoom(fd, file.st_size, size) : kNoReservation;
  if (reserved == kNoReservation) {
    if (!MayHold(fd, file, size)) return ENOSPC;
  } else if (reserved != 0) {
    return reserved;
  }
  // Emptied before the first new byte, as a shell's ">" empties it: a write cut short by a kill,
  // a failure or a disk filling up leaves the start of the new bytes, never new bytes over old.
  if (ftruncate(fd, 0) != 0) return LastError();
  if (reserved == 0) {
    // The room the emptying gave back is reserved again, so that the copy does not run out of
    // it; where another process took it meanwhile, the write fails as ">" would.
    const int again = ReserveRoom(fd, 0, size);
    if (again != 0 && again != kNoReservation) return again;
  }
  int error = content.CopyInto(fd);
  // Cut only where someone else wrote past the end meanwhile: on a nearly full btrfs even a
  // truncation to the size the file has needs room, and would fail a write whose bytes all landed.
  struct stat written;
  if (error == 0 && fstat(fd, &written) != 0) error = LastError();
  if (error == 0 && written.st_size != size && ftruncate(fd, size) != 0) error = LastError();
  if (error == 0 && fsync(fd) != 0) error = LastError();
  return error;
}

// A regular file, open for writing, with its new bytes in memory.
int WriteRegularFile(const std::string& path, const struct stat& entry, int fd,
                     const struct stat& file, const StagedContent& content) {
  const int replaced =
      MayReplace(entry, fd, file) ? ReplaceFile(path, file, content) : kNotReplaced;
  return replaced != kNotReplaced ? replaced : WriteInPlace(fd, file, content);
}

// The file found at the path, open: a regular file takes the bytes made in memory (made now
// where they are not yet), a device or a FIFO takes them as they come.
int WriteOpenFile(const std::string& path, const struct stat& entry, int fd, StagedContent* content,
                  const std::function<bool(FILE*)>& write) {
  struct stat file;
  if (fstat(fd, &file) != 0) return LastError();
  if (!S_ISREG(file.st_mode)) {
    return content->made() ? content->CopyInto(fd) : StreamInto(fd, write);
  }
  if (!content->made()) {
    const int error = content->Make(write);
    if (error != 0) return error;
  }
  return WriteRegularFile(path, entry, fd, file, *content);
}

// The new bytes of a regular file are made in memory first, so that a size limit or a failing
// writer fails the write before anything on the disk is touched.
int WriteWholeFile(const std::string& path, const std::function<bool(FILE*)>& write) {
  if (path.empty()) return ENOENT;
  StagedContent content;
  struct stat entry;
  if (lstat(path.c_str(), &entry) != 0) {
    if (errno != ENOENT) return LastError();
    int error = content.Make(write);
    if (error == 0) error = WriteNewFile(path, content);
    // Something took the name meanwhile: it is written as a file found there, as ">" would.
    if (error != EEXIST || !content.made()) return error;
    if (lstat(path.c_str(), &entry) != 0) return LastError();
  }
  // The kernel follows the links, by its own rules for links and files in shared folders, and
  // checks the rights that an open creating or truncating the file checks; a dangling link
  // creates its target. A file the user may not write is refused here (root's is not).
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_NOCTTY | O_CLOEXEC, 0666);
  if (fd < 0) return LastError();
  const int error = WriteOpenFile(path, entry, fd, &content, write);
  const int closed = close(fd) == 0 ? 0 : LastError();
  return error != 0 ? error : closed;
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

// The whole text of the open file, which it closes; empty where `file` is null or the text does
// not fit in the memory the process may take.
std::string ReadText(FILE* file) {
  if (file == nullptr) return std::string();
  std::string content;
  long size = -1;
  if (std::fseek(file, 0, SEEK_END) == 0) size = std::ftell(file);
  if (size > 0 && size <= std::numeric_limits<int32_t>::max() &&
      std::fseek(file, 0, SEEK_SET) == 0) {
    try {
      content.resize(static_cast<size_t>(size));
    } catch (const std::bad_alloc&) {
      std::fclose(file);
      return std::string();
    }
    if (std::fread(&content[0], 1, content.size(), file) != content.size()) content.clear();
  }
  std::fclose(file);
  FoldCrLf(&content);
  return content;
}

// Opens the regular file at the path for reading, and nothing else: -1 where the path leads to
// anything else (a FIFO, a device, a folder) or cannot be opened.
int OpenRegularFile(const std::string& path) {
  if (!HasDescriptorEntries()) {
    // Looked at, then opened not blocking and looked at again: an entry swapped for a FIFO after
    // the first look would otherwise hold the open until a writer comes.
    struct stat seen;
    if (stat(path.c_str(), &seen) != 0 || !S_ISREG(seen.st_mode)) return -1;
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    struct stat info;
    if (fd >= 0 && (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))) {
      close(fd);
      return -1;
    }
    return fd;
  }
  // Found by a descriptor that opens nothing, and only the regular file found there is opened:
  // an entry swapped meanwhile cannot make it open a device, whose open can start what it drives.
  const int found = open(path.c_str(), O_PATH | O_CLOEXEC);
  if (found < 0) return -1;
  struct stat info;
  const int fd = fstat(found, &info) == 0 && S_ISREG(info.st_mode)
                     ? open(DescriptorEntry(found).c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC)
                     : -1;
  close(found);
  return fd;
}

}  // namespace

std::string Path_ReadTextFile(const std::string& path) {
  return ReadText(std::fopen(path.c_str(), "rb"));
}

std::string Path_ReadRegularTextFile(const std::string& path) {
  const int fd = OpenRegularFile(path);
  if (fd < 0) return std::string();
  FILE* file = fdopen(fd, "rb");
  if (file == nullptr) close(fd);
  return ReadText(file);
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
