#pragma once

// A nearly full disk for a test: a small file system of the test's own, mounted in a child
// process's own mount namespace, so that nothing outside the child sees it and it goes with it.

#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "testing/support/child_process.h"

extern char** environ;

namespace corvan {

enum class SmallDiskKind {
  kTmpfs,  // in memory
  kExt4,   // an image on a loop device; no journal, 1 KiB blocks, nothing reserved for root
  kExt4KeptForRoot,  // as kExt4 with a fifth of it kept for root
  kExt2,   // as kExt4KeptForRoot in the older format, whose files take no reservation
  kBtrfs,  // an image on a loop device: a file system that copies on write, in mixed mode
  kBtrfsSplit,  // as kBtrfs with data and metadata in chunks of their own: 110 MiB at least
};

namespace small_disk_detail {

inline bool WriteWhole(const char* path, const std::string& text) {
  const int fd = open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  return written;
}

// Runs the command (looked up in PATH) with its output thrown away; true when it succeeded.
inline bool Succeeds(std::vector<std::string> words) {
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(&word[0]);
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t child = 0;
  const int spawned = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return false;
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A mount namespace of the child's own; an ordinary user gets one inside a user namespace,
// where it keeps its own user and group.
inline std::string EnterOwnMountNamespace() {
  if (unshare(CLONE_NEWNS) == 0) return "";
  const uid_t user = geteuid();
  const gid_t group = getegid();
  if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
    return std::string("no mount namespace can be made here: ") + std::strerror(errno);
  }
  if (!WriteWhole("/proc/self/setgroups", "deny") ||
      !WriteWhole("/proc/self/uid_map", std::to_string(user) + " " + std::to_string(user) + " 1") ||
      !WriteWhole("/proc/self/gid_map",
                  std::to_string(group) + " " + std::to_string(group) + " 1")) {
    return "the user namespace's users cannot be mapped here";
  }
  return "";
}

// An image of `bytes` beside the folder, made into the file system and mounted on the folder.
inline std::string MountImage(const std::string& folder, size_t bytes, SmallDiskKind kind) {
  const std::string image = folder + ".img";
  const int fd = open(image.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return "no disk image can be made beside " + folder;
  const bool sized = ftruncate(fd, static_cast<off_t>(bytes)) == 0;
  close(fd);
  if (!sized) return "no disk image can be made beside " + folder;
  std::vector<std::string> mkfs;
  switch (kind) {
    case SmallDiskKind::kExt4:
      mkfs = {"mkfs.ext4", "-q", "-F", "-b", "1024", "-m", "0", "-O", "^has_journal", image};
      break;
    case SmallDiskKind::kExt4KeptForRoot:
      mkfs = {"mkfs.ext4", "-q", "-F", "-b", "1024", "-m", "20", "-O", "^has_journal", image};
      break;
    case SmallDiskKind::kExt2:
      mkfs = {"mkfs.ext2", "-q", "-F", "-b", "1024", "-m", "20", image};
      break;
    case SmallDiskKind::kBtrfsSplit:
      mkfs = {"mkfs.btrfs", "-q", "-f", image};
      break;
    default:
      mkfs = {"mkfs.btrfs", "-q", "-f", "--mixed", image};
      break;
  }
  if (!Succeeds(mkfs)) return mkfs[0] + " cannot make a file system here";
  if (!Succeeds({"mount", "-o", "loop", image, folder})) {
    return "no disk image can be mounted here (loop devices)";
  }
  return "";
}

}  // namespace small_disk_detail

// Runs `part` in a child process that finds a file system of `bytes` at `folder`, an existing
// empty folder. Not run, with the reason, where the machine lets the test mount none.
inline ChildRun RunOnSmallDisk(const std::string& folder, size_t bytes,
                               const std::function<bool(std::string* said)>& part,
                               SmallDiskKind kind = SmallDiskKind::kTmpfs) {
  const auto prepare = [&]() -> std::string {
    const std::string why_not = small_disk_detail::EnterOwnMountNamespace();
    if (!why_not.empty()) return why_not;
    // Nothing mounted here reaches the rest of the machine.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      return std::string("no private mount can be had here: ") + std::strerror(errno);
    }
    if (kind != SmallDiskKind::kTmpfs) return small_disk_detail::MountImage(folder, bytes, kind);
    if (mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV,
              ("size=" + std::to_string(bytes)).c_str()) != 0) {
      return std::string("no file system can be mounted here: ") + std::strerror(errno);
    }
    return "";
  };
  return RunInChild(prepare, part);
}

}  // namespace corvan
