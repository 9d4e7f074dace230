/*
 * Maps the Sync_* calls onto the lock methods of CCriticalSection and a
 * std::condition_variable_any, whose waits unlock and relock the section through those same
 * methods.
 */
#include "corvanlib/platform/sync.h"

#include <chrono>

namespace corvan {

CCriticalSection* Sync_InitCriticalSection(CCriticalSection* section) { return section; }

CCriticalSection* Sync_InitCriticalSectionWithSpin(CCriticalSection* section) { return section; }

void Sync_DeleteCriticalSection(CCriticalSection*) {}

void Sync_Enter(CCriticalSection* section) { section->lock(); }

void Sync_Leave(CCriticalSection* section) { section->unlock(); }

CConditionVariable* Sync_InitConditionVariable(CConditionVariable* variable) { return variable; }

bool Sync_SleepConditionVariable(CConditionVariable* variable, CCriticalSection* section,
                                 uint32_t timeout_ms) {
  // The untimed wait has no time-out to report, so it returns true on every wake-up, spurious ones
  // included.
  if (timeout_ms == kSyncInfinite) {
    variable->native().wait(*section);
    return true;
  }
  // wait_for reports no_timeout for any return before the limit, a spurious one included.
  return variable->native().wait_for(*section, std::chrono::milliseconds(timeout_ms)) ==
         std::cv_status::no_timeout;
}

// Wakes at most one thread; a wake with nobody waiting has no effect, so waiters test their
// condition before sleeping.
void Sync_WakeConditionVariable(CConditionVariable* variable) { variable->native().notify_one(); }

}  // namespace corvan
