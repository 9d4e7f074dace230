#include "corvanlib/platform/message_sink.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "corvanlib/platform/sync.h"

namespace corvan {
namespace {

constexpr size_t kTextBytes = 2048;

struct MessageSinkState {
  CCriticalSection section;
  MessageListener slots[kMessageListenerSlots];
};

// Created with the first message, never freed: messages may come from any thread until exit.
MessageSinkState& Sink() {
  static MessageSinkState* state = new MessageSinkState;
  return *state;
}

// Through the stdio stream, as the programs' own printf output goes: the two keep their order
// whatever the stream's buffering. One call per text, made under the stream's own lock, so that
// texts of different threads never mix.
void WriteStandardOutput(const char* text) {
  const size_t length = strlen(text);
  if (length > 0) std::fwrite(text, 1, length, stdout);
}

}  // namespace

void MessagePrintf(const char* format, ...) {
  char text[kTextBytes];
  va_list args;
  va_start(args, format);
  const int formatted = vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  if (formatted < 0) text[0] = '\0';  // the failed formatting's leftovers are undefined
  MessageSink_Write(text);
}

void MessageSink_Write(const char* text) {
  MessageSinkState& sink = Sink();
  bool default_output;
  {
    CScopedLock lock(&sink.section);
    default_output = !sink.slots[0];
  }
  if (default_output) WriteStandardOutput(text);
  for (size_t i = 0; i < kMessageListenerSlots; ++i) {
    CScopedLock lock(&sink.section);
    // A copy, so that a listener may change its own slot.
    const MessageListener listener = sink.slots[i];
    if (listener) listener(text);
  }
}

bool MessageSink_SetListener(size_t slot, MessageListener listener) {
  if (slot >= kMessageListenerSlots) return false;
  MessageSinkState& sink = Sink();
  CScopedLock lock(&sink.section);
  sink.slots[slot] = std::move(listener);
  return true;
}

}  // namespace corvan
