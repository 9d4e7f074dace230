/*
 * Keeps the console's recorded events behind the shared console lock and writes them out through
 * the library's streamed whole-file writer. Every method holds the lock for its whole body, so no
 * append lands in the middle of a save.
 */
#include "photonarch_console/recorded_events.h"

#include <cstdio>
#include <cstring>

#include "corvanlib/platform/file_io.h"

namespace corvan {
namespace {

std::string FailureMessage(const std::string& path, int error_number) {
  // strerror gives the text for the error number the writer reported; for example, ENOSPC becomes
  // "No space left on device".
  return "Failed to write '" + path + "': " + std::strerror(error_number) + "\n";
}

}  // namespace

void CRecordedEvents::Append(std::unique_ptr<CPhotonarchEvent> event) {
  CScopedLock lock(lock_);
  events_.push_back(std::move(event));
}

void CRecordedEvents::Clear() {
  CScopedLock lock(lock_);
  events_.clear();
}

size_t CRecordedEvents::size() const {
  CScopedLock lock(lock_);
  return events_.size();
}

size_t CRecordedEvents::capacity() const {
  CScopedLock lock(lock_);
  return events_.capacity();
}

void CRecordedEvents::ReserveAtLeast(size_t count) {
  CScopedLock lock(lock_);
  if (events_.capacity() < count) events_.reserve(count);
}

bool CRecordedEvents::Save(const std::string& path, std::string* error) const {
  CScopedLock lock(lock_);
  int error_number = 0;
  const bool written = Path_WriteStreamedFile(
      path,
      [this](FILE* file) {
        for (const std::unique_ptr<CPhotonarchEvent>& event : events_) {
          // The first line that fails stops the writing. Returning false makes the writer fail and
          // fill error_number.
          if (event->Save(file) < 0) return false;
        }
        return true;
      },
      &error_number);
  // *error is set only on failure; on success it keeps what the caller gave.
  if (!written) *error = FailureMessage(path, error_number);
  return written;
}

}  // namespace corvan
