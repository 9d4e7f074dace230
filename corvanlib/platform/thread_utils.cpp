/*
 * POSIX thread tools. They set the calling thread's scheduling policy and priority, sleep with a
 * resume after signals, name threads cut to the kernel's length, and detect a tracer by reading
 * /proc/self/status.
 */
#include "corvanlib/platform/thread_utils.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace corvan {
namespace {

// Below the kernel's threaded interrupt handlers (priority 50), which deliver the USB data
// the time-critical thread reads.
constexpr int kTimeCriticalFifoPriority = 40;

// Longest thread name the kernel keeps, without the terminator.
constexpr size_t kMaxThreadNameLength = 15;

bool SetPolicy(int policy, int priority) {
  sched_param param{};
  param.sched_priority = priority;
  // Applies to the calling thread only; a refused change returns a nonzero code and leaves the
  // policy as it was.
  return pthread_setschedparam(pthread_self(), policy, &param) == 0;
}

}  // namespace

bool Thread_SetCurrentPriority(int32_t priority) {
  switch (priority) {
    case kThreadPriorityTimeCritical: return SetPolicy(SCHED_FIFO, kTimeCriticalFifoPriority);
    // SCHED_OTHER accepts only priority 0.
    case kThreadPriorityNormal: return SetPolicy(SCHED_OTHER, 0);
    default: return false;
  }
}

void Thread_Sleep(uint32_t milliseconds) {
  // For example, 1500 ms gives 1 s and 500000000 ns.
  timespec rest{static_cast<time_t>(milliseconds / 1000),
                static_cast<long>(milliseconds % 1000) * 1000000L};
  // nanosleep writes the unslept rest back, so after a signal the sleep resumes for the remaining
  // time instead of starting over.
  while (nanosleep(&rest, &rest) != 0 && errno == EINTR) {
  }
}

void SleepMilliseconds(uint32_t milliseconds) { Thread_Sleep(milliseconds); }

void Thread_SetName(const char* name) { SetThreadNameForDebugger(name); }

bool IsDebuggerAttached() {
  const int fd = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char text[4096];
  size_t length = 0;
  ssize_t got;
  // Reads until end of file or until the buffer is full, keeping one byte for the terminator; a
  // longer status is cut.
  while (length < sizeof(text) - 1 &&
         (got = read(fd, text + length, sizeof(text) - 1 - length)) != 0) {
    if (got < 0) {
      if (errno == EINTR) continue;
      break;
    }
    length += static_cast<size_t>(got);
  }
  close(fd);
  text[length] = '\0';
  // Matched with the leading newline so that only a field at a line start counts; TracerPid is 0
  // when no tracer is attached.
  const char* field = strstr(text, "\nTracerPid:");
  return field != nullptr && strtol(field + strlen("\nTracerPid:"), nullptr, 10) != 0;
}

void SetThreadNameForDebugger(const char* name) {
  if (name == nullptr) return;
  char cut[kMaxThreadNameLength + 1];
  // strncpy with 15 leaves a longer name unterminated, hence the explicit terminator;
  // pthread_setname_np refuses names longer than 15.
  strncpy(cut, name, kMaxThreadNameLength);
  cut[kMaxThreadNameLength] = '\0';
  pthread_setname_np(pthread_self(), cut);
}

}  // namespace corvan
