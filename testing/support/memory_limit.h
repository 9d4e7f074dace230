#pragma once

// Test-only: memory nearly used up, for a child process (RunInChild's `prepare`), whose address
// room is limited to what it has mapped now plus a little. The sanitizers map far more room
// than any such limit leaves, so a test skips where kMemoryLimitsHold is false.

#include <sys/resource.h>
#include <unistd.h>

#include <cstddef>
#include <fstream>
#include <string>

namespace corvan {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kMemoryLimitsHold = false;
#else
constexpr bool kMemoryLimitsHold = true;
#endif

// Limits the process's address room to what it has mapped plus `bytes`: empty, or why it cannot.
inline std::string LimitMemoryToWhatIsMappedPlus(size_t bytes) {
  long pages = 0;
  std::ifstream("/proc/self/statm") >> pages;
  rlimit limited;
  if (pages <= 0 || getrlimit(RLIMIT_AS, &limited) != 0) return "no memory limit can be read";
  limited.rlim_cur =
      static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + bytes;
  return setrlimit(RLIMIT_AS, &limited) == 0 ? "" : "no memory limit can be set";
}

}  // namespace corvan
