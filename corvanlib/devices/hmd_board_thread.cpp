/*
 * Drives a headset board through its HID interface 1 on top of CPhotonarchThreadBase. On open, it
 * sends a command on report 4 and then reads the board's 63-byte information from the same report,
 * passing it to the listener. Each input report 3 is decoded from its short or long form into an
 * HmdStatus. Button and proximity are copied into the sink, and the whole status goes to the
 * listener.
 */
#include "corvanlib/devices/hmd_board_thread.h"

#include <cstring>

#include "corvanlib/platform/message_sink.h"

namespace corvan {
namespace hmdboard {
namespace {

constexpr int32_t kBoardInterface = 1;
// The board takes feature reports of 63 bytes only.
constexpr uint32_t kBoardFeatureLength = 63;

// Carries both the command sent in OnOpen and the information read back.
constexpr uint8_t kBoardReport = 4;
constexpr size_t kPollingCommandLength = 59;
constexpr size_t kDeviceInfoLength = 63;
// Found in reply bytes 0..1; without it the reply is ignored.
constexpr uint16_t kDeviceInfoTag = 0x2987;

constexpr uint8_t kStatusReportId = 3;
constexpr uint16_t kStatusTag = 0x2CD0;
// Byte 3 of a status report chooses its form: 16 is short, 60 is long.
constexpr uint8_t kShortStatus = 16;
constexpr uint8_t kLongStatus = 60;
// Bytes of the report that each status form reads.
constexpr int32_t kShortStatusBytes = 16;
constexpr int32_t kLongStatusBytes = 18;
// Proximity is set when the reading is strictly above 150, in both forms.
constexpr uint32_t kProximityThreshold = 150;
// The short form's IPD: a raw count, 3975 being 60 mm, and metres per count.
constexpr int64_t kIpdCountAt60mm = 3975;
// For example, a count of 4075 gives offset 100, so the IPD is 0.06 - 100 * 2.8612308e-6, about
// 0.05971 m.
constexpr double kIpdMetresPerCount = 2.8612308e-6;
// The long form's IPD is the count times 1e-5: 6300 gives 0.063 m.
constexpr double kLongIpdMetresPerCount = 1e-5;

uint16_t Le16(const uint8_t* bytes) { return static_cast<uint16_t>(bytes[0] | bytes[1] << 8); }
// The top byte is widened before its shift, so bit 31 never lands in a signed int.
uint32_t Le32(const uint8_t* bytes) {
  return bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

// A board that reports the maker's default ids leaves its other values unset.
bool HasDefaultIds(const uint8_t* reply) {
  static const uint8_t kDefaultIds[8] = {0x22, 0xD2, 0x01, 0xAA, 0, 0, 0, 0};
  return std::memcmp(reply + 3, kDefaultIds, sizeof(kDefaultIds)) == 0 &&
         Le16(reply + 11) == 0x1AFF;
}

// Reads the ids at bytes 3 and 5, value1 as 64 bits from 47..54 (low half first), value2 and
// value3 as 32 bits at 7 and 11, and single bytes at 15, 16, 17 and 62.
HmdDeviceInfo DeviceInfoFromReply(const uint8_t* reply) {
  HmdDeviceInfo info;
  info.vendorId = Le16(reply + 3);
  info.productId = Le16(reply + 5);
  info.value1 = Le32(reply + 47) | static_cast<uint64_t>(Le32(reply + 51)) << 32;
  info.value2 = Le32(reply + 7);
  info.value3 = Le32(reply + 11);
  info.value4 = reply[15];
  info.value5 = reply[16];
  info.value6 = reply[17];
  info.value7 = reply[62];
  if (HasDefaultIds(reply)) {
    // With the default ids, these fields read from the reply are replaced by fixed values.
    info.value2 = info.value4 = info.value5 = info.value6 = -1;
    info.value3 = 0x200060;
  }
  return info;
}

}  // namespace

CHmdBoardThread::CHmdBoardThread(ICallback* listener, HmdStatusSink* sink, uint32_t vendor_id,
                                 uint32_t product_id)
    : CPhotonarchThreadBase(&clock_, nullptr, kBoardInterface, vendor_id, product_id),
      listener_(listener),
      sink_(sink) {
  // Makes the board's feature reports 63 bytes long.
  device.minFeatureLength = kBoardFeatureLength;
}

// Unregisters while this object's members, clock_ among them, still exist.
CHmdBoardThread::~CHmdBoardThread() { Unregister(); }

void CHmdBoardThread::OnOpen() {
  uint8_t command[kPollingCommandLength] = {};
  command[0] = 0x78;
  command[1] = 0x29;
  command[2] = 0x38;
  command[3] = 0x01;
  command[9] = 0x02;
  command[11] = 0x01;
  command[44] = 0x7A;
  // A refused command is only reported; the information is still requested.
  if (device.SendFeatureReport(kBoardReport, command, sizeof(command), 1) != 0) {
    MessagePrintf("Unable to turn on polling for HMD Hid device\n");
  }

  uint8_t reply[kDeviceInfoLength] = {};
  const int32_t count = device.GetFeatureReport(kBoardReport, reply, sizeof(reply), 100);
  // Every field lies within the 63 bytes: a shorter reply is not the information.
  if (count < static_cast<int32_t>(kDeviceInfoLength) + 1 || listener_ == nullptr ||
      Le16(reply) != kDeviceInfoTag) {
    return;
  }
  // Only reached with a count of at least 64 (63 data bytes plus the id), a listener and the tag.
  listener_->OnDeviceInfo(DeviceInfoFromReply(reply));
}

void CHmdBoardThread::OnReport(const uint8_t* report, int32_t length, double, bool) {
  if (length < 1) return;
  if (report[0] != kStatusReportId) {
    MessagePrintf("Unknown Hmd Interrupt packet: report ID %d\n", report[0]);
    return;
  }
  // Byte 3 holds the form, so shorter reports are dropped without a message.
  if (length < 4) return;
  HmdStatus status;
  const uint8_t packet_length = report[3];
  if (packet_length == kShortStatus) {
    if (length < kShortStatusBytes) return;
    status.button = report[8] != 0;
    // The short form uses bytes 4..15. Proximity comes from the top 16 bits at 12, so bytes 14..15
    // reading 200 set it.
    status.proximity = (Le32(report + 12) >> 16) > kProximityThreshold;
    // Signed: a count below the 60 mm one is a wider IPD, not a wrapped-around one.
    const int64_t offset = int64_t{Le32(report + 4)} - kIpdCountAt60mm;
    status.ipd = static_cast<float>(0.06 - static_cast<double>(offset) * kIpdMetresPerCount);
  } else if (packet_length == kLongStatus) {
    if (length < kLongStatusBytes) return;
    status.button = report[8] != 0;
    // The long form uses bytes 8..17; bits 0..2 of byte 9 become the three flags.
    status.proximity = Le16(report + 14) > kProximityThreshold;
    status.flag0 = (report[9] & 1) != 0;
    status.flag1 = (report[9] & 2) != 0;
    status.flag2 = (report[9] & 4) != 0;
    status.ipd = static_cast<float>(Le16(report + 16) * kLongIpdMetresPerCount);
  } else {
    MessagePrintf("Invalid HMD interrupt packet length %u\n", packet_length);
    return;
  }
  // The tag is checked only after decoding, but before anything is delivered, so a bad tag leaves
  // the sink and the listener untouched.
  const uint16_t tag = Le16(report + 1);
  if (tag != kStatusTag) {
    MessagePrintf("Invalid HMD interrupt packet tag %X\n", tag);
    return;
  }
  if (sink_ != nullptr) {
    // Only proximity and button reach the sink; the flags and IPD go to the listener alone.
    sink_->proximity = status.proximity;
    sink_->button = status.button;
  }
  if (listener_ != nullptr) listener_->OnStatus(status);
}

}  // namespace hmdboard
}  // namespace corvan
