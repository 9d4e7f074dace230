#pragma once

namespace corvan {

// Sets up what every process of the library needs, once: the thread-local slot and the host
// clock (and the main thread's name for a debugger). The start-up unit calls it before main;
// the device start-up calls it first, so that the order is the code's and not the linker's.
// Nothing of it is undone: it lasts until the process has ended.
void CorvanStartup_Run();

}  // namespace corvan
