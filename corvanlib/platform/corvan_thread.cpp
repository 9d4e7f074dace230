#include "corvanlib/platform/corvan_thread.h"

#include "corvanlib/platform/thread_handle.h"

namespace corvan {

CCorvanThread::CCorvanThread() = default;

CCorvanThread::~CCorvanThread() = default;

void CCorvanThread::Start() {
  if (thread_ && !exited_.load()) return;
  thread_.reset();
  stop_requested_.store(false);
  exited_.store(false);
  // Created suspended and resumed once stored, so that Stop called from Run finds its handle.
  thread_ = CThreadHandle::Create(0, /*suspended=*/true, [this] {
    Run();
    exited_.store(true);
    return 0u;
  });
  if (thread_) thread_->Resume();
}

bool CCorvanThread::Stop(uint32_t timeout_ms) {
  if (!thread_) return false;
  RequestStop();
  if (thread_->IsCurrentThread()) return false;
  return thread_->Join(timeout_ms == kInfinite ? CThreadHandle::kInfinite : timeout_ms);
}

}  // namespace corvan
