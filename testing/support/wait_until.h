#pragma once

// Waiting in a test for what another thread does: always a bounded wait on a condition, never
// a fixed sleep followed by a check.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace corvan {

// Tests `done` about every millisecond until it holds or `seconds` have passed, and returns its
// last value. For conditions that nothing signals: a flag of the code under test, a socket.
inline bool WaitUntil(const std::function<bool()>& done, double seconds) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= give_up) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// The lock and condition variable of a record that one thread changes and test threads wait
// on. Update changes the record under the lock and wakes every waiter; WaitFor waits until a
// predicate, tested under the lock, holds; WithLock runs under the lock and wakes nobody (reads,
// and changes that no waiter looks for). Waiters are woken under the lock, so a waiter may
// destroy the record as soon as it sees what it waited for.
class ChangeSignal {
 public:
  template <typename Change>
  void Update(Change change) {
    std::lock_guard<std::mutex> lock(mutex_);
    change();
    changed_.notify_all();
  }
  // False when `seconds` passed first.
  template <typename Predicate>
  bool WaitFor(Predicate done, double seconds) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::duration<double>(seconds), done);
  }
  template <typename Use>
  auto WithLock(Use use) {
    std::lock_guard<std::mutex> lock(mutex_);
    return use();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
};

}  // namespace corvan
