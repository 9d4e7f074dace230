// Lists the HID devices through hidapi and reads feature report 5 of the last one. Linked
// against Debian's hidapi; run with the simulator preloaded, it shows the scene's devices.
#include <hidapi/hidapi.h>

#include <cstdio>
#include <string>

int main() {
  if (hid_init() != 0) return 1;
  hid_device_info* devices = hid_enumerate(0, 0);
  std::string last_path;
  for (hid_device_info* d = devices; d != nullptr; d = d->next) {
    std::printf("%s %04x %04x serial [%ls] product [%ls] interface %d\n", d->path, d->vendor_id,
                d->product_id, d->serial_number ? d->serial_number : L"(none)",
                d->product_string ? d->product_string : L"(none)", d->interface_number);
    last_path = d->path;
  }
  hid_free_enumeration(devices);
  if (last_path.empty()) return 2;

  hid_device* dev = hid_open_path(last_path.c_str());
  if (dev == nullptr) return 3;
  unsigned char report[65] = {5};
  const int result = hid_get_feature_report(dev, report, sizeof(report));
  std::printf("feature 5: %d bytes", result);
  for (int i = 0; i < result; ++i) std::printf(" %02x", report[i]);
  std::printf("\n");
  hid_close(dev);
  hid_exit();
  return result == 3 ? 0 : 4;
}
