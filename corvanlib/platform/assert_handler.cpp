/*
 * Reports an assertion: it formats the message, logs it at assert level, then passes it to each
 * registered listener. Any listener may ask for a break into the debugger.
 */
#include "corvanlib/platform/assert_handler.h"

#include <signal.h>

#include <cstdarg>
#include <cstdio>

#include "corvanlib/platform/log_sink.h"
#include "corvanlib/platform/thread_utils.h"

namespace corvan {
namespace {

constexpr size_t kMessageBytes = 8192;

}  // namespace

AssertHandler* AssertHandler::Get() {
  // Never freed, so that threads still reporting while statics are destroyed find it.
  static AssertHandler* const handler = new AssertHandler;
  return handler;
}

void AssertHandler::Report(AssertHandler* handler, const char* file, int line, bool value,
                           uint32_t arg_count, const char* format, ...) {
  char message[kMessageBytes] = {};
  // With one argument the format is printed as plain text through "%s", so a '%' in it is not read
  // as a conversion.
  if (arg_count == 0) {
    snprintf(message, sizeof(message), "%s", "<unknown>");
  } else if (arg_count == 1) {
    snprintf(message, sizeof(message), "%s", format);
  } else {
    va_list args;
    va_start(args, format);
    // Messages are cut at 8191 characters, and an encoding error leaves an empty message.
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
