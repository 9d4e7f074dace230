// Lists the HID devices through hidapi, then reads each tracked device's input for a second
// and counts its reports by id. Linked against Debian's hidapi; run with the simulator
// preloaded and a scene file with a room, it shows the room's devices streaming.
#include <hidapi/hidapi.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

int main() {
  if (hid_init() != 0) return 1;
  hid_device_info* devices = hid_enumerate(0xC0DE, 0);
  std::vector<std::string> paths;
  for (hid_device_info* d = devices; d != nullptr; d = d->next) {
    std::printf("%04x %04x serial [%ls] interface %d\n", d->vendor_id, d->product_id,
                d->serial_number ? d->serial_number : L"(none)", d->interface_number);
    paths.push_back(d->path);
  }
  hid_free_enumeration(devices);
  if (paths.empty()) return 2;

  // Every interface open at once, so the reports of each arrive together.
  std::vector<hid_device*> handles;
  for (const std::string& path : paths) {
    hid_device* dev = hid_open_path(path.c_str());
    if (dev == nullptr) return 3;
    handles.push_back(dev);
  }
  std::map<int, int> counts;  // report id -> reports
  for (int pass = 0; pass < 1000; ++pass) {
    for (hid_device* dev : handles) {
      unsigned char report[64];
      while (hid_read_timeout(dev, report, sizeof(report), 0) > 0) ++counts[report[0]];
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  for (hid_device* dev : handles) hid_close(dev);
  hid_exit();
  // IMU samples (0x20), pulses (0x21) and wireless frames (0x23), each well over a hundred.
  for (int id : {0x20, 0x21, 0x23}) {
    std::printf("report 0x%02x: %s\n", id, counts[id] > 100 ? "streaming" : "missing");
  }
  return 0;
}
