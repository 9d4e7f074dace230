/*
 * Opens one HID interface picked from a fresh hidapi enumeration. The list is taken under
 * HidApi_Lock, interface numbers of -1 are made 0, and every entry is logged. The first entry that
 * matches the vendor id, then the product id (no serial) or the trimmed serial, then the interface
 * is opened by path under the same lock. The list is freed before returning, so only the handle
 * outlives the call.
 */
#include "corvanlib/devices/hid_enumeration.h"

#include <hidapi/hidapi.h>

#include "corvanlib/devices/hidapi_lock.h"
#include "corvanlib/platform/log_sink.h"
#include "corvanlib/platform/message_sink.h"
#include "corvanlib/platform/text_convert.h"

namespace corvan {
namespace {

// Strips only spaces from the end: L"AB  " becomes L"AB", and an all-blank serial becomes empty,
// which no entry can then match.
std::wstring TrimTrailingBlanks(std::wstring text) {
  while (!text.empty() && text.back() == L' ') text.pop_back();
  return text;
}

}  // namespace

void CountHidInterfaces(hid_device_info* list) {
  for (hid_device_info* entry = list; entry != nullptr; entry = entry->next) {
    // Without this, n = 1 could not pick such an entry, since its interface is tested against n -
    // 1 = 0.
    if (entry->interface_number == -1) entry->interface_number = 0;
  }
}

hid_device* hid_open_nths(uint16_t vendor_id, uint16_t product_id, const std::string& serial,
                          int32_t n) {
  hid_device_info* list;
  {
    CScopedLock lock(HidApi_Lock());
    list = hid_enumerate(vendor_id, product_id);
  }
  CountHidInterfaces(list);
  Log_PrintfLevel(kLogLevelDetail, "%s\n", "hid_open_nths");
  for (hid_device_info* entry = list; entry != nullptr; entry = entry->next) {
    Log_PrintfLevel(kLogLevelDetail, "\tvid=0x%x, pid=0x%x, sn=%ls\n", entry->vendor_id,
                    entry->product_id, entry->serial_number ? entry->serial_number : L"");
  }

  const std::wstring wanted = TrimTrailingBlanks(Str_Utf8ToWide(serial.c_str()));
  hid_device_info* chosen = nullptr;
  for (hid_device_info* entry = list; entry != nullptr && chosen == nullptr; entry = entry->next) {
    if (entry->vendor_id != vendor_id) continue;
    if (serial.empty()) {
      if (entry->product_id != product_id) continue;
    } else if (wanted.empty() || entry->serial_number == nullptr ||
               TrimTrailingBlanks(entry->serial_number) != wanted) {
      continue;
    }
    // With n = 2 only interface 1 passes; n of 0 or less takes the first entry that otherwise
    // matches.
    if (n > 0 && entry->interface_number != n - 1) continue;
    chosen = entry;
  }

  hid_device* handle = nullptr;
  if (chosen != nullptr && chosen->path != nullptr && chosen->path[0] != '\0') {
    {
      CScopedLock lock(HidApi_Lock());
      handle = hid_open_path(chosen->path);
    }
    // Printed whenever an entry was chosen, even when hid_open_path returned null.
    MessagePrintf("HID opened: VID %04x PID %04x serial %ls seq %d | if %d\n", chosen->vendor_id,
                  chosen->product_id, chosen->serial_number ? chosen->serial_number : L"", n,
                  chosen->interface_number);
  }
  hid_free_enumeration(list);
  return handle;
}

}  // namespace corvan
