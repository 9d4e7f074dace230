#include "corvanlib/platform/assert_handler.h"

#include <signal.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "corvanlib/platform/log_sink.h"
#include "corvanlib/platform/thread_utils.h"

namespace corvan {
namespace {

constexpr size_t kBufferSize = 8192;

// Constant-initialised, so it works before any dynamic initialiser ran.
std::mutex creation_mutex;
std::atomic<AssertHandler*> instance{nullptr};

}  // namespace

AssertHandler* AssertHandler::Get() {
  AssertHandler* handler = instance.load(std::memory_order_acquire);
  if (handler != nullptr) return handler;
  std::lock_guard<std::mutex> lock(creation_mutex);
  handler = instance.load(std::memory_order_relaxed);
  if (handler == nullptr) {
    handler = new AssertHandler;
    instance.store(handler, std::memory_order_release);
  }
  return handler;
}

void AssertHandler::Report(AssertHandler* handler, const char* file, int line, bool value,
                           uint32_t arg_count, const char* format, ...) {
  char message[kBufferSize] = {};
  if (arg_count == 0) {
    snprintf(message, sizeof(message), "%s", "<unknown>");
  } else if (arg_count == 1) {
    snprintf(message, sizeof(message), "%s", format);
  } else {
    va_list args;
    va_start(args, format);
    if (vsnprintf(message, sizeof(message), format, args) < 0) message[0] = '\0';
    va_end(args);
  }
  Log_PrintfLevel(kLogLevelAssert, "ASSERT: \"%s\" at %s:%d.\n", message, file, line);

  bool break_request = false;
  handler->listeners_.CallEach([&](const Callback& callback, void* user) {
    callback(message, file, line, value, user, &break_request);
  });
  // Without a debugger SIGTRAP would end the process.
  if (break_request && IsDebuggerAttached()) raise(SIGTRAP);
}

}  // namespace corvan
