#pragma once

// A nearly full disk for a test: a small file system of the test's own, mounted in a child
// process's own mount namespace, so that nothing outside the child sees it and it goes with it.

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>

#include "testing/support/child_process.h"

namespace corvan {

namespace small_disk_detail {

inline bool WriteWhole(const char* path, const std::string& text) {
  const int fd = open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  return written;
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

}  // namespace small_disk_detail

// Runs `part` in a child process that finds a file system of `bytes` (a tmpfs) at `folder`, an
// existing empty folder. Not run, with the reason, where the machine lets the test mount none.
inline ChildRun RunOnSmallDisk(const std::string& folder, size_t bytes,
                               const std::function<bool(std::string* said)>& part) {
  const auto prepare = [&]() -> std::string {
    const std::string why_not = small_disk_detail::EnterOwnMountNamespace();
    if (!why_not.empty()) return why_not;
    // Nothing mounted here reaches the rest of the machine.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV,
              ("size=" + std::to_string(bytes)).c_str()) != 0) {
      return std::string("no file system can be mounted here: ") + std::strerror(errno);
    }
    return "";
  };
  return RunInChild(prepare, part);
}

}  // namespace corvan
