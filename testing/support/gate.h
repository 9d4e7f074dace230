#pragma once

// A one-way gate between the threads of a test: Open() once, Wait() until it is open.

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace corvan {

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

}  // namespace corvan
