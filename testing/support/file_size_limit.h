#pragma once

// Test-only: a full disk without root. While a FileSizeLimit lives, no regular file of this
// process may grow past its limit: a write beyond it fails with EFBIG (SIGXFSZ, which would end
// the process, is ignored meanwhile). Pipes, sockets and terminals are not limited, so a
// program's captured output is whole. The limit is process-wide: hold it only while the
// process writes nothing else that must succeed.

#include <signal.h>
#include <sys/resource.h>

namespace corvan {

class FileSizeLimit {
 public:
  // Lowers the soft limit only: raising it back needs no privilege.
  explicit FileSizeLimit(rlim_t bytes) {
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGXFSZ, &ignore, &savedAction_);
    getrlimit(RLIMIT_FSIZE, &saved_);
    rlimit limited = saved_;
    limited.rlim_cur = bytes;
    active_ = setrlimit(RLIMIT_FSIZE, &limited) == 0;
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    sigaction(SIGXFSZ, &savedAction_, nullptr);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

  // False when the limit could not be set (the test then learns nothing).
  bool active() const { return active_; }

 private:
  rlimit saved_ = {};
  struct sigaction savedAction_ = {};
  bool active_ = false;
};

}  // namespace corvan
