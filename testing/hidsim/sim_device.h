#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace hidsim {

using Bytes = std::vector<uint8_t>;

// A time that never comes: "no input report scheduled".
constexpr double kNever = std::numeric_limits<double>::infinity();

// How one HID interface enumerates, as Linux hidapi (hidraw) reports it: one entry per
// interface, all interfaces of a device usually sharing serial and product string.
struct InterfaceSpec {
  uint16_t vendor_id = 0;
  uint16_t product_id = 0;
  int interface_number = 0;  // counted from 0
  // nullopt: the entry's string pointer is NULL. An empty string is a valid, empty serial.
  std::optional<std::wstring> serial;
  std::optional<std::wstring> product;
  std::optional<std::wstring> manufacturer;
  uint16_t release_number = 0x0100;
  uint16_t usage_page = 0xFF00;
  uint16_t usage = 0x0001;
  std::string path;  // empty: the simulator assigns the next "/dev/hidrawN"
};

// A simulated physical device: the seam where device models plug in (tracked device,
// receiver, wired controller, headset board, fixture; one file each beside this one).
//
// A model lists its interfaces once, when it is added (hidsim::AddDevice), and then answers
// what the host does to them. `iface` is always an index into the list Interfaces() returned.
// The simulator calls every method with its own lock held: a model needs no lock of its own,
// must not block, and must not call hidsim::WaitUntil. It may call the rest of the control
// API (for example hidsim::QueueInput).
//
// Test code comes first: a handler installed with hidsim::SetGetFeatureHandler and friends,
// or an injected fault, decides a request before the model sees it. By default a model stalls
// every feature request, as a device does that does not know the report, accepts every output
// report and sends no input.
//
// A model that reads its settings from a scene file registers a factory with
// hidsim::RegisterModel (scene.h); the built-in list lives in models.cpp.
// A streaming model with nothing due asks to be polled again this soon, so that data fed to
// it goes out within a millisecond.
constexpr double kIdlePollSeconds = 0.001;

class SimDevice {
 public:
  virtual ~SimDevice() = default;

  virtual std::vector<InterfaceSpec> Interfaces() const = 0;

  // Feature report `report_id` requested: put the report's bytes after the id into `data`.
  // The simulator adds the id byte and cuts the reply to the caller's buffer. False stalls
  // the request (hidapi returns -1).
  virtual bool GetFeature(int iface, uint8_t report_id, Bytes* data);

  // A feature report sent by the host; `report` is the whole buffer, id first. False stalls.
  virtual bool SetFeature(int iface, const Bytes& report);

  // An output report written by the host (hid_write); `report` is id first. False fails it.
  virtual bool Write(int iface, const Bytes& report);

  // Appends the input reports the device sends at or before `now` (hidsim::Now() seconds) and
  // returns when the next one is due, or kNever. Called on every read of the interface and
  // again after each of the calls above, so a reply can be queued as "due now". Reports go
  // to every handle open on the interface; with none open they are lost, as on Linux.
  virtual double PollInput(int iface, double now, std::vector<Bytes>* reports);

  // A handle was opened or closed on the interface.
  virtual void OnOpen(int iface);
  virtual void OnClose(int iface);
};

}  // namespace hidsim
