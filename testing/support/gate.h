#pragma once

// Gates between the threads of a test. Every wait gives up after 20 s, generous for sanitizer
// builds.

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace corvan {

// A one-way gate: Open() once, Wait() until it is open.
class Gate {
 public:
  // Notifies under the lock: a waiter may destroy the gate as soon as it sees it open.
  void Open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  // True once the gate is open; false when 20 s (generous for sanitizer builds) passed first.
  bool Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(20), [this] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
};

// A point where the code under test is held while the test looks: a thread that Passes a
// closed point stays there until it is opened; an open point lets it through at once.
class HoldPoint {
 public:
  explicit HoldPoint(bool open) : open_(open) {}

  void Pass() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (open_) return;
    held_ = true;
    changed_.notify_all();
    changed_.wait_for(lock, std::chrono::seconds(20), [this] { return open_; });
    held_ = false;
  }
  // True once a thread is held at the point; false when 20 s passed first.
  bool WaitHeld() {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(20), [this] { return held_; });
  }
  void Open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  void Close() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = false;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_;
  bool held_ = false;
};

}  // namespace corvan
