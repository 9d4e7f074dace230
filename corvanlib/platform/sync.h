#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace corvan {

// A re-entrant lock. Besides the Sync_* calls it has lock()/unlock()/try_lock(), so the
// standard guards and condition variables take it too. Ready once constructed.
class CCriticalSection {
 public:
  void lock() { mutex_.lock(); }
  void unlock() { mutex_.unlock(); }
  bool try_lock() { return mutex_.try_lock(); }

 private:
  std::recursive_mutex mutex_;
};

// A condition variable waited on with a CCriticalSection held exactly once (a section entered
// twice would stay locked through the wait). Timed waits run on the monotonic clock.
class CConditionVariable {
 public:
  std::condition_variable_any& native() { return variable_; }

 private:
  std::condition_variable_any variable_;
};

// Waits that take this many milliseconds never time out.
constexpr uint32_t kSyncInfinite = 0xFFFFFFFFu;

// The sections and variables are ready from construction; the Init calls return their argument
// so the call sites read as before, and Delete leaves the work to the destructor. Spin counts
// have no equivalent here.
CCriticalSection* Sync_InitCriticalSection(CCriticalSection* section);
CCriticalSection* Sync_InitCriticalSectionWithSpin(CCriticalSection* section);
void Sync_DeleteCriticalSection(CCriticalSection* section);
void Sync_Enter(CCriticalSection* section);
void Sync_Leave(CCriticalSection* section);

CConditionVariable* Sync_InitConditionVariable(CConditionVariable* variable);
// Releases `section` (held once by the caller), waits until woken or `timeout_ms` passed
// (kSyncInfinite: no limit) and takes the section again. True when woken, false on time-out.
// Wake-ups may be spurious: callers re-check their condition.
bool Sync_SleepConditionVariable(CConditionVariable* variable, CCriticalSection* section,
                                 uint32_t timeout_ms);
// Wakes one waiter.
void Sync_WakeConditionVariable(CConditionVariable* variable);

// Holds a section for the lifetime of the guard: CScopedLock lock(&section);
class CScopedLock {
 public:
  explicit CScopedLock(CCriticalSection* section) : section_(section) { section_->lock(); }
  ~CScopedLock() { section_->unlock(); }
  CScopedLock(const CScopedLock&) = delete;
  CScopedLock& operator=(const CScopedLock&) = delete;

 private:
  CCriticalSection* section_;
};

}  // namespace corvan
