#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

namespace corvan {
class CThreadHandle;
}

class CThread;

// What Start hands to the new thread. Both share it, so whatever the thread writes after the
// starter gave up lands here and not in the starter's frame.
struct CThreadStartBlock {
  CThread* thread = nullptr;
  // The start event and the starter's success byte; the byte is written before the event.
  std::mutex mutex;
  std::condition_variable event;
  bool signalled = false;
  uint8_t success = 0;
  // Set by the starter when it stopped waiting: the thread must not run Run() then.
  bool starter_gave_up = false;
  // Set by the destructor: the thread no longer touches the object once Run() returns.
  std::atomic<bool> object_dying{false};
};

// A thread with an initialisation handshake: Start returns once Init() has run on the new
// thread, with its result. Run() follows on that thread, then OnExit().
//
// Stopping Run() is the derived class's business. The destructor waits for a running thread:
// it polls 50 times 20 ms for Run() to return, then waits without limit, except on the thread
// itself.
class CThread {
 public:
  // The thread entry returned by GetThreadProc: takes the start block, returns the exit code.
  using ThreadProc = uint32_t (*)(CThreadStartBlock* block);

  // The state from the start of Init() until Run() returns.
  static constexpr uint32_t kStateRunning = 0x80000000u;
  static constexpr uint32_t kDefaultInitTimeoutMs = 60000;

  CThread();
  virtual ~CThread();
  CThread(const CThread&) = delete;
  CThread& operator=(const CThread&) = delete;

  // Starts the thread (stack size 0: the platform default) and waits for Init(). False, with
  // the object left idle, when already alive, when the thread cannot be created, when Init()
  // fails or throws ("Thread failed to initialize 2\n" to the log), or when Init() does not
  // answer in time ("Thread failed to initialize 1\n"). A late Init() result is discarded and
  // Run() is not called.
  bool Start(uint32_t stack_size);

  virtual bool Init();
  virtual uint32_t Run() = 0;
  virtual void OnExit();
  // True from thread creation until the thread has ended.
  virtual bool IsAlive();
  virtual ThreadProc GetThreadProc();

  static uint32_t ThreadTrampoline(CThreadStartBlock* block);

  // 0 when never started, kStateRunning from Init() on, then the result of Run().
  uint32_t state() const { return state_.load(); }
  const char* name() const { return name_; }

 protected:
  // The name the new thread gives itself; cut to 31 characters. Empty: no name.
  void SetName(const char* name);
  // Shortens the wait for Init() so tests can reach the time-out.
  void set_init_timeout_ms(uint32_t timeout_ms) { init_timeout_ms_ = timeout_ms; }

 private:
  std::shared_ptr<corvan::CThreadHandle> thread_;
  std::shared_ptr<CThreadStartBlock> start_block_;
  std::atomic<uint32_t> state_{0};
  char name_[32] = {};
  uint32_t init_timeout_ms_ = kDefaultInitTimeoutMs;
};

// The process-wide thread-local slot that holds, on every thread CThread started, that
// thread's own object; -1 when there is none. The start-up unit allocates it before main and
// keeps it to the end, for the threads still running while the process ends; a failure leaves
// -1 and logs "Out of thread local storage!\n".
extern long CThreadTlsSlot;
void CThreadTlsSlot_Allocate();
void CThreadTlsSlot_Free();
