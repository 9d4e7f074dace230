#pragma once

// A part of a test run in a child process of its own, for what a test must not do to its own
// process: give up root, mount a file system, be killed.

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <exception>
#include <functional>
#include <string>

namespace corvan {

struct ChildRun {
  bool ran = false;     // false: the part could not be run here; `why` says why
  bool result = false;  // what the part returned
  std::string why;
  std::string said;    // the text the part handed back
  int signal = 0;      // the signal that ended the child, where one did
};

// Runs `part` in a child process and returns its result. In the child, `prepare` runs first: it
// sets the child up and says why the part cannot be run here, or nothing when it can. The part
// must not start threads or make test assertions: only its result and the text it puts into
// `said` come back.
inline ChildRun RunInChild(const std::function<std::string()>& prepare,
                           const std::function<bool(std::string* said)>& part) {
  enum Exit { kTrue, kFalse, kNotRun };
  int text[2];
  if (pipe2(text, O_CLOEXEC) != 0) return {false, false, "no pipe could be made", "", 0};
  std::fflush(stdout);
  const pid_t child = fork();
  if (child < 0) {
    close(text[0]);
    close(text[1]);
    return {false, false, "no child process could be started", "", 0};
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
    const std::string why_not = prepare();
    if (!why_not.empty()) {
      hand_back(why_not);
      _exit(kNotRun);
    }
    std::string said;
    bool result = false;
    try {
      result = part(&said);
    } catch (...) {
      std::terminate();  // as a program would end, not in the test's own handlers
    }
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
    if (errno != EINTR) return {false, false, "the child process was lost", said, 0};
  }
  if (WIFSIGNALED(status)) {
    return {true, false, "the child process ended abnormally", said, WTERMSIG(status)};
  }
  if (!WIFEXITED(status)) return {true, false, "the child process ended abnormally", said, 0};
  switch (WEXITSTATUS(status)) {
    case kTrue: return {true, true, "", said, 0};
    case kFalse: return {true, false, "", said, 0};
    case kNotRun: return {false, false, said, "", 0};
    default: return {true, false, "unexpected exit status of the child process", said, 0};
  }
}

}  // namespace corvan
