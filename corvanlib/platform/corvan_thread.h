#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

namespace corvan {

class CThreadHandle;

// Base of the library's long-running threads. A derived class supplies Run(), which polls
// IsStopRequested() and returns once it is set. Start, RequestStop and Stop belong to the
// owner, one call at a time; IsStopRequested may be read from any thread.
//
// The object does not own the thread's lifetime: the destructor neither stops nor waits, so a
// derived class stops and joins its thread first. A thread still running when the object
// goes is detached.
class CCorvanThread {
 public:
  // Stop waits without limit when given this many milliseconds.
  static constexpr uint32_t kInfinite = 0xFFFFFFFFu;

  CCorvanThread();
  virtual ~CCorvanThread();
  CCorvanThread(const CCorvanThread&) = delete;
  CCorvanThread& operator=(const CCorvanThread&) = delete;

  // Starts a new thread on Run() with the stop request and the exited flag cleared. Does
  // nothing while the previous thread is still running. When the platform cannot create a
  // thread the object is left without one, silently; a later Start tries again.
  void Start();
  // Asks Run() to return; does not wait. The request stays until the next Start.
  void RequestStop() {
    if (!stop_requested_.load()) stop_requested_.store(true);
  }
  // Requests a stop and waits up to `timeout_ms` (kInfinite: no limit) for the thread to end.
  // True only when it ended in time. False without a thread, and at once when called on the
  // thread itself. The thread stays held either way, so Start can tell whether it ended.
  bool Stop(uint32_t timeout_ms);

  bool IsStopRequested() const { return stop_requested_.load(); }
  // True once Run() has returned on the thread last started.
  bool HasExited() const { return exited_.load(); }

 protected:
  // The thread body. Its loop ends when IsStopRequested() is set.
  virtual void Run() = 0;

 private:
  std::shared_ptr<CThreadHandle> thread_;
  // Atomics: Run() reads the request in a loop, and the owner reads the exited flag in Start,
  // each across threads.
  std::atomic<bool> stop_requested_{false};
  std::atomic<bool> exited_{false};
};

}  // namespace corvan
