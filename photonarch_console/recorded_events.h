#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "corvanlib/platform/sync.h"
#include "photonarch_console/photonarch_event.h"

namespace corvan {

// The console's record buffer: the recorded events in arrival order, owned. Every call takes
// the console's lock (given at construction, recursive), so producers on the USB polling
// thread and the worker append whole events, and a save holds them off until its file is
// complete. The lock must outlive the buffer.
class CRecordedEvents {
 public:
  explicit CRecordedEvents(CCriticalSection* console_lock) : lock_(console_lock) {}

  void Append(std::unique_ptr<CPhotonarchEvent> event);
  // Discards every event.
  void Clear();
  size_t size() const;
  size_t capacity() const;
  // Grows the room for events to at least `count`; never shrinks it.
  void ReserveAtLeast(size_t count);

  // Writes one line per event, in buffer order, as the whole file at `path`, as the library's
  // whole-file writer writes (Path_WriteStreamedFile): a new file beside it replaces it once
  // complete; a link's target, a device or a FIFO is written through. The buffer is kept. False
  // when the file could not be written, with the message to print ("Failed to write '<path>':
  // <reason>\n") in `error`.
  bool Save(const std::string& path, std::string* error) const;

 private:
  CCriticalSection* lock_;
  std::vector<std::unique_ptr<CPhotonarchEvent>> events_;
};

}  // namespace corvan
