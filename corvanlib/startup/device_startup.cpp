// What a device-facing process needs besides the process start-up, set up before main in one
// explicit order: the debug-record schema, the USB polling thread, the attached-device table,
// the device registry and the sync registries. Linked as objects into the programs and into
// the tests that open devices.
#include "corvanlib/devices/attached_hid_table.h"
#include "corvanlib/devices/device_registry.h"
#include "corvanlib/devices/usb_polling_thread.h"
#include "corvanlib/proto/debug_proto.h"
#include "corvanlib/startup/corvan_startup.h"
#include "corvanlib/sync/base_station_db.h"
#include "corvanlib/sync/shared_pulse_history.h"

namespace corvan {
namespace {

class DeviceStartup {
 public:
  DeviceStartup() {
    CorvanStartup_Run();
    RegisterDebugProto();
    // Never destroyed: the polling thread may still run while static objects go.
    UsbThread_CreateInstance();
    AttachedHid_CreateTable();
    DeviceRegistry_CreateInstance();
    SharedPulseHistory::CreateInstance();  // never destroyed, like the registry
    // Never destroyed either: a source's thread may read it until the process has ended.
    BaseStationDb::CreateInstance();  // stays empty in both programs
  }
};

const DeviceStartup startup;

}  // namespace
}  // namespace corvan
