#pragma once

// Catches the library's messages (MessagePrintf) in place of the standard output while it
// lives.

#include <mutex>
#include <string>

#include "corvanlib/platform/message_sink.h"

namespace corvan {

class MessageCapture {
 public:
  MessageCapture() {
    MessageSink_SetListener(0, [this](const char* text) {
      std::lock_guard<std::mutex> lock(mutex_);
      text_ += text;
    });
  }
  ~MessageCapture() { MessageSink_SetListener(0, nullptr); }
  MessageCapture(const MessageCapture&) = delete;
  MessageCapture& operator=(const MessageCapture&) = delete;

  // Everything written so far, and forgets it.
  std::string Take() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string taken;
    taken.swap(text_);
    return taken;
  }

 private:
  std::mutex mutex_;
  std::string text_;
};

}  // namespace corvan
