#pragma once

#include <cstdarg>
#include <cstdint>
#include <functional>
#include <utility>

#include "corvanlib/platform/listener_list.h"

namespace corvan {

// Log levels the library writes at.
constexpr int32_t kLogLevelAssert = 1;
constexpr int32_t kLogLevelDefault = 3;
constexpr int32_t kLogLevelDetail = 4;  // HID enumeration detail

// The process-wide levelled log. Its text goes only to its listeners; with none registered,
// as in both programs, it reaches no output. Created on first use and never freed. Any thread
// may write; listeners are called in order under a recursive lock, so one may log again.
class LogSink {
 public:
  using Callback = std::function<void(int32_t level, const char* text, void* user)>;

  static LogSink* Get();

  // Formats at most 4094 characters and appends a newline when the text lacks one, then hands
  // the text to every listener. A formatting failure counts as an empty text. An entry with
  // an empty callback throws std::bad_function_call.
  void Write(int32_t level, const char* format, va_list args);

  void AddListener(Callback callback, void* user) { listeners_.Add(std::move(callback), user); }
  // Removes every entry registered with `user`.
  void RemoveListeners(void* user) { listeners_.Remove(user); }

 private:
  LogSink() = default;

  ListenerList<Callback> listeners_;
  bool fill_buffer_ = false;  // pre-fill the format buffer with 0x0F (a debugging aid)
};

// LogSink::Write at level 3.
void Log_Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Log_PrintfLevel(int32_t level, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace corvan
