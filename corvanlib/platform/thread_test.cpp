/*
 * Tests CThread's start handshake, naming, refusal to restart while alive, Init() failure and
 * time-out, the destructor's wait, self-deletion, and running without the thread-local slot.
 * TestThread records what its Init(), Run() and OnExit() see. Its entry, CountedTrampoline, counts
 * each finished trampoline in thread_ends, so a test can wait for a thread it can no longer reach
 * through the object. ThreadTest collects log lines through a LogSink listener, so tests can check
 * the exact failure messages.
 */
#include "corvanlib/platform/thread.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "corvanlib/platform/log_sink.h"
#include "testing/support/gate.h"
#include "testing/support/wait_until.h"

namespace thread_test {

using corvan::ChangeSignal;
using corvan::Gate;
using corvan::WaitUntil;

// Bound for every wait on another thread; generous for sanitizer builds.
constexpr double kWaitSeconds = 20.0;

// Counts thread entries that have returned, so a test knows when a thread it can no longer
// reach through its object is done.
class EndCounter {
 public:
  void Add() {
    signal_.Update([this] { ++ended_; });
  }
  int ended() {
    return signal_.WithLock([this] { return ended_; });
  }
  // The count runs on across tests, so callers read ended() first and wait for that value plus the
  // threads they start.
  bool WaitFor(int count) {
    return signal_.WaitFor([&] { return ended_ >= count; }, kWaitSeconds);
  }

 private:
  ChangeSignal signal_;
  int ended_ = 0;
};

// Never destroyed: a released thread may still be leaving it when the process exits.
EndCounter& thread_ends = *new EndCounter;

// Counts after the trampoline has returned, past its last access to the object, so a reached count
// means the trampoline no longer uses the object.
uint32_t CountedTrampoline(CThreadStartBlock* block) {
  const uint32_t code = CThread::ThreadTrampoline(block);
  thread_ends.Add();  // the object may be gone: touch only what is ours
  return code;
}

// IsAlive() turns false only when the handle's ended flag is set, which comes after the entry and
// its count return, so this has to be waited for.
bool WaitUntilDead(CThread* thread) {
  return WaitUntil([thread] { return !thread->IsAlive(); }, kWaitSeconds);
}

// A CThread whose steps are the test's. Destroy it only once its thread has ended.
class TestThread : public CThread {
 public:
  std::function<bool()> init = [] { return true; };
  std::function<uint32_t()> run = [] { return 0u; };
  std::atomic<int> init_calls{0};
  std::atomic<int> run_calls{0};
  std::atomic<int> exit_calls{0};
  std::atomic<bool> init_on_other_thread{false};
  std::atomic<bool> slot_held_self{false};
  std::string name_seen;

  using CThread::set_init_timeout_ms;
  using CThread::SetName;

  bool Init() override {
    ++init_calls;
    // Compared with the id taken when the object was built on the test thread, which also calls
    // Start.
    init_on_other_thread = std::this_thread::get_id() != starter_;
    // Read inside Init(), after the trampoline has stored the object in the slot.
    slot_held_self = CThreadTlsSlot != -1 &&
                     pthread_getspecific(static_cast<pthread_key_t>(CThreadTlsSlot)) == this;
    char name[32] = {};
    // Read on the new thread itself, after the trampoline has named it.
    pthread_getname_np(pthread_self(), name, sizeof(name));
    name_seen = name;
    return init();
  }
  uint32_t Run() override {
    ++run_calls;
    return run();
  }
  void OnExit() override { ++exit_calls; }
  // Every TestThread starts through CountedTrampoline, so tests can wait for its end.
  ThreadProc GetThreadProc() override { return &CountedTrampoline; }

 private:
  std::thread::id starter_ = std::this_thread::get_id();
};

// Collects the log's text.
class ThreadTest : public testing::Test {
 protected:
  void SetUp() override {
    // Keyed by this, so TearDown removes only this test's listener.
    corvan::LogSink::Get()->AddListener(
        [this](int32_t, const char* text, void*) {
          std::lock_guard<std::mutex> lock(log_mutex_);
          log_.push_back(text);
        },
        this);
  }
  void TearDown() override { corvan::LogSink::Get()->RemoveListeners(this); }

  std::vector<std::string> log() {
    std::lock_guard<std::mutex> lock(log_mutex_);
    return log_;
  }

