/*
 * Implements CThread's start handshake and lifetime on top of CThreadHandle. Start creates the
 * handle suspended, stores it with a shared start block, resumes it and waits on the block's
 * event. ThreadTrampoline runs on the new thread, publishes Init()'s result into the block, and
 * calls Run() and OnExit() only when the starter is still waiting. The destructor flags the block
 * so that a finishing thread leaves the object alone, then joins the thread unless it is running
 * on that thread.
 */
#include "corvanlib/platform/thread.h"

#include <pthread.h>

#include <chrono>
#include <cstring>

#include "corvanlib/platform/log_sink.h"
#include "corvanlib/platform/thread_handle.h"
#include "corvanlib/platform/thread_utils.h"

// Holds a pthread_key_t, or -1 when none is allocated; each user checks for -1 first.
long CThreadTlsSlot = -1;

namespace {

// How the destructor waits for Run() before it waits without limit.
constexpr int kDestroyPolls = 50;
constexpr uint32_t kDestroyPollMs = 20;

// Does nothing when no key is allocated, so threads still run without the slot.
void SetSlotValue(CThread* thread) {
  if (CThreadTlsSlot != -1) pthread_setspecific(static_cast<pthread_key_t>(CThreadTlsSlot), thread);
}

bool SlotHolds(const CThread* thread) {
  return CThreadTlsSlot != -1 &&
         pthread_getspecific(static_cast<pthread_key_t>(CThreadTlsSlot)) == thread;
}

}  // namespace

void CThreadTlsSlot_Allocate() {
  // A second allocation keeps the existing key.
  if (CThreadTlsSlot != -1) return;
  pthread_key_t key;
  if (pthread_key_create(&key, nullptr) != 0) {
    corvan::Log_Printf("Out of thread local storage!\n");
    return;
  }
  CThreadTlsSlot = static_cast<long>(key);
}

void CThreadTlsSlot_Free() {
  if (CThreadTlsSlot == -1) return;
  pthread_key_delete(static_cast<pthread_key_t>(CThreadTlsSlot));
  CThreadTlsSlot = -1;
}

CThread::CThread() = default;

CThread::~CThread() {
  if (!thread_) return;
  start_block_->object_dying.store(true);
  // At most 50 polls of 20 ms, about one second; the loop stops early once Run() has returned
  // (state no longer kStateRunning) or the thread has ended.
  for (int i = 0; i < kDestroyPolls && state_.load() == kStateRunning && !thread_->HasEnded();
       ++i) {
    corvan::Thread_Sleep(kDestroyPollMs);
  }
  // Also when Run() has returned: OnExit() may still be running on this object.
  if (!SlotHolds(this)) thread_->Join(corvan::CThreadHandle::kInfinite);
  thread_.reset();
  start_block_.reset();
}

bool CThread::Start(uint32_t stack_size) {
  if (IsAlive()) return false;
  // Captured by value in the thread body, so the block outlives Start's return when Init() answers
  // late.
  auto block = std::make_shared<CThreadStartBlock>();
  block->thread = this;
  const ThreadProc proc = GetThreadProc();
  // Held until both are stored: a Run() that deletes its object reads them in the destructor.
  std::shared_ptr<corvan::CThreadHandle> thread = corvan::CThreadHandle::Create(
      stack_size, /*suspended=*/true, [proc, block] { return proc(block.get()); });
  if (!thread) return false;
  thread_ = thread;
  start_block_ = block;
  thread->Resume();

  bool answered;
  bool succeeded;
  {
    std::unique_lock<std::mutex> lock(block->mutex);
    answered = block->event.wait_for(lock, std::chrono::milliseconds(init_timeout_ms_),
                                     [&block] { return block->signalled; });
    // Written under the lock the thread takes to publish its result, so either the result came
    // first or the thread sees the give-up and skips Run().
    block->starter_gave_up = !answered;
    succeeded = block->success != 0;
  }
  if (answered && succeeded) return true;
  // An Init() past init_timeout_ms_ gives answered false and message 1; an Init() that returns
  // false or throws gives message 2.
  corvan::Log_Printf(answered ? "Thread failed to initialize 2\n"
                              : "Thread failed to initialize 1\n");
  // Dropping the handle without a join detaches a late thread, and the idle object may be started
  // again.
  thread_.reset();
  start_block_.reset();
  return false;
}

bool CThread::Init() { return true; }

void CThread::OnExit() {}

bool CThread::IsAlive() { return thread_ && !thread_->HasEnded(); }

CThread::ThreadProc CThread::GetThreadProc() { return &CThread::ThreadTrampoline; }

uint32_t CThread::ThreadTrampoline(CThreadStartBlock* block) {
  CThread* thread = block->thread;
  if (thread->name_[0] != '\0') corvan::SetThreadNameForDebugger(thread->name_);
  SetSlotValue(thread);
  // Set before Init(), so state() still reads kStateRunning when Init() fails and Run() never
  // comes.
  thread->state_.store(kStateRunning);
  {
    std::lock_guard<std::mutex> lock(block->mutex);
    block->success = 0;
  }
  bool initialised = false;
  try {
    initialised = thread->Init();
  } catch (...) {
    // Reported to the starter as a failed Init; thrown on, it would end the process.
  }
  bool run;
  {
    std::lock_guard<std::mutex> lock(block->mutex);
    block->success = initialised ? 1 : 0;
    block->signalled = true;
    // Decided under the same lock the starter used for starter_gave_up, so Run() follows only a
    // result the starter saw.
    run = initialised && !block->starter_gave_up;
  }
  block->event.notify_one();
  if (!run) {
    // Cleared on each exit path, so the key holds no pointer to an object that may be freed.
    SetSlotValue(nullptr);
    return 0;
  }
  const uint32_t result = thread->Run();
  // Once the destructor has begun, the object may be gone, so neither state_ nor OnExit() is
  // touched; the block itself stays alive through the body's capture.
  if (!block->object_dying.load()) {
    thread->state_.store(result);
    thread->OnExit();
  }
  SetSlotValue(nullptr);
  return result;
}

void CThread::SetName(const char* name) {
  // Copies at most 31 bytes and forces the last byte to zero; a null name clears the name.
  strncpy(name_, name != nullptr ? name : "", sizeof(name_) - 1);
  name_[sizeof(name_) - 1] = '\0';
}
