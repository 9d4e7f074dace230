#pragma once

#include <atomic>
#include <mutex>

namespace corvan {

// A single-listener slot of a report thread: the pair {owner, listener}. Owners (device
// connections, the console) write it from their own threads; the polling thread reads the
// listener and calls it. The last writer wins. Writers change the pair as one unit under the
// slot's mutex, so that an owner clearing its own pair never wipes another owner's newer one;
// the reader takes the listener with one atomic load and never waits. A listener taken out of
// a slot may still be called by a pass that is under way, which is why a connection waits for
// the pass to end before it lets go of one.
template <typename Listener>
class ListenerSlot {
 public:
  void Set(const void* owner, Listener* listener) {
    std::lock_guard<std::mutex> lock(write_);
    owner_.store(owner);
    listener_.store(listener);
  }
  // Empties the slot when `owner` holds it.
  void ClearIfOwnedBy(const void* owner) {
    std::lock_guard<std::mutex> lock(write_);
    if (owner_.load() != owner) return;
    listener_.store(nullptr);
    owner_.store(nullptr);
  }
  // Installs {owner, listener}; an empty listener only clears the owner's own pair.
  void Assign(const void* owner, Listener* listener) {
    if (listener != nullptr) {
      Set(owner, listener);
    } else {
      ClearIfOwnedBy(owner);
    }
  }

  Listener* Get() const { return listener_.load(); }
  const void* Owner() const { return owner_.load(); }

 private:
  std::mutex write_;
  std::atomic<const void*> owner_{nullptr};
  std::atomic<Listener*> listener_{nullptr};
};

}  // namespace corvan
