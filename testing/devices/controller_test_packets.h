#pragma once

// Test-only: wired controller input reports built from the report layout (bytes 0..1 packet
// version, byte 2 type, byte 3 payload length, then the payload; little-endian fields), and
// simulated controllers that answer the information request and then send a first packet.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "testing/hidsim/hidsim.h"

namespace corvan {
namespace controller_test {

using hidsim::Bytes;

inline void Put16(Bytes* bytes, size_t at, uint16_t value) {
  (*bytes)[at] = static_cast<uint8_t>(value);
  (*bytes)[at + 1] = static_cast<uint8_t>(value >> 8);
}
inline void Put32(Bytes* bytes, size_t at, uint32_t value) {
  Put16(bytes, at, static_cast<uint16_t>(value));
  Put16(bytes, at + 2, static_cast<uint16_t>(value >> 16));
}
inline void Put64(Bytes* bytes, size_t at, uint64_t value) {
  Put32(bytes, at, static_cast<uint32_t>(value));
  Put32(bytes, at + 4, static_cast<uint32_t>(value >> 32));
}

// Version 1, the type, the payload length (the payload's size unless given), the payload; the
// report is `report_length` bytes.
inline Bytes Packet(uint8_t type, const Bytes& payload, int payload_length = -1,
                    size_t report_length = 64) {
  Bytes report(std::max(report_length, payload.size() + 4), 0);
  report[0] = 1;
  report[2] = type;
  report[3] = static_cast<uint8_t>(payload_length >= 0 ? payload_length : payload.size());
  std::copy(payload.begin(), payload.end(), report.begin() + 4);
  report.resize(report_length);
  return report;
}

// Type 1 payload: sequence, button word (trigger in its byte 4), joystick x and y.
inline Bytes ButtonsPayload(uint32_t sequence, uint64_t word, int16_t x, int16_t y) {
  Bytes payload(20, 0);
  Put32(&payload, 0, sequence);
  Put64(&payload, 4, word);
  Put16(&payload, 16, static_cast<uint16_t>(x));
  Put16(&payload, 18, static_cast<uint16_t>(y));
  return payload;
}

// A button packet whose report bytes 16..19 carry a controller id: high half, then low half.
inline Bytes IdPacket(uint32_t id) {
  Bytes payload = ButtonsPayload(1, 0, 0, 0);
  Put16(&payload, 12, static_cast<uint16_t>(id >> 16));
  Put16(&payload, 14, static_cast<uint16_t>(id));
  return Packet(1, payload);
}

struct SimController {
  std::string serial;
  uint16_t product_id = 0x2010;
  std::optional<Bytes> first_packet;  // none: no packet comes
  bool answers_attributes = true;
};

// Adds the controller (product 0x2012 with three interfaces, the controller on the third;
// others with one). After each information request on feature report 0 it sends its first
// packet once.
inline void AddSimController(const SimController& controller) {
  hidsim::InterfaceSpec iface_spec;
  iface_spec.vendor_id = 0xC0DE;
  iface_spec.product_id = controller.product_id;
  iface_spec.serial = std::wstring(controller.serial.begin(), controller.serial.end());
  const int interfaces = controller.product_id == 0x2012 ? 3 : 1;
  std::vector<hidsim::InterfaceSpec> specs;
  for (int i = 0; i < interfaces; ++i) {
    iface_spec.interface_number = i;
    specs.push_back(iface_spec);
  }
  const std::string path = hidsim::PathsOf(hidsim::AddDevice(specs)).back();
  auto armed = std::make_shared<bool>(false);
  if (controller.answers_attributes) {
    hidsim::SetSetFeatureHandler(path, 0, [armed](const Bytes& report) {
      *armed = report.size() > 1 && report[1] == 0x83;
      return true;
    });
    hidsim::SetGetFeatureHandler(path, 0, [](uint8_t) {
      return std::optional<Bytes>(Bytes{0x83, 0});
    });
  }
  // Polled again a moment later, so that a later search is answered too.
  const std::optional<Bytes> packet = controller.first_packet;
  hidsim::SetInputGenerator(path, [armed, packet](double now, std::vector<Bytes>* reports) {
    if (*armed && packet) reports->push_back(*packet);
    *armed = false;
    return now + 0.001;
  });
}

}  // namespace controller_test
}  // namespace corvan
