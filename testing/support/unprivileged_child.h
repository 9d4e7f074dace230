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

namespace corvan {

// The user and group a child of root becomes: the system's unprivileged "nobody".
constexpr uid_t kUnprivilegedUserId = 65534;
constexpr gid_t kUnprivilegedGroupId = 65534;

struct UnprivilegedRun {
  bool ran = false;     // false: the refusal cannot be had here; `why` says why
  bool result = false;  // what the part returned
  std::string why;
  std::string said;  // the text the part handed back
};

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
  enum Exit { kTrue, kFalse, kNoDrop, kNotHad, kNoExecutable };
  int text[2];
  if (pipe2(text, O_CLOEXEC) != 0) return {false, false, "no pipe could be made", ""};
  std::fflush(stdout);
  const pid_t child = fork();
  if (child < 0) {
    close(text[0]);
    close(text[1]);
    return {false, false, "no child process could be started", ""};
  }
  if (child == 0) {
    close(text[0]);
    const auto hand_back = [&text](const std::string& said) {
      for (size_t sent = 0; sent < said.size();) {
        const ssize_t n = write(text[1], said.data() + sent, said.size() - sent);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
      }
    };
    if (geteuid() == 0 &&
        (setgroups(0, nullptr) != 0 ||
         setresgid(kUnprivilegedGroupId, kUnprivilegedGroupId, kUnprivilegedGroupId) != 0 ||
         setresuid(kUnprivilegedUserId, kUnprivilegedUserId, kUnprivilegedUserId) != 0)) {
      _exit(kNoDrop);
    }
    const std::string why_not = refusal();
    if (!why_not.empty()) {
      hand_back(why_not);
      _exit(kNotHad);
    }
    if (readsOwnExecutable) {
      // By its path, as the program reads it: /proc/self/exe itself skips the folders above.
      char path[4096];
      const ssize_t length = readlink("/proc/self/exe", path, sizeof(path) - 1);
      if (length <= 0) _exit(kNoExecutable);
      path[length] = '\0';
      const int self = open(path, O_RDONLY | O_CLOEXEC);
      if (self < 0) _exit(kNoExecutable);
      close(self);
    }
    std::string said;
    const bool result = part(&said);
    hand_back(said);
    _exit(result ? kTrue : kFalse);
  }
  close(text[1]);
  // Read before waiting: a child with more to say than a pipe holds would never end.
  std::string said;
  char buffer[4096];
  for (ssize_t n; (n = read(text[0], buffer, sizeof(buffer))) != 0;) {
    if (n > 0)
      said.append(buffer, static_cast<size_t>(n));
    else if (errno != EINTR)
      break;
  }
  close(text[0]);
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return {false, false, "the child process was lost", said};
  }
  if (!WIFEXITED(status)) return {true, false, "the child process ended abnormally", said};
  switch (WEXITSTATUS(status)) {
    case kTrue: return {true, true, "", said};
    case kFalse: return {true, false, "", said};
    case kNoDrop: return {false, false, "root cannot become an unprivileged user here", said};
    case kNotHad: return {false, false, said, ""};
    case kNoExecutable:
      return {false, false, "the unprivileged user cannot read the test's executable", said};
    default: return {true, false, "unexpected exit status of the child process", said};
  }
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
