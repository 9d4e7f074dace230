/*
 * Keeps a process-wide table of the attached HID interfaces of two vendors, rebuilt from a hidapi
 * enumeration and read through small copy-out accessors. AttachedHid_Refresh enumerates under the
 * hidapi lock and then rewrites the rows under the table's own lock. Every reader takes that same
 * lock and copies values out, so a refresh between two calls can change or shrink what the later
 * call sees. AttachedHid_CreateTable must run before any other call, because AttachedHid_Table
 * aborts while the table is missing.
 */
#include "corvanlib/devices/attached_hid_table.h"

#include <hidapi/hidapi.h>
#include <strings.h>

#include <cstdlib>

#include "corvanlib/devices/hid_enumeration.h"
#include "corvanlib/devices/hidapi_lock.h"
#include "corvanlib/platform/message_sink.h"
#include "corvanlib/platform/text_convert.h"

namespace corvan {
namespace {

// Null until AttachedHid_CreateTable runs; a second create call keeps the first table.
AttachedHidTable* table = nullptr;

// Devices that report the language id where the serial belongs send this unit first.
constexpr wchar_t kLanguageIdEnglishUs = 0x0409;

bool SameSerialIgnoringCase(const std::string& row_serial, const char* serial) {
  // A null serial compares as an empty string, which never matches, because Refresh gives no row
  // to an entry with an empty serial.
  return strcasecmp(row_serial.c_str(), serial == nullptr ? "" : serial) == 0;
}

}  // namespace

AttachedHidTable::AttachedHidTable() { Sync_InitCriticalSectionWithSpin(&lock); }

void AttachedHid_CreateTable() {
  if (table == nullptr) table = new AttachedHidTable;
}

AttachedHidTable& AttachedHid_Table() {
  if (table == nullptr) {
    // Only a program or test built without the start-up unit gets here.
    std::fputs("AttachedHid_Table: the start-up unit did not run\n", stderr);
    std::abort();
  }
  return *table;
}

int32_t AttachedHid_Refresh(bool print) {
  hid_device_info* list;
  {
    CScopedLock hidapi(HidApi_Lock());
    // The own vendor's list comes first and the headset vendor's list is linked onto its tail, so
    // the table lists the own vendor first and one hid_free_enumeration releases both.
    list = hid_enumerate(kPhotonarchVendorId, 0);
    hid_device_info* headsets = hid_enumerate(kHeadsetVendorId, 0);
    // Either list is null when nothing of that vendor is attached; when both are null the loop
    // below adds no rows.
    if (list == nullptr) {
      list = headsets;
    } else {
      hid_device_info* last = list;
      while (last->next != nullptr) last = last->next;
      last->next = headsets;
    }
  }
  CountHidInterfaces(list);
  if (print) MessagePrintf("Attached HID Devices:\n");

  AttachedHidTable& t = AttachedHid_Table();
  int32_t count = 0;
  {
    // The enumeration ran without this lock, so readers wait only while the rows are copied in.
    CScopedLock lock(&t.lock);
    // Stops at kMaxRows; later entries in enumeration order are dropped.
    for (hid_device_info* entry = list; entry != nullptr && count < AttachedHidTable::kMaxRows;
         entry = entry->next) {
      const std::string product = Str_WideToUtf8(entry->product_string);
      std::string serial;
      // A serial whose first unit is the language id counts as none. Trailing blanks are trimmed,
      // so "ABC  " becomes "ABC".
      if (entry->serial_number != nullptr && entry->serial_number[0] != kLanguageIdEnglishUs) {
        serial = Str_WideToUtf8(entry->serial_number);
        while (!serial.empty() && serial.back() == ' ') serial.pop_back();
      }
      const std::string path = entry->path == nullptr ? "" : entry->path;
      // Falls back to the path, such as /dev/hidraw3; an entry with neither gets no row and uses
      // no slot.
      if (serial.empty()) serial = path;
      if (serial.empty()) continue;

      // Rows are overwritten in place; older rows past the new count stay but are never read.
      AttachedHidTable::Row& row = t.rows[count++];
      row.vendorId = entry->vendor_id;
      row.productId = entry->product_id;
      row.serial = serial;
      row.product = product;
      row.path = path;
      row.interface = entry->interface_number;
      if (print) {
        MessagePrintf("    %X, %X: s/n %s: %s (interface %d)\n", row.vendorId, row.productId,
                      row.serial.c_str(), row.product.c_str(), row.interface);
      }
    }
    // The new count is set only after every row is written, and still under the lock.
    t.rowCount = count;
  }
  // The rows hold copies of every string, so freeing the enumeration leaves the table intact.
  hid_free_enumeration(list);
  // The header line prints even for an empty table, and this line follows it.
  if (print && count == 0) MessagePrintf("    No devices\n");
  return count;
}

bool AttachedHid_FindBySerial(uint32_t* vendor_id, uint32_t* product_id, const char* serial) {
  AttachedHidTable& t = AttachedHid_Table();
  CScopedLock lock(&t.lock);
  for (int32_t i = 0; i < t.rowCount; ++i) {
    const AttachedHidTable::Row& row = t.rows[i];
    if (!SameSerialIgnoringCase(row.serial, serial)) continue;
    if (vendor_id != nullptr) *vendor_id = static_cast<uint32_t>(row.vendorId);
    if (product_id != nullptr) *product_id = static_cast<uint32_t>(row.productId);
    return true;
  }
  return false;
}

uint32_t AttachedHid_GetPid(uint32_t vendor_id, const char* serial, uint32_t default_pid) {
  AttachedHidTable& t = AttachedHid_Table();
  CScopedLock lock(&t.lock);
  for (int32_t i = 0; i < t.rowCount; ++i) {
    const AttachedHidTable::Row& row = t.rows[i];
    if (static_cast<uint32_t>(row.vendorId) == vendor_id &&
        SameSerialIgnoringCase(row.serial, serial)) {
      return static_cast<uint32_t>(row.productId);
    }
  }
  return default_pid;
}

int32_t AttachedHid_GetCount() {
  AttachedHidTable& t = AttachedHid_Table();
  CScopedLock lock(&t.lock);
  return t.rowCount;
}

bool AttachedHid_GetRow(int32_t index, uint32_t* vendor_id, uint32_t* product_id, char* product,
                        size_t product_size, char* serial, size_t serial_size) {
  AttachedHidTable& t = AttachedHid_Table();
  CScopedLock lock(&t.lock);
  // Bounds are checked under the lock, because a refresh may have shrunk the table after the
  // caller read the count.
  if (index < 0 || index >= t.rowCount) return false;
  const AttachedHidTable::Row& row = t.rows[index];
  if (vendor_id != nullptr) *vendor_id = static_cast<uint32_t>(row.vendorId);
  if (product_id != nullptr) *product_id = static_cast<uint32_t>(row.productId);
  if (product != nullptr && product_size > 0) {
    Str_CopyBounded(product, product_size, row.product.c_str());
  }
  if (serial != nullptr && serial_size > 0)
    Str_CopyBounded(serial, serial_size, row.serial.c_str());
  return true;
}

std::vector<AttachedDeviceInfo> AttachedHid_ListDevices(int32_t filter, bool quiet, bool refresh) {
  // The count and each row are read under separate holds of the lock, so a refresh on another
  // thread can make a later row come back false.
  if (refresh) AttachedHid_Refresh(!quiet);
  const int32_t count = AttachedHid_GetCount();
  std::vector<AttachedDeviceInfo> devices;
  for (int32_t i = 0; i < count; ++i) {
    uint32_t vendor_id = 0;
    uint32_t product_id = 0;
    // GetRow cuts longer texts to 127 and 1023 characters.
    char product[128];
    char serial[1024];
    if (!AttachedHid_GetRow(i, &vendor_id, &product_id, product, sizeof(product), serial,
                            sizeof(serial))) {
      continue;  // the table shrank meanwhile
    }
    // Any nonzero filter selects nothing.
    const bool qualifies = filter == 0 && vendor_id == kPhotonarchVendorId &&
                           (product_id == 0x2300 || product_id == 0x2000);
    if (!qualifies) continue;
    bool listed = false;
    // A linear scan over what is already listed: several interfaces of one device share vendor,
    // product and serial, so they make one entry.
    for (const AttachedDeviceInfo& device : devices) {
      listed = listed || (device.vendorId == vendor_id && device.productId == product_id &&
                          device.serial == serial);
    }
    if (!listed) devices.push_back({vendor_id, product_id, serial});
  }
  return devices;
}

}  // namespace corvan
