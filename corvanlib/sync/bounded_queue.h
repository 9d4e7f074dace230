#pragma once

#include <cstddef>
#include <deque>
#include <utility>

namespace corvan {

// A FIFO that never grows past its capacity: a push to a full queue drops the oldest entry
// first, so a producer that must not block (the polling thread) never waits for a reader.
// Not thread-safe: the owner guards it.
template <typename T>
class BoundedQueue {
 public:
  explicit BoundedQueue(size_t capacity) : capacity_(capacity > 0 ? capacity : 1) {}

  void Push(T value) {
    while (entries_.size() >= capacity_) entries_.pop_front();
    entries_.push_back(std::move(value));
  }
  // Moves the oldest entry to *out (a null out discards it). False, with *out untouched, when
  // the queue is empty.
  bool Pop(T* out) {
    if (entries_.empty()) return false;
    if (out != nullptr) *out = std::move(entries_.front());
    entries_.pop_front();
    return true;
  }
  const T& front() const { return entries_.front(); }
  const T& back() const { return entries_.back(); }
  bool empty() const { return entries_.empty(); }
  size_t size() const { return entries_.size(); }
  size_t capacity() const { return capacity_; }
  // Takes effect at the next Push, which drops the oldest entries until the new one fits.
  void set_capacity(size_t capacity) { capacity_ = capacity > 0 ? capacity : 1; }
  void clear() { entries_.clear(); }

 private:
  size_t capacity_;
  std::deque<T> entries_;
};

}  // namespace corvan
