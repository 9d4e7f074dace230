#pragma once

#include <cstdint>
#include <string>

struct hid_device_info;
typedef struct hid_device_ hid_device;

namespace corvan {

// Sets every entry's interface number -1 (a device with one interface, on some platforms)
// to 0.
void CountHidInterfaces(hid_device_info* list);

// Opens the n-th interface (counted from 1; n <= 0: any) of the device with these ids and
// `serial` (UTF-8; empty: any serial, the product id must match; otherwise any product id and
// the serials must match after trailing blanks are removed), from a fresh enumeration.
// Prints "HID opened: ..." when it tries an entry. Returns the handle, or null.
hid_device* hid_open_nths(uint16_t vendor_id, uint16_t product_id, const std::string& serial,
                          int32_t n);

}  // namespace corvan
