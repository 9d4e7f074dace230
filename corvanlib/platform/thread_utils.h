#pragma once

#include <cstdint>

namespace corvan {

// Thread priorities on the scale the library's callers use.
constexpr int32_t kThreadPriorityNormal = 0;
constexpr int32_t kThreadPriorityTimeCritical = 15;  // the USB polling thread's; SCHED_FIFO

// Sets the calling thread's priority: time critical takes a real-time policy, normal the
// default one. Returns true when the priority was applied. A priority the process may not take
// (no CAP_SYS_NICE), or any other value, leaves the thread as it was and gives false, without
// a message.
bool Thread_SetCurrentPriority(int32_t priority);

// Sleeps the calling thread for at least `milliseconds`. The two are the same call under the
// names the thread module and the platform tools give it.
void Thread_Sleep(uint32_t milliseconds);
void SleepMilliseconds(uint32_t milliseconds);

// Names the calling thread for debuggers and tools (ps, top): SetThreadNameForDebugger.
void Thread_SetName(const char* name);

// True while a tracer (debugger) is attached to the process.
bool IsDebuggerAttached();

// Names the calling thread; the kernel keeps the first 15 characters. A null name does nothing.
void SetThreadNameForDebugger(const char* name);

}  // namespace corvan
