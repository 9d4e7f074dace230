#pragma once

#include <cstddef>
#include <functional>

namespace corvan {

// The library's printf-style message output for device and connection messages. Text goes
// to the standard output stream unchanged, with no newline added, one call per text, so texts
// written by different threads never mix, and the program's own printf output and the messages
// keep their order. (Debuggers get no copy on this platform.) Any thread may write.

// Number of listener slots. A listener in slot 0 replaces the standard output; slots 1 to 7
// come on top of it. The programs fill none.
constexpr size_t kMessageListenerSlots = 8;
using MessageListener = std::function<void(const char* text)>;

// Formats at most 2047 characters (longer text is cut) and writes it with MessageSink_Write.
// A formatting failure writes an empty text.
void MessagePrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Writes `text` to the standard output unless slot 0 is filled, then hands it to each filled
// slot in order. Write errors are ignored.
void MessageSink_Write(const char* text);

// Fills `slot` with `listener`, or empties it with an empty function. False for a slot
// outside 0..7.
bool MessageSink_SetListener(size_t slot, MessageListener listener);

}  // namespace corvan
