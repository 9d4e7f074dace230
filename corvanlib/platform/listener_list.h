#pragma once

#include <algorithm>
#include <cstddef>
#include <mutex>
#include <utility>
#include <vector>

namespace corvan {

// An ordered list of callbacks, each with the user pointer it was added with: the listeners of
// the log sink and of the assert handler. Any thread may add, remove and call. Calls run under
// a recursive lock, so a callback may write to its own output again, and may add or remove
// entries while it runs.
template <typename Callback>
class ListenerList {
 public:
  void Add(Callback callback, void* user) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    entries_.push_back({std::move(callback), user});
  }

  // Removes every entry added with `user`.
  void Remove(void* user) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    entries_.erase(std::remove_if(entries_.begin(), entries_.end(),
                                  [user](const Entry& entry) { return entry.user == user; }),
                   entries_.end());
  }

  // Calls call(callback, user) for every entry, in the order they were added.
  template <typename Call>
  void CallEach(Call call) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // By index, on a copy: the callback may change the list under us.
    for (size_t i = 0; i < entries_.size(); ++i) {
      const Entry entry = entries_[i];
      call(entry.callback, entry.user);
    }
  }

 private:
  struct Entry {
    Callback callback;
    void* user;
  };

  std::recursive_mutex mutex_;
  std::vector<Entry> entries_;
};

}  // namespace corvan
