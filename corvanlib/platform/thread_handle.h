#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace corvan {

// One operating-system thread, shared by its owner and by the running thread itself. The
// thread classes build on it. A timed join waits for an "ended" flag that the thread sets as
// its body returns, then joins the thread once. When the last reference goes and the thread
// was never joined, it is detached, so a handle dropped early never blocks and never leaks.
class CThreadHandle {
 public:
  // Waits that take this many milliseconds never time out.
  static constexpr uint32_t kInfinite = 0xFFFFFFFFu;

  // Starts `body` on a new thread with `stack_size` bytes of stack (0: the platform default;
  // small sizes are raised to the platform minimum). A suspended thread waits for Resume()
  // before it calls `body`. Null when the platform could not create the thread.
  static std::shared_ptr<CThreadHandle> Create(size_t stack_size, bool suspended,
                                               std::function<uint32_t()> body);
  ~CThreadHandle();
  CThreadHandle(const CThreadHandle&) = delete;
  CThreadHandle& operator=(const CThreadHandle&) = delete;

  void Resume();
  // True once the thread has ended within `timeout_ms` (kInfinite: no limit), and joined.
  // Must not be called on the thread itself.
  bool Join(uint32_t timeout_ms);
  // True once the body has returned.
  bool HasEnded();
  // The body's result; 0 before it has returned.
  uint32_t exit_code();
  // True when called on this handle's thread.
  bool IsCurrentThread() const;

 private:
  struct Native;
  CThreadHandle();
  static void* Entry(void* start);

  std::unique_ptr<Native> native_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool resumed_ = false;
  bool ended_ = false;
  bool joined_ = false;
  uint32_t exit_code_ = 0;
};

}  // namespace corvan
