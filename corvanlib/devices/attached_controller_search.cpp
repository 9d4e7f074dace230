/*
 * Finds wired controllers in the attached-device table by asking each candidate for the id in its
 * first input packet. Both public searches walk the table row by row. They pass over other
 * products and any serial already asked, and hand each new serial to AskController. AskController
 * opens a handle for that one call, sends the info command, reads one packet and parses it. A
 * Wording built once per search gives the message endings and decides whether a first battery
 * packet is a silent skip. The single-id search stops at its first match, while the
 * all-controllers search asks every candidate.
 */
#include "corvanlib/devices/attached_controller_search.h"

#include <cstdio>
#include <set>

#include "corvanlib/devices/attached_hid_table.h"
#include "corvanlib/devices/hid_device.h"
#include "corvanlib/platform/message_sink.h"

namespace corvan {
namespace {

constexpr uint32_t kControllerProductId = 0x2010;
constexpr uint32_t kControllerPuckProductId = 0x2012;
constexpr uint8_t kInfoCommand = 0x83;
constexpr size_t kCommandBytes = 64;
constexpr size_t kInfoReplyBytes = 62;
constexpr int32_t kFirstPacketTimeoutMs = 1000;
// A button packet holds the id at bytes 16..19; shorter first packets say nothing.
constexpr int32_t kMinFirstPacketBytes = 24;
constexpr uint8_t kButtonsPacket = 1;
constexpr uint8_t kBatteryPacket = 4;

// Little-endian 16-bit read: bytes 34 12 give 0x1234.
uint16_t Le16(const uint8_t* bytes) { return static_cast<uint16_t>(bytes[0] | bytes[1] << 8); }

// What one candidate said.
enum class Answer { kNone, kSkipped, kId };

// How the messages end: they name what was looked for. The invalid-type message of the
// search for all controllers has always ended in "controllersX".
struct Wording {
  std::string ending;
  std::string invalidTypeEnding;
  bool batteryIsSkipped;  // a first battery packet is passed over without a message
};

// %X prints the id without leading zeros, so 0x00010002 ends as "controller id 10002"; here the
// invalid-type ending is the same text.
Wording ForOneController(uint32_t controller_id) {
  char ending[64];
  snprintf(ending, sizeof(ending), "when looking for controller id %X\n", controller_id);
  return {ending, ending, true};
}

Wording ForAllControllers() {
  return {"when looking for all controllers\n", "when looking for all controllersX\n", false};
}

// Opens the row's device, asks it for its attributes and reads its first packet; *id is the
// id of a button packet.
Answer AskController(uint32_t product_id, const char* serial, int32_t interface_number,
                     const Wording& wording, uint32_t* id) {
  const uint32_t vendor_id = kPhotonarchVendorId;
  const char* ending = wording.ending.c_str();
  // The handle lives only for this call, and every early return leaves *id as the caller set it.
  CHidDevice device;
  device.SetTarget(vendor_id, product_id, serial, interface_number);
  if (!device.Open(true)) {
    MessagePrintf("Open failed from from vid 0x%X pid 0x%X serial %s %s", vendor_id, product_id,
                  serial, ending);
    return Answer::kNone;
  }
  // The request is the info command byte followed by 63 zero bytes.
  const uint8_t request[kCommandBytes] = {kInfoCommand, 0};
  uint8_t reply[kCommandBytes] = {};
  // A nonzero send result or a negative get result is a failure; both print the GetAttributes
  // message.
  if (device.SendFeatureReport(0, request, sizeof(request), 2) != 0 ||
      device.GetFeatureReport(0, reply, kInfoReplyBytes, 100) < 0) {
    MessagePrintf("GetAttributes failed from from vid 0x%X pid 0x%X serial %s %s", vendor_id,
                  product_id, serial, ending);
    return Answer::kNone;
  }
  uint8_t packet[64] = {};
  // Waits up to kFirstPacketTimeoutMs for one packet; a device that sends nothing and a packet
  // under 24 bytes get the same message.
  if (device.Read(packet, kFirstPacketTimeoutMs, nullptr) < kMinFirstPacketBytes) {
    MessagePrintf("Unable to read first packet from vid 0x%X pid 0x%X serial %s %s", vendor_id,
                  product_id, serial, ending);
    return Answer::kNone;
  }
  const unsigned version = Le16(packet);
  if (version != 1) {
    MessagePrintf("Invalid report version %u in first packet from vid 0x%X pid 0x%X serial %s %s",
                  version, vendor_id, product_id, serial, ending);
    return Answer::kNone;
  }
  const unsigned type = packet[2];
  // Only the single-id search skips a battery packet silently; in the all-controllers search it
  // falls through to the invalid-type message.
  if (type == kBatteryPacket && wording.batteryIsSkipped) return Answer::kSkipped;
  if (type != kButtonsPacket) {
    MessagePrintf("Invalid report type %u in first packet from vid 0x%X pid 0x%X serial %s %s",
                  type, vendor_id, product_id, serial, wording.invalidTypeEnding.c_str());
    return Answer::kNone;
  }
  *id = uint32_t{Le16(packet + 16)} << 16 | Le16(packet + 18);
  return Answer::kId;
}

}  // namespace

std::string FindAttachedController(uint32_t controller_id) {
  const Wording wording = ForOneController(controller_id);
  // Serials already asked: a device that fills several rows with one serial is opened once, and is
  // not retried at a later row even if its first try failed.
  std::set<std::string> asked;
  const int32_t rows = AttachedHid_GetCount();
  for (int32_t row = 0; row < rows; ++row) {
    uint32_t vendor_id = 0;
    uint32_t product_id = 0;
    char serial[1024] = {};
    // A false row means the table shrank after the count was read.
    if (!AttachedHid_GetRow(row, &vendor_id, &product_id, nullptr, 0, serial, sizeof(serial))) {
      continue;
    }
    // Only the controller product is searched, on interface 1; puck rows never qualify here.
    if (vendor_id != kPhotonarchVendorId || product_id != kControllerProductId) continue;
    if (!asked.insert(serial).second) continue;
    uint32_t id = 0;
    // Returns at the first match, so later rows are never opened; a skipped candidate or one with
    // another id just moves the loop on.
    if (AskController(product_id, serial, 1, wording, &id) == Answer::kId && id == controller_id) {
      // The serial comes from the row buffer, so it holds at most 1023 characters.
      return serial;
    }
  }
  return "";
}

void FindAttachedControllers(uint32_t* id, int* count) {
  const Wording wording = ForAllControllers();
  *id = 0;
  *count = 0;
  std::set<std::string> asked;
  const int32_t rows = AttachedHid_GetCount();
  for (int32_t row = 0; row < rows; ++row) {
    uint32_t vendor_id = 0;
    uint32_t product_id = 0;
    char serial[1024] = {};
    if (!AttachedHid_GetRow(row, &vendor_id, &product_id, nullptr, 0, serial, sizeof(serial))) {
      continue;
    }
    if (vendor_id != kPhotonarchVendorId) continue;
    int32_t interface_number;
    // The interface asked depends on the product: 1 for the controller, 3 for the puck.
    if (product_id == kControllerProductId) {
      interface_number = 1;
    } else if (product_id == kControllerPuckProductId) {
      interface_number = 3;
    } else {
      continue;
    }
    if (!asked.insert(serial).second) continue;
    uint32_t answer = 0;
    // Each answer overwrites *id, so it ends as the id of the last answering row, while *count
    // counts every answer.
    if (AskController(product_id, serial, interface_number, wording, &answer) == Answer::kId) {
      *id = answer;
      ++*count;
    }
  }
}

}  // namespace corvan
