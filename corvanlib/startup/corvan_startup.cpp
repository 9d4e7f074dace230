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
  ~CorvanStartup() { CThreadTlsSlot_Free(); }
};

[[maybe_unused]] const bool started = (CorvanStartup_Run(), true);

}  // namespace

void CorvanStartup_Run() {
  // Destroyed after every static object whose construction began after this call returned.
  static const CorvanStartup startup;
}

}  // namespace corvan
