// The library's process-wide start-up and exit, in one place so that the order is this file's
// and not the linker's. Runs before main. Later process-wide objects are created at the end
// of the constructor, in the order they depend on each other, and are never destroyed: threads
// of the library may use them until the process has ended.
#include "corvanlib/devices/attached_hid_table.h"
#include "corvanlib/devices/device_registry.h"
#include "corvanlib/devices/usb_polling_thread.h"
#include "corvanlib/platform/host_clock.h"
#include "corvanlib/platform/thread.h"
#include "corvanlib/platform/thread_utils.h"
#include "corvanlib/proto/debug_proto.h"
#include "corvanlib/sync/base_station_db.h"
#include "corvanlib/sync/shared_pulse_history.h"

namespace corvan {
namespace {

class CorvanStartup {
 public:
  CorvanStartup() {
    // Naming the main thread renames the process for ps and pgrep, so only a debugger gets it.
    if (IsDebuggerAttached()) SetThreadNameForDebugger("MainThrd");
    CThreadTlsSlot_Allocate();
    HostClock_Init();  // also sets the time module's base
    RegisterDebugProto();
    // Never destroyed: the polling thread may still run while static objects go.
    UsbThread_CreateInstance();
    AttachedHid_CreateTable();
    DeviceRegistry_CreateInstance();
    SharedPulseHistory::CreateInstance();  // never destroyed, like the registry
    // Never destroyed either: a source's thread may read it until the process has ended.
    BaseStationDb::CreateInstance();  // stays empty in both programs
  }
  ~CorvanStartup() { CThreadTlsSlot_Free(); }
};

const CorvanStartup startup;

}  // namespace
}  // namespace corvan
