#pragma once

#include <cstdint>
#include <functional>
#include <utility>

#include "corvanlib/platform/listener_list.h"

namespace corvan {

// Reports failed assertions to the log (level 1) and to its own listeners. Created on first
// use and never freed. Any thread may report; listeners are called in order under a recursive
// lock.
class AssertHandler {
 public:
  // A listener may set *break_request to ask for a debugger breakpoint after the report.
  using Callback = std::function<void(const char* message, const char* file, int32_t line,
                                      bool value, void* user, bool* break_request)>;

  static AssertHandler* Get();

  // `arg_count` counts the format and its arguments: 0 reports "<unknown>", 1 the format text
  // as it is, 2 or more the formatted text. The message is cut to 8191 characters. A requested
  // break stops in the debugger when one is attached and is skipped otherwise; either way
  // Report returns.
  static void Report(AssertHandler* handler, const char* file, int line, bool value,
                     uint32_t arg_count, const char* format, ...);

  void AddListener(Callback callback, void* user) { listeners_.Add(std::move(callback), user); }
  // Removes every entry registered with `user`.
  void RemoveListeners(void* user) { listeners_.Remove(user); }

 private:
  AssertHandler() = default;

  ListenerList<Callback> listeners_;
};

}  // namespace corvan
