#pragma once

namespace corvan {

// "deviceinfo": for every attached wired tracked device (vendor 0xC0DE, products 0x2000 and
// 0x2300; the table is refreshed first) prints "DEVICEINFO serial=... device_class=..." from
// the configuration stored on it, or a line saying why it could not be read or parsed. Devices
// whose serial fails IsSafeDeviceSerial are refused with a message and not opened. Writes to
// standard output. Main thread only.
void PrintDeviceInfo();

}  // namespace corvan
