#include "corvanlib/platform/log_sink.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace corvan {
namespace {

constexpr size_t kLineBytes = 4096;
constexpr size_t kLongestText = kLineBytes - 2;  // room for the appended newline

}  // namespace

LogSink* LogSink::Get() {
  // Never freed, so that threads still logging while statics are destroyed find it.
  static LogSink* const sink = new LogSink;
  return sink;
}

void LogSink::Write(int32_t level, const char* format, va_list args) {
  char text[kLineBytes];
  if (fill_buffer_) memset(text, 0x0F, sizeof(text));
  const int formatted = vsnprintf(text, sizeof(text), format, args);
  size_t length;
  if (formatted < 0) {
    // What the failed formatting left in the buffer is undefined.
    text[0] = '\0';
    length = 0;
  } else {
    length = std::min(static_cast<size_t>(formatted), kLongestText);
  }
  if (length == 0 || text[length - 1] != '\n') {
    text[length] = '\n';
    text[length + 1] = '\0';
  }

  listeners_.CallEach([&](const Callback& callback, void* user) { callback(level, text, user); });
}

void Log_Printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  LogSink::Get()->Write(kLogLevelDefault, format, args);
  va_end(args);
}

void Log_PrintfLevel(int32_t level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  LogSink::Get()->Write(level, format, args);
  va_end(args);
}

}  // namespace corvan