 private:
  std::mutex log_mutex_;
  std::vector<std::string> log_;
};

TEST_F(ThreadTest, RunsInitThenRunThenOnExitOnTheNewThread) {
  // 0 takes the platform default, 1 is raised to the platform minimum, and 512 KiB is set as
  // asked.
  for (uint32_t stack_size : {0u, 1u, 512u * 1024u}) {
    SCOPED_TRACE(stack_size);
    TestThread thread;
    EXPECT_EQ(thread.state(), 0u);
    Gate release;
    // Run() blocks on the gate, so state() can be seen as kStateRunning before Run() returns 7.
    thread.run = [&release] { return release.Wait() ? 7u : 99u; };
    const int ends = thread_ends.ended();

    ASSERT_TRUE(thread.Start(stack_size));
    EXPECT_EQ(thread.init_calls.load(), 1);
    EXPECT_TRUE(thread.init_on_other_thread);
    EXPECT_TRUE(thread.slot_held_self);
    EXPECT_TRUE(thread.IsAlive());
    EXPECT_EQ(thread.state(), CThread::kStateRunning);

    release.Open();
    // Waiting on the count rather than on IsAlive() means OnExit() has run before exit_calls is
    // read.
    ASSERT_TRUE(thread_ends.WaitFor(ends + 1));
    EXPECT_EQ(thread.state(), 7u);
    EXPECT_EQ(thread.run_calls.load(), 1);
    EXPECT_EQ(thread.exit_calls.load(), 1);
    EXPECT_TRUE(WaitUntilDead(&thread));
  }
  // A good start logs nothing.
  EXPECT_TRUE(log().empty());
}

TEST_F(ThreadTest, NewThreadNamesItselfWhenNamed) {
  struct Case {
    const char* name;
    std::string seen;
  };
  char starter_name[32] = {};
  pthread_getname_np(pthread_self(), starter_name, sizeof(starter_name));
  // An unnamed thread keeps the name it inherited from its creator.
  const Case kCases[] = {{"DeviceArrival", "DeviceArrival"}, {"", starter_name}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TestThread thread;
    thread.SetName(c.name);
    const int ends = thread_ends.ended();
    ASSERT_TRUE(thread.Start(0));
    ASSERT_TRUE(thread_ends.WaitFor(ends + 1));
    // name_seen was written in Init(), which comes before the count this test waited for.
    EXPECT_EQ(thread.name_seen, c.seen);
  }
}

TEST_F(ThreadTest, StartWhileAliveIsRefused) {
  TestThread thread;
  Gate release;
  thread.run = [&release] { return release.Wait() ? 0u : 1u; };
  const int ends = thread_ends.ended();
  ASSERT_TRUE(thread.Start(0));
  // Refused while Run() is blocked, because IsAlive() is true, so Init() is not called a second
  // time.
  EXPECT_FALSE(thread.Start(0));
  EXPECT_EQ(thread.init_calls.load(), 1);
  release.Open();
  ASSERT_TRUE(thread_ends.WaitFor(ends + 1));
  ASSERT_TRUE(WaitUntilDead(&thread));

  // Finished: a new start is allowed.
  thread.run = [] { return 3u; };
  // The counts go on from the first start: ends + 2 and two Run() calls.
  ASSERT_TRUE(thread.Start(0));
  ASSERT_TRUE(thread_ends.WaitFor(ends + 2));
  EXPECT_EQ(thread.state(), 3u);
  EXPECT_EQ(thread.run_calls.load(), 2);
}

TEST_F(ThreadTest, FailedOrThrowingInitFailsStartAndNeverRuns) {
  struct Case {
    const char* name;
    std::function<bool()> init;
  };
  const Case kCases[] = {
      {"returns false", [] { return false; }},
      {"throws", []() -> bool { throw std::runtime_error("no device window"); }},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const size_t logged = log().size();
    const int ends = thread_ends.ended();
    TestThread thread;
    thread.init = c.init;
    EXPECT_FALSE(thread.Start(0));
    // Start dropped the handle on failure, so IsAlive() is false even while the thread may still
    // be finishing.
    EXPECT_FALSE(thread.IsAlive()) << "left idle";
    ASSERT_TRUE(thread_ends.WaitFor(ends + 1));
    EXPECT_EQ(thread.run_calls.load(), 0);
    EXPECT_EQ(thread.exit_calls.load(), 0);
    // The trampoline set kStateRunning before Init() and, skipping Run(), never replaced it.
    EXPECT_EQ(thread.state(), CThread::kStateRunning);
    const std::vector<std::string> lines = log();
    ASSERT_EQ(lines.size(), logged + 1);
    EXPECT_EQ(lines.back(), "Thread failed to initialize 2\n");
  }
}

TEST_F(ThreadTest, InitPastTheTimeOutFailsStartAndItsLateResultIsDropped) {
  TestThread thread;
  // 100 ms lets Start give up quickly while Init() is held on the gate.
  thread.set_init_timeout_ms(100);
  Gate release_init;
  Gate init_returning;
  thread.init = [&] {
    release_init.Wait();
    init_returning.Open();
    return true;
  };
  const int ends = thread_ends.ended();
  EXPECT_FALSE(thread.Start(0));
  EXPECT_FALSE(thread.IsAlive());
  const std::vector<std::string> lines = log();
  // Only the time-out message appears; message 2 belongs to an Init() whose result was seen.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "Thread failed to initialize 1\n");

  release_init.Open();
  // Init() has returned, so the trampoline has seen starter_gave_up set under the lock and skips
  // Run().
  ASSERT_TRUE(init_returning.Wait());
  ASSERT_TRUE(thread_ends.WaitFor(ends + 1));
  EXPECT_EQ(thread.run_calls.load(), 0) << "Start reported failure: Run must not follow";
}

// The destructor of a thread whose Run still runs must wait for it. The object holds nothing
// that Run uses after it started.
class BlockedThread : public CThread {
 public:
  BlockedThread(Gate* entered, Gate* release) : entered_(entered), release_(release) {}
  uint32_t Run() override {
    // Copied to a local before the entered gate opens, because once it opens the test may delete
    // the object.
    Gate* release = release_;
    entered_->Open();
    return release->Wait() ? 0u : 1u;
  }
  ThreadProc GetThreadProc() override { return &CountedTrampoline; }

