// What every process of the library needs, set up before main. Linked as objects into every
// program and test.
#include "corvanlib/startup/corvan_startup.h"

#include "corvanlib/platform/host_clock.h"
#include "corvanlib/platform/thread.h"
#include "corvanlib/platform/thread_utils.h"

namespace corvan {
namespace {

class CorvanStartup {
 public:
  CorvanStartup() {
    // Naming the main thread renames the process for ps and pgrep, so only a debugger gets it.
    if (IsDebuggerAttached()) SetThreadNameForDebugger("MainThrd");
    CThreadTlsSlot_Allocate();
    HostClock_Init();  // also sets the time module's base
  }
  // Nothing is undone: threads may still run while static objects go (the polling thread is
  // never stopped), and each finds its own object through the thread slot until the end.
};

[[maybe_unused]] const bool started = (CorvanStartup_Run(), true);

}  // namespace

void CorvanStartup_Run() { static const CorvanStartup startup; }

}  // namespace corvan
