/*
 * Tests the thread tools: naming cut to 15 characters, null names ignored, tracer detection in a
 * traced child, sleeping at least the asked time, and priority changes. Priorities are checked
 * both where real-time scheduling is permitted and in a forked child that gives up the right to
 * it. Name and priority changes run on a fresh thread or in a child, so the test runner's own
 * thread keeps its state.
 */
#include "corvanlib/platform/thread_utils.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

namespace corvan {
namespace thread_utils_test {

std::string CurrentThreadName() {
  // 64 bytes is more than the kernel keeps, so any cut seen here comes from the setter.
  char name[64] = {};
  pthread_getname_np(pthread_self(), name, sizeof(name));
  return name;
}

// Runs `body` on a thread of its own, so that names and priorities stay off the test's thread.
template <typename Body>
void OnFreshThread(Body body) {
  std::thread thread(body);
  thread.join();
}

TEST(SetThreadNameForDebugger, NamesTheCallingThreadCutTo15Characters) {
  struct Case {
    const char* name;
    std::string expected;
  };
  // A name of exactly 15 characters is kept whole; a longer one loses everything past the
  // fifteenth character.
  const Case kCases[] = {
      {"PhotonarchUSB", "PhotonarchUSB"},
      {"exactly15chars!", "exactly15chars!"},
      {"a name longer than fifteen", "a name longer t"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    OnFreshThread([&] {
      SetThreadNameForDebugger(c.name);
      EXPECT_EQ(CurrentThreadName(), c.expected);
    });
  }
}

TEST(SetThreadNameForDebugger, NullNameLeavesTheNameAlone) {
  OnFreshThread([] {
    SetThreadNameForDebugger("before");
    SetThreadNameForDebugger(nullptr);
    EXPECT_EQ(CurrentThreadName(), "before");
  });
}

TEST(ThreadSetName, ForwardsToTheDebuggerName) {
  OnFreshThread([] {
    Thread_SetName("PhotonarchUSB");
    EXPECT_EQ(CurrentThreadName(), "PhotonarchUSB");
  });
}

TEST(IsDebuggerAttached, FollowsTheTracer) {
  EXPECT_FALSE(IsDebuggerAttached()) << "run the tests without a debugger";
  // A child that asks its parent to trace it sees a tracer; it reports through its exit code.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // After PTRACE_TRACEME the parent is the tracer, so TracerPid is nonzero; exit code 2 means
    // tracing was refused.
    if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(2);
    _exit(IsDebuggerAttached() ? 1 : 0);
  }
  int status = 0;
  // A traced child stops at each signal; the parent passes the signal on and continues the child
  // until it exits.
  for (;;) {
    ASSERT_EQ(waitpid(child, &status, 0), child);
    if (!WIFSTOPPED(status)) break;
    ptrace(PTRACE_CONT, child, nullptr, reinterpret_cast<void*>(long{WSTOPSIG(status)}));
  }
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 2) GTEST_SKIP() << "tracing is not permitted here";
  EXPECT_EQ(WEXITSTATUS(status), 1);
}

TEST(ThreadSleep, SleepsAtLeastTheTime) {
  for (auto sleep : {&Thread_Sleep, &SleepMilliseconds}) {
    const auto start = std::chrono::steady_clock::now();
    sleep(30);
    // nanosleep sleeps at least the asked time, so a shorter measured gap means the sleep was cut
    // short.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
  }
}

TEST(ThreadSetCurrentPriority, TimeCriticalIsFifoWhenPermittedAndReportedEitherWay) {
  OnFreshThread([] {
    const bool applied = Thread_SetCurrentPriority(kThreadPriorityTimeCritical);
    int policy = -1;
    sched_param param{};
    ASSERT_EQ(pthread_getschedparam(pthread_self(), &policy, &param), 0);
    // Either outcome passes, as long as the return value matches the policy actually in force.
    EXPECT_EQ(policy == SCHED_FIFO, applied);
    // Back to normal is always allowed.
    EXPECT_TRUE(Thread_SetCurrentPriority(kThreadPriorityNormal));
    ASSERT_EQ(pthread_getschedparam(pthread_self(), &policy, &param), 0);
    EXPECT_EQ(policy, SCHED_OTHER);
  });
}

TEST(ThreadSetCurrentPriority, TimeCriticalNotPermittedGivesFalseAndKeepsThePolicy) {
  // In a child without the right to real-time scheduling: no root, real-time limit 0.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Root gives up its user id first, since root may take a real-time policy whatever
    // RLIMIT_RTPRIO says; exit 3 flags a set-up failure.
    if (geteuid() == 0 && setuid(65534) != 0) _exit(3);
    const rlimit none{0, 0};
    // A real-time limit of 0 leaves an unprivileged process no FIFO priority to take.
    if (setrlimit(RLIMIT_RTPRIO, &none) != 0) _exit(3);
    if (Thread_SetCurrentPriority(kThreadPriorityTimeCritical)) _exit(1);
    int policy = -1;
    sched_param param{};
    pthread_getschedparam(pthread_self(), &policy, &param);
    _exit(policy == SCHED_OTHER ? 0 : 2);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: reported as applied, 2: policy changed, 3: set-up";
}

TEST(ThreadSetCurrentPriority, RefusesOtherValuesWithoutChange) {
  OnFreshThread([] {
    // Values next to the time-critical 15, and negative ones; only 0 and 15 are accepted.
    for (int32_t priority : {3, 14, 16, -3, -16}) {
      SCOPED_TRACE(priority);
      EXPECT_FALSE(Thread_SetCurrentPriority(priority));
      int policy = -1;
      sched_param param{};
      ASSERT_EQ(pthread_getschedparam(pthread_self(), &policy, &param), 0);
      EXPECT_EQ(policy, SCHED_OTHER);
    }
  });
}

}  // namespace thread_utils_test
}  // namespace corvan
