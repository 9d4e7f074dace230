/*
 * Turns a wired controller's replies and input reports into listener calls, and sends it commands.
 * OnOpen sends the receiver info request and copies the reply's entries into three atomic version
 * fields, which the getters read from any thread. OnReport checks the 4-byte header and the
 * minimum length for the packet type. It then holds listenerMutex_ while one of the Deliver
 * helpers maps the payload to OnButtons, OnAxis and the other listener calls. axisValues_ and
 * lastSequence_ live across packets, so axis fragments gather until their total and a repeated
 * button sequence is dropped. CreateVrControllerThread picks the controller's serial and interface
 * from the device's product id.
 */
#include "corvanlib/devices/vr_controller_usb_thread.h"

#include <algorithm>
#include <cstring>

#include "corvanlib/devices/attached_controller_search.h"
#include "corvanlib/devices/attached_hid_table.h"
#include "corvanlib/devices/receiver_commands.h"
#include "corvanlib/platform/message_sink.h"

namespace corvan {
namespace {

// The receiver's commands, on feature report 0 and padded to 64 bytes.
constexpr uint8_t kCommandReport = 0;
// Every command and the info request go out padded to this size, with the bytes past the command
// zero.
constexpr size_t kCommandBytes = 64;
// OnOpen resends the request up to this many times, but only while the replies carry another
// command byte.
constexpr int kInfoAttempts = 10;
// Ids of info-reply entries. Entries with these three ids fill the version fields, and every other
// id is skipped.
constexpr uint8_t kInfoVrcVersion = 4;
constexpr uint8_t kInfoRadioVersion = 5;
constexpr uint8_t kInfoPeripheralMcuVersion = 13;

// Input packets.
constexpr int32_t kHeaderBytes = 4;
// Compared against all 16 bits at bytes 0..1, so 0x0101 is rejected as well as 0 and 2.
constexpr uint16_t kPacketVersion = 1;
constexpr uint8_t kButtons = 1;
constexpr uint8_t kBattery = 4;
constexpr uint8_t kAxisBlock = 5;
constexpr uint8_t kButtonsWithAnalog = 7;
constexpr uint8_t kHeadsetStatus = 8;
constexpr uint8_t kRawInput = 9;
// 28 values of 2 bytes after the 4-byte fragment head fill the 60 bytes that LongEnough asks of an
// axis block.
constexpr int kAxisValuesPerBlock = 28;
// Raw input longer than this is cut before it reaches the listener.
constexpr int kRawInputMax = 32;

// Axis ids of OnAxis.
constexpr int kTriggerAxis = 100;
constexpr int kJoystickAxis = 101;
constexpr int kAnalogAxis = 102;
constexpr int kAnalogAxis6 = 104;
constexpr int kAnalogAxis7 = 105;
// The fragment's block id is added to this: block 2 becomes axis 203.
constexpr int kFirstBlockAxis = 201;

// The reason passed to OnDisconnected when the device closes.
constexpr int kDisconnectedByClose = 1;

uint16_t Le16(const uint8_t* bytes) { return static_cast<uint16_t>(bytes[0] | bytes[1] << 8); }
uint32_t Le32(const uint8_t* bytes) {
  // The top byte is cast before its shift, so a byte of 0x80 or more is not shifted into the sign
  // bit of a promoted int.
  return bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}
// Bytes 0..3 form the low half and bytes 4..7 the high half.
uint64_t Le64(const uint8_t* bytes) { return Le32(bytes) | uint64_t{Le32(bytes + 4)} << 32; }

bool Bit(uint64_t word, int bit) { return (word >> bit) & 1; }

float Joystick(const uint8_t* bytes) {
  // Reads a signed 16-bit value. The clamp matters only for -32768, which would give slightly
  // below -1; for example, 16384 gives 0.50002.
  const float value = static_cast<int16_t>(Le16(bytes)) / 32767.0f;
  return std::min(std::max(value, -1.0f), 1.0f);
}

// The masks of a button word; the trigger byte is byte 4 of the word.
struct ButtonState {
  // Output bits 0..2 are shared by both masks; bit 32 and bit 33 differ between touched and
  // pressed.
  uint64_t touched = 0;
  uint64_t pressed = 0;
  float trigger = 0.0f;
};

ButtonState ButtonsFromWord(uint64_t word) {
  ButtonState state;
  // A click (word bit 0) reports a full trigger of 1.0, whatever byte 4 holds.
  const bool click = Bit(word, 0);
  state.trigger = click ? 1.0f : static_cast<uint8_t>(word >> 32) / 255.0f;
  // Word bit 13 becomes bit 0, bit 5 or bit 12 becomes bit 1, and bit 2 stays bit 2.
  const uint64_t common = uint64_t{Bit(word, 13)} | uint64_t{Bit(word, 5) || Bit(word, 12)} << 1 |
                          uint64_t{Bit(word, 2)} << 2;
  // Trigger byte 64 gives 0.251, which touches bit 33; byte 63 gives 0.247, which does not.
  state.touched =
      common | uint64_t{Bit(word, 20)} << 32 | uint64_t{click || state.trigger > 0.25f} << 33;
  // Pressed takes bit 32 from word bit 18, while touched takes it from word bit 20.
  state.pressed = common | uint64_t{Bit(word, 18)} << 32 | uint64_t{click} << 33;
  return state;
}

// Touched bits of the analog block's flag byte.
uint64_t TouchedFromAnalogFlags(uint8_t flags) {
  // Flag bits 0, 3, 4, 5 and 6 become touched bits 33, 0, 2, 1 and 35; for example, flags 0x79 set
  // all five.
  return uint64_t{Bit(flags, 0)} << 33 | uint64_t{Bit(flags, 3)} | uint64_t{Bit(flags, 4)} << 2 |
         uint64_t{Bit(flags, 5)} << 1 | uint64_t{Bit(flags, 6)} << 35;
}

// Payload bytes each packet type needs.
bool LongEnough(uint8_t type, int32_t length) {
  // Any type not listed here is refused, so OnReport drops it before taking the listener mutex.
  switch (type) {
    case kButtons: return length >= 20;
    case kBattery: return length >= 11;
    case kAxisBlock: return length >= 60;
    case kButtonsWithAnalog: return length >= 24;
    // Headset payloads of 18 or 19 bytes are refused: they are past the short form but cut the
    // vsync fields.
    case kHeadsetStatus: return length == 17 || length >= 20;
    case kRawInput: return length >= 1;
    default: return false;
  }
}

}  // namespace

CVrControllerUsbThread::CVrControllerUsbThread(DeviceClock* clock, const char* serial,
                                               int32_t interface_number)
    : CPhotonarchThreadBase(clock, serial, interface_number, 0, 0) {}

// Unregister runs in the body, before listenerMutex_ and the listener pair are destroyed.
CVrControllerUsbThread::~CVrControllerUsbThread() { Unregister(); }

void CVrControllerUsbThread::SetVrcCallback(const void* owner,
                                            CPhotonarchIMUThread::IVrcCallback* listener) {
  // The owner is kept so that ClearVrcCallback from a different owner cannot remove this listener.
  std::lock_guard<std::mutex> lock(listenerMutex_);
  listenerOwner_ = owner;
  listener_ = listener;
}

void CVrControllerUsbThread::ClearVrcCallback(const void* owner) {
  std::lock_guard<std::mutex> lock(listenerMutex_);
  // A clear from any other owner leaves the pair as it is.
  if (listenerOwner_ != owner) return;
  listenerOwner_ = nullptr;
  listener_ = nullptr;
}

void CVrControllerUsbThread::OnOpen() {
  // A failed send or get ends OnOpen. A reply with another command byte uses up one attempt. The
  // first matching reply ends the loop, even if it holds no entries.
  for (int attempt = 0; attempt < kInfoAttempts; ++attempt) {
    // The info command, then zeros up to 64 bytes.
    const uint8_t request[kCommandBytes] = {kReceiverInfoCommand, 0};
    if (device.SendFeatureReport(kCommandReport, request, sizeof(request), 10) != 0) return;
    uint8_t reply[kCommandBytes] = {};
    const int32_t count =
        device.GetFeatureReport(kCommandReport, reply, kReceiverInfoReplySize, kFeatureTries);
    // A failed get, such as a stalled reply, ends the attempts at once rather than retrying.
    if (count < 0) return;
    if (reply[0] != kReceiverInfoCommand) continue;
    // Entries from byte 2, as many as the length byte says and the reply holds.
    const size_t received = std::min<size_t>(static_cast<size_t>(count), kReceiverInfoReplySize);
    // Counts only the entries that lie wholly inside the received bytes after the 2-byte head.
    // With 64 bytes received and 5-byte entries, (64-2)/5 = 12, so a length byte of 255 still
    // reads 12.
    const size_t room = received > 2 ? (received - 2) / kReceiverInfoEntrySize : 0;
    const size_t entries = std::min<size_t>(reply[1] / kReceiverInfoEntrySize, room);
    for (size_t i = 0; i < entries; ++i) {
      const uint8_t* entry = reply + 2 + kReceiverInfoEntrySize * i;
      // Each entry is an id byte followed by a little-endian 32-bit value.
      const uint32_t value = Le32(entry + 1);
      switch (entry[0]) {
        case kInfoVrcVersion: vrcVersion_ = value; break;
        case kInfoRadioVersion: radioVersion_ = value; break;
        case kInfoPeripheralMcuVersion: peripheralMcuVersion_ = value; break;
        default: break;
      }
    }
    // Versions the reply does not name keep their earlier values.
    return;
  }
}

void CVrControllerUsbThread::OnClose() {
  std::lock_guard<std::mutex> lock(listenerMutex_);
  // Called under the mutex, so a listener being cleared on another thread waits until this call
  // returns.
  if (listener_ != nullptr) listener_->OnDisconnected(kDisconnectedByClose);
}

void CVrControllerUsbThread::OnReport(const uint8_t* report, int32_t length, double, bool) {
  if (length < kHeaderBytes || Le16(report) != kPacketVersion) return;
  const uint8_t type = report[2];
  // The declared length is trusted only up to the bytes actually present. A declared 20 in a
  // 23-byte report gives 19, which is too short for buttons.
  const int32_t payload_length = std::min<int32_t>(report[3], length - kHeaderBytes);
  if (!LongEnough(type, payload_length)) return;
  const uint8_t* payload = report + kHeaderBytes;

  std::lock_guard<std::mutex> lock(listenerMutex_);
  // Without a listener the packet is dropped before DeliverButtons, so its sequence is not
  // recorded and the same sequence is still delivered later.
  if (listener_ == nullptr) return;
  switch (type) {
    case kButtons:
    case kButtonsWithAnalog: DeliverButtons(payload, type); break;
    case kBattery: {
      const uint8_t battery = payload[10];
      // The low 7 bits are a percentage scaled by 0.01, and the top bit is the charging flag; for
      // example, 0x80|57 gives 0.57 while charging.
      listener_->OnBattery(static_cast<float>((battery & 0x7F) * 0.01), (battery >> 7) != 0);
      break;
    }
    case kAxisBlock: DeliverAxisBlock(payload); break;
    case kHeadsetStatus: DeliverHeadsetStatus(payload, payload_length); break;
    case kRawInput: listener_->OnRawInput(payload, std::min(payload_length, kRawInputMax)); break;
    default: break;
  }
}

void CVrControllerUsbThread::DeliverButtons(const uint8_t* payload, int type) {
  // Types 1 and 7 share lastSequence_, so a type-7 packet that repeats a type-1 sequence is
  // dropped too.
  const uint32_t sequence = Le32(payload);
  if (sequence == lastSequence_) return;
  lastSequence_ = sequence;
  ButtonState buttons = ButtonsFromWord(Le64(payload + 4));
  if (type == kButtons) {
    // A type-1 packet has its joystick at payload bytes 16..19. Its calls are buttons, joystick,
    // then trigger, while type 7 sends the trigger before the joystick.
    const float joystick[2] = {Joystick(payload + 16), Joystick(payload + 18)};
    listener_->OnButtons(buttons.touched, buttons.pressed, 0);
    listener_->OnAxis(kJoystickAxis, joystick, 2);
    listener_->OnAxis(kTriggerAxis, &buttons.trigger, 1);
    return;
  }
  // Payload bytes 16..23: byte 1 holds the touch flags, bytes 2..5 form the 4-value axis with byte
  // 5 first, and bytes 6 and 7 go out alone. Byte 0 is not read.
  const uint8_t* analog = payload + 16;
  buttons.touched |= TouchedFromAnalogFlags(analog[1]);
  const float joystick[2] = {Joystick(payload + 12), Joystick(payload + 14)};
  const float block[4] = {analog[5] / 255.0f, analog[2] / 255.0f, analog[3] / 255.0f,
                          analog[4] / 255.0f};
  const float value6 = analog[6] / 255.0f;
  const float value7 = analog[7] / 255.0f;
  listener_->OnButtons(buttons.touched, buttons.pressed, 0);
  listener_->OnAxis(kTriggerAxis, &buttons.trigger, 1);
  listener_->OnAxis(kJoystickAxis, joystick, 2);
  listener_->OnAxis(kAnalogAxis, block, 4);
  listener_->OnAxis(kAnalogAxis6, &value6, 1);
  listener_->OnAxis(kAnalogAxis7, &value7, 1);
}

void CVrControllerUsbThread::DeliverAxisBlock(const uint8_t* payload) {
  const int start = payload[1];
  // Byte 1 is the start, byte 2 the total (capped at kAxisValues), byte 3 the block id.
  const int total = std::min<int>(payload[2], kAxisValues);
  const int block_id = payload[3];
  // A fragment that starts beyond its total brings nothing to copy.
  const int count = std::max(0, std::min(total - start, kAxisValuesPerBlock));
  for (int i = 0; i < count; ++i) {
    axisValues_[start + i] = static_cast<int16_t>(Le16(payload + 4 + 2 * i));
  }
  // Delivered once a fragment reaches the total, with all values so far. Values written by earlier
  // fragments stay, even those from other block ids.
  if (start + count >= total) listener_->OnAxis(kFirstBlockAxis + block_id, axisValues_, total);
}

void CVrControllerUsbThread::DeliverHeadsetStatus(const uint8_t* payload, int length) {
  // The 17-byte form ends at the proximity flag: the vsync fields read as 0.
  const bool has_vsync = length >= 20;
  // Status word bit 13 is the single button, reported as both touched and pressed bit 0.
  const uint64_t button = Bit(Le32(payload), 13);
  listener_->OnButtons(button, button, 0);
  listener_->OnIpd(Le16(payload + 8) / 65535.0f);
  listener_->OnProximity(Le16(payload + 10) / 65535.0f, payload[16] != 0);
  if (has_vsync && payload[17] != 0) {
    // Microseconds to seconds: 11500 gives 0.0115.
    listener_->OnVsyncToPhotons(static_cast<float>(Le16(payload + 18) * 1e-6));
  }
}

bool CVrControllerUsbThread::SendControllerCommand(const uint8_t* command, size_t length,
                                                   int32_t tries) {
  // A command longer than the report is refused unsent.
  if (length > kCommandBytes) return false;
  uint8_t report[kCommandBytes] = {};
  std::memcpy(report, command, length);
  // Only a return value of 0 from SendFeatureReport counts as taken.
  return device.SendFeatureReport(kCommandReport, report, sizeof(report), tries) == 0;
}

bool CVrControllerUsbThread::GetVrcVersion(uint32_t* version) {
  // The atomic is read once, so the value written and the value returned agree.
  const uint32_t known = vrcVersion_;
  if (version != nullptr) *version = known;
  return known != 0;
}

bool CVrControllerUsbThread::GetRadioVersion(uint32_t* version) {
  const uint32_t known = radioVersion_;
  if (version != nullptr) *version = known;
  return known != 0;
}

bool CVrControllerUsbThread::GetPeripheralMcuVersion(uint32_t* version) {
  const uint32_t known = peripheralMcuVersion_;
  if (version != nullptr) *version = known;
  return known != 0;
}

CVrControllerUsbThread* CreateVrControllerThread(DeviceClock* clock, const std::string& serial,
                                                 uint32_t attached_device_id) {
  std::string controller_serial;
  int32_t interface_number = 0;
  switch (AttachedHid_GetPid(kPhotonarchVendorId, serial.c_str(), 0)) {
    case 0x2000:
      // Product 0x2000 has no controller interface of its own. Without an attached id there is
      // nothing to search for.
      if (attached_device_id == 0) {
        MessagePrintf("%s: Attached device ID not set.  No controller input available.\n",
                      serial.c_str());
        return nullptr;
      }
      controller_serial = FindAttachedController(attached_device_id);
      interface_number = 1;
      break;
    case 0x2012:
    case 0x2022:
    case 0x2150:
    case 0x2300:
      controller_serial = serial;
      interface_number = 3;
      break;
    default: return nullptr;
  }
  // An attached controller that was not found leaves the serial empty.
  if (controller_serial.empty()) return nullptr;
  return new CVrControllerUsbThread(clock, controller_serial.c_str(), interface_number);
}

}  // namespace corvan
