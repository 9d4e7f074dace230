#pragma once

#include <string>
#include <vector>

#include "corvanlib/config/device_config.h"
#include "corvanlib/devices/device_connection.h"

namespace corvan {

// Which attached tracked device a command works on, and its stored configuration. Main thread
// only; messages go to standard output.

// Lists the attached devices of vendor 0xC0DE whose product is a tracked device or a wireless
// receiver (0x2000, 0x2012, 0x2022, 0x2101, 0x2102, 0x2300), once per serial, in the order of
// the attached-device table, with the configuration each one stores; the record's serial is the
// table's, whatever the stored text says. A device whose serial cannot name a file is left out
// with a message, as is one whose configuration cannot be read or parsed (with a warning).
// `configs` is cleared first. With `connections`, one DeviceConnection per listed record is
// appended to it, already asked to connect; the caller owns and deletes them.
void EnumerateTrackedDevices(std::vector<DeviceConfig>* configs,
                             std::vector<DeviceConnection*>* connections);

// The one device a command works on. With a reference (a body calibration's CAD configuration)
// only devices whose sensor block has the same channel map and number of sensor positions take
// part. One candidate left is chosen whatever `serial` says; of several, the first whose serial
// equals `serial` exactly. False, with the reason printed, when none is chosen.
bool SelectTrackedDevice(DeviceConfig* out, const DeviceConfig* reference,
                         const std::string& serial);

}  // namespace corvan
