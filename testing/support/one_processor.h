#pragma once

// A solve that sums on several threads sums in an order that follows the threads' scheduling,
// so its last bits, and a line search that ends on them, vary with the machine's load. Held to
// one processor, the solvers ask for one thread, and the result is the same on every run.

#include <sched.h>

namespace corvan {

// Holds the calling thread, and the threads it starts while the scope lives, to the first
// processor it may use; the earlier set comes back at the end of the scope.
class OneProcessorScope {
 public:
  OneProcessorScope() {
    CPU_ZERO(&saved_);
    held_ = sched_getaffinity(0, sizeof saved_, &saved_) == 0;
    if (!held_) return;
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
      if (CPU_ISSET(cpu, &saved_)) {
        CPU_SET(cpu, &one);
        break;
      }
    }
    held_ = sched_setaffinity(0, sizeof one, &one) == 0;
  }
  ~OneProcessorScope() {
    if (held_) sched_setaffinity(0, sizeof saved_, &saved_);
  }
  OneProcessorScope(const OneProcessorScope&) = delete;
  OneProcessorScope& operator=(const OneProcessorScope&) = delete;

  bool held() const { return held_; }

 private:
  cpu_set_t saved_;
  bool held_ = false;
};

}  // namespace corvan