 private:
  Gate* entered_;
  Gate* release_;
};

TEST_F(ThreadTest, DestructorWaitsForRunBeyondItsPolls) {
  Gate entered;
  Gate release;
  auto* thread = new BlockedThread(&entered, &release);
  const int ends = thread_ends.ended();
  ASSERT_TRUE(thread->Start(0));
  ASSERT_TRUE(entered.Wait());  // deleting before Run began would race its call
  // Deleted on another thread so that the test can watch the destructor block.
  std::future<void> destroyed = std::async(std::launch::async, [thread] { delete thread; });
  // 50 polls of 20 ms are over after one second; Run is still blocked, so it still waits.
  EXPECT_EQ(destroyed.wait_for(std::chrono::milliseconds(1500)), std::future_status::timeout);
  release.Open();
  ASSERT_EQ(destroyed.wait_for(std::chrono::duration<double>(kWaitSeconds)),
            std::future_status::ready);
  // The destructor joined the thread, and the count is added before the thread ends, so it is
  // already in.
  EXPECT_EQ(thread_ends.ended(), ends + 1) << "the thread had ended when delete returned";
}

// Deletes itself from Run, then keeps running on the thread.
class SelfDeletingThread : public CThread {
 public:
  explicit SelfDeletingThread(Gate* deleted) : deleted_(deleted) {}
  uint32_t Run() override {
    // Read before delete this; after that, only locals are used.
    Gate* deleted = deleted_;
    // The destructor runs on the thread itself: SlotHolds is true, so it skips the join, and
    // object_dying stops the trampoline from writing state or calling OnExit().
    delete this;
    deleted->Open();
    return 5;
  }
  ThreadProc GetThreadProc() override { return &CountedTrampoline; }

 private:
  Gate* deleted_;
};

TEST_F(ThreadTest, DestroyedFromItsOwnRunItDoesNotWaitForItself) {
  Gate deleted;
  const int ends = thread_ends.ended();
  // The test never deletes the object; Run() frees it.
  ASSERT_TRUE((new SelfDeletingThread(&deleted))->Start(0));
  ASSERT_TRUE(deleted.Wait());
  // The thread finishes without touching the freed object (the sanitizers watch this).
  ASSERT_TRUE(thread_ends.WaitFor(ends + 1));
}

TEST_F(ThreadTest, WorksWithoutATlsSlot) {
  // Freed for this test and allocated again at its end, so other tests find a slot.
  CThreadTlsSlot_Free();
  ASSERT_EQ(CThreadTlsSlot, -1);
  {
    TestThread thread;
    const int ends = thread_ends.ended();
    ASSERT_TRUE(thread.Start(0));
    ASSERT_TRUE(thread_ends.WaitFor(ends + 1));
    // SetSlotValue and SlotHolds skip the key when it is -1, so the thread runs without it.
    EXPECT_FALSE(thread.slot_held_self);
    EXPECT_EQ(thread.run_calls.load(), 1);
  }
  CThreadTlsSlot_Allocate();
  EXPECT_NE(CThreadTlsSlot, -1);
}

TEST_F(ThreadTest, OutOfThreadLocalStorageLeavesNoSlotAndLogs) {
  CThreadTlsSlot_Free();
  std::vector<pthread_key_t> taken;
  pthread_key_t key;
  while (pthread_key_create(&key, nullptr) == 0) taken.push_back(key);
  CThreadTlsSlot_Allocate();
  for (pthread_key_t k : taken) pthread_key_delete(k);

  EXPECT_EQ(CThreadTlsSlot, -1);
  const std::vector<std::string> lines = log();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "Out of thread local storage!\n");

  // With the keys released, allocation succeeds again.
  CThreadTlsSlot_Allocate();
  EXPECT_NE(CThreadTlsSlot, -1);
}

}  // namespace thread_test
