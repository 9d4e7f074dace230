#include "corvanlib/platform/thread_handle.h"

#include <limits.h>
#include <pthread.h>

#include <chrono>
#include <utility>

namespace corvan {
namespace {

// The handle of the thread that is running this code, when one of ours.
thread_local const CThreadHandle* current_handle = nullptr;

struct StartArgs {
  std::shared_ptr<CThreadHandle> handle;
  std::function<uint32_t()> body;
};

}  // namespace

struct CThreadHandle::Native {
  pthread_t thread{};
};

CThreadHandle::CThreadHandle() : native_(new Native) {}

CThreadHandle::~CThreadHandle() {
  if (!joined_) pthread_detach(native_->thread);
}

std::shared_ptr<CThreadHandle> CThreadHandle::Create(size_t stack_size, bool suspended,
                                                     std::function<uint32_t()> body) {
  std::shared_ptr<CThreadHandle> handle(new CThreadHandle);
  handle->resumed_ = !suspended;
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return nullptr;
  if (stack_size != 0) {
    const auto minimum = static_cast<size_t>(PTHREAD_STACK_MIN);
    if (stack_size < minimum) stack_size = minimum;
    pthread_attr_setstacksize(&attributes, stack_size);
  }
  auto* start = new StartArgs{handle, std::move(body)};
  const int created = pthread_create(&handle->native_->thread, &attributes, &Entry, start);
  pthread_attr_destroy(&attributes);
  if (created != 0) {
    // Nothing runs: the handle must not try to detach a thread that does not exist.
    handle->joined_ = true;
    delete start;
    return nullptr;
  }
  return handle;
}

void* CThreadHandle::Entry(void* start_args) {
  std::unique_ptr<StartArgs> start(static_cast<StartArgs*>(start_args));
  CThreadHandle* self = start->handle.get();
  current_handle = self;
  {
    std::unique_lock<std::mutex> lock(self->mutex_);
    self->changed_.wait(lock, [self] { return self->resumed_; });
  }
  const uint32_t code = start->body();
  // The body's captures (a start block, say) go before the owner can see the end.
  start->body = nullptr;
  {
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->exit_code_ = code;
    self->ended_ = true;
  }
  self->changed_.notify_all();
  current_handle = nullptr;
  return nullptr;  // `start` drops this thread's reference; the last one detaches
}

void CThreadHandle::Resume() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    resumed_ = true;
  }
  changed_.notify_all();
}

bool CThreadHandle::Join(uint32_t timeout_ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  const auto ended = [this] { return ended_; };
  if (timeout_ms == kInfinite) {
    changed_.wait(lock, ended);
  } else if (!changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms), ended)) {
    return false;
  }
  if (!joined_) {
    joined_ = true;
    lock.unlock();
    pthread_join(native_->thread, nullptr);
  }
  return true;
}

bool CThreadHandle::HasEnded() {
  std::lock_guard<std::mutex> lock(mutex_);
  return ended_;
}

uint32_t CThreadHandle::exit_code() {
  std::lock_guard<std::mutex> lock(mutex_);
  return exit_code_;
}

bool CThreadHandle::IsCurrentThread() const { return current_handle == this; }

}  // namespace corvan
