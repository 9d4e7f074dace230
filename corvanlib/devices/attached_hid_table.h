#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "corvanlib/platform/sync.h"

namespace corvan {

// Vendor ids of the system's own devices and of the outside maker's headset board.
constexpr uint32_t kPhotonarchVendorId = 0xC0DE;
constexpr uint32_t kHeadsetVendorId = 0x0A1D;

// The process-wide table of attached HID interfaces of those two vendors, one row per
// interface, in enumeration order, at most 64. Created by the start-up unit, empty, and
// changed only by AttachedHid_Refresh. Every access takes its lock; readers copy what they
// need and keep no reference to a row. No other lock of the HID layer is held around it,
// except a device's own lock during CHidDevice::Open.
class AttachedHidTable {
 public:
  static constexpr int32_t kMaxRows = 64;

  struct Row {
    std::string product;  // UTF-8
    std::string serial;   // trailing blanks removed; the path when the device has no serial
    std::string path;
    int32_t vendorId = 0;
    int32_t productId = 0;
    int32_t interface = 0;  // hidapi's interface number, counted from 0
  };

  AttachedHidTable();

  CCriticalSection lock;
  int32_t rowCount = 0;
  Row rows[kMaxRows];  // rows past rowCount are stale
};

// Creates the process-wide table; the start-up unit calls it once.
void AttachedHid_CreateTable();
// The process-wide table.
AttachedHidTable& AttachedHid_Table();

struct AttachedDeviceInfo {
  uint32_t vendorId = 0;
  uint32_t productId = 0;
  std::string serial;
};

// Re-enumerates both vendors and rebuilds the table; with `print`, lists the rows
// ("Attached HID Devices:"). Returns the row count.
int32_t AttachedHid_Refresh(bool print);
// First row whose serial equals `serial` ignoring case, whatever its vendor.
bool AttachedHid_FindBySerial(uint32_t* vendor_id, uint32_t* product_id, const char* serial);
// Product id of the first row of `vendor_id` whose serial equals `serial` ignoring case.
uint32_t AttachedHid_GetPid(uint32_t vendor_id, const char* serial, uint32_t default_pid);
int32_t AttachedHid_GetCount();
// Copies row `index`; texts are cut to size - 1 characters and terminated. Every output is
// optional (null). False when `index` is outside 0 .. count - 1.
bool AttachedHid_GetRow(int32_t index, uint32_t* vendor_id, uint32_t* product_id, char* product,
                        size_t product_size, char* serial, size_t serial_size);
// The system's tracked devices (vendor 0xC0DE, products 0x2300 and 0x2000) once each, for
// filter 0; nothing for any other filter. Refreshes first when asked, printing unless `quiet`.
std::vector<AttachedDeviceInfo> AttachedHid_ListDevices(int32_t filter, bool quiet, bool refresh);

}  // namespace corvan
