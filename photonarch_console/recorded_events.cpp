#include "photonarch_console/recorded_events.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace corvan {
namespace {

// Opens a new file beside `path` that no one else has opened, so that the final rename stays
// within one folder; null with errno set when the folder takes no new file.
FILE* CreateSiblingFile(const std::string& path, std::string* sibling) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    *sibling = path + ".tmp" + std::to_string(attempt);
    FILE* file = std::fopen(sibling->c_str(), "wx");
    if (file != nullptr || errno != EEXIST) return file;
  }
  return nullptr;
}

std::string FailureMessage(const std::string& path, int error_number) {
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
  std::string sibling;
  FILE* file = path.empty() ? nullptr : CreateSiblingFile(path, &sibling);
  if (file == nullptr) {
    *error = FailureMessage(path, path.empty() ? ENOENT : errno);
    return false;
  }
  int failure = 0;
  for (const std::unique_ptr<CPhotonarchEvent>& event : events_) {
    if (event->Save(file) < 0) {
      failure = errno != 0 ? errno : EIO;
      break;
    }
  }
  if (std::fflush(file) != 0 && failure == 0) failure = errno != 0 ? errno : EIO;
  if (std::fclose(file) != 0 && failure == 0) failure = errno != 0 ? errno : EIO;
  if (failure == 0 && std::rename(sibling.c_str(), path.c_str()) != 0) failure = errno;
  if (failure == 0) return true;
  std::remove(sibling.c_str());
  *error = FailureMessage(path, failure);
  return false;
}

}  // namespace corvan
