#pragma once

// A part of a test run as a user who may not write a folder or a file: root is never refused, so
// a test that needs the refusal runs that part in a child process that gives up root first.

#include <fcntl.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <string>

#include "testing/support/child_process.h"

namespace corvan {

// The user and group a child of root becomes: the system's unprivileged "nobody".
constexpr uid_t kUnprivilegedUserId = 65534;
constexpr gid_t kUnprivilegedGroupId = 65534;

using UnprivilegedRun = ChildRun;

// Runs `part` in a child process as a user whom file permissions bind, and returns its result.
// As root the child becomes the unprivileged user first; another user stays itself. In the
// child, `refusal` runs first: it says why the refusal the test needs cannot be had here (for
// example where permissions are not enforced), or nothing when it can; a part that cannot show
// the refusal is reported as not run. The part must not start threads or make test assertions:
// only its result and the text it puts into `said` come back. A part that runs a program body,
// which reads its version record from the executable, asks for `readsOwnExecutable`: where a
// folder above the build is closed to the unprivileged user, the part is then reported as not
// run.
inline UnprivilegedRun RunUnprivileged(const std::function<std::string()>& refusal,
                                       const std::function<bool(std::string* said)>& part,
                                       bool readsOwnExecutable = false) {
  const auto prepare = [&]() -> std::string {
    if (geteuid() == 0 &&
        (setgroups(0, nullptr) != 0 ||
         setresgid(kUnprivilegedGroupId, kUnprivilegedGroupId, kUnprivilegedGroupId) != 0 ||
         setresuid(kUnprivilegedUserId, kUnprivilegedUserId, kUnprivilegedUserId) != 0)) {
      return "root cannot become an unprivileged user here";
    }
    const std::string why_not = refusal();
    if (!why_not.empty() || !readsOwnExecutable) return why_not;
    // By its path, as the program reads it: /proc/self/exe itself skips the folders above.
    char path[4096];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof(path) - 1);
    const std::string unreadable = "the unprivileged user cannot read the test's executable";
    if (length <= 0) return unreadable;
    path[length] = '\0';
    const int self = open(path, O_RDONLY | O_CLOEXEC);
    if (self < 0) return unreadable;
    close(self);
    return "";
  };
  return RunInChild(prepare, part);
}

// As RunUnprivileged, for a part that needs a folder in which it may not create files. The
// caller takes the write rights on the folder away from everyone (mode 0555), and leaves the
// folders above it open to others.
inline UnprivilegedRun RunRefusedWritesTo(const std::string& locked_folder,
                                          const std::function<bool(std::string* said)>& part,
                                          bool readsOwnExecutable = false) {
  const auto refusal = [&locked_folder]() -> std::string {
    const int folder = open(locked_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) return "the unprivileged user cannot reach " + locked_folder;
    close(folder);
    const std::string probe = locked_folder + "/.probe";
    const int made = open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (made < 0) return "";
    close(made);
    unlink(probe.c_str());
    return "folder permissions are not enforced here";
  };
  return RunUnprivileged(refusal, part, readsOwnExecutable);
}

// As RunUnprivileged, for a part that needs a file it may not write in a folder where it may
// create files. The caller makes the file read-only (mode 0444) and opens its folder to everyone
// (mode 0777), and leaves the folders above it open to others.
inline UnprivilegedRun RunRefusedWritesOf(const std::string& protected_file,
                                          const std::function<bool(std::string* said)>& part,
                                          bool readsOwnExecutable = false) {
  const auto refusal = [&protected_file]() -> std::string {
    const std::string folder = protected_file.substr(0, protected_file.rfind('/') + 1) + ".";
    const std::string probe = folder + "/.probe";
    const int made = open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (made < 0) return "the unprivileged user cannot create files in " + folder;
    close(made);
    unlink(probe.c_str());
    const int opened = open(protected_file.c_str(), O_WRONLY | O_CLOEXEC);
    if (opened < 0)
      return errno == EACCES ? "" : "the unprivileged user cannot reach " + protected_file;
    close(opened);
    return "file permissions are not enforced here";
  };
  return RunUnprivileged(refusal, part, readsOwnExecutable);
}

inline UnprivilegedRun RunRefusedWritesTo(const std::string& locked_folder,
                                          const std::function<bool()>& part) {
  return RunRefusedWritesTo(locked_folder, [&part](std::string*) { return part(); });
}

}  // namespace corvan
