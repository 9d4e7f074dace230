// Delivery of decoded wireless frames: the IMU report thread hands each item of a frame to its
// listeners, and follows the protocol version the device announces.
#include <algorithm>
#include <string>

#include "corvanlib/devices/device_clock.h"
#include "corvanlib/devices/imu_thread.h"
#include "corvanlib/devices/receiver_commands.h"
#include "corvanlib/devices/wireless_decoder.h"
#include "corvanlib/devices/wireless_decoder_wv2.h"
#include "corvanlib/platform/message_sink.h"
#include "corvanlib/records/device_ticks.h"

namespace corvan {
namespace {

// After a malformed frame the protocol version is asked for again, at most this often; while
// the handshake is awaited, much more often.
constexpr double kMalformedRetrySeconds = 5.0;
constexpr double kHandshakeRetrySeconds = 0.1;

// The receiver's reply to a protocol-version request: a 3-byte payload {sequence, 0xE2,
// version}.
constexpr uint8_t kHandshakeLength = 3;
constexpr uint8_t kHandshakeFlags = 0xE2;

// Hit sensors from this number up are auxiliary events, numbered down from 254.
constexpr uint32_t kFirstAuxSensor = 247;
constexpr int kAuxEventBase = 254;

constexpr int kTriggerAxis = 100;
constexpr int kJoystickAxis = 101;
constexpr int kAnalogAxis = 102;
constexpr int kAnalogAxisB = 104;
constexpr int kAnalogAxisC = 105;
constexpr int kMaxRawInput = 32;

// The button bits carried by analog byte a1: touch and press states of the pad and grips.
uint64_t AnalogButtonMask(uint8_t a1) {
  struct Bit {
    int from;
    int to;
  };
  static constexpr Bit kBits[] = {{0, 33}, {3, 0}, {4, 2}, {5, 1}, {6, 35}, {1, 32}};
  uint64_t mask = 0;
  for (const Bit& bit : kBits) {
    if ((a1 >> bit.from) & 1) mask |= uint64_t{1} << bit.to;
  }
  return mask;
}

float JoystickValue(int16_t raw) {
  const float value = static_cast<float>(raw) / 32767.0f;
  if (!(value > -1.0f)) return -1.0f;
  return value > 1.0f ? 1.0f : value;
}

// "MSB m len n { b0, b1, ..., }" with the payload bytes that lie within the slot.
std::string DescribeFrame(const uint8_t* slot) {
  std::string text = "MSB " + std::to_string(slot[0]) + " len " + std::to_string(slot[1]) + " { ";
  const int shown = std::min<int>(slot[1], kMaxWirelessPayload);
  for (int i = 0; i < shown; ++i) text += std::to_string(slot[2 + i]) + ", ";
  return text + "}";
}

}  // namespace

bool CPhotonarchIMUThread::DecodeWirelessFrame(const uint8_t* slot, int64_t* tick) {
  const int32_t state = protocolState_.load();
  if (state == kTaggedProtocol) return DispatchWirelessFrame(&taggedDecoder_, slot, tick);
  if (state == kSectionedProtocol) return DispatchWirelessFrame(&sectionedDecoder_, slot, tick);
  // Awaiting the handshake: frames are dropped until its reply names the version.
  if (slot[1] == kHandshakeLength && slot[3] == kHandshakeFlags) {
    const int32_t version = slot[4];
    if (version != state) {
      // Falling back to the tagged protocol after asking for another is no news.
      if (state != kAwaitingHandshake || version != kTaggedProtocol) {
        MessagePrintf("%s: Transition to protocol version %d\n", GetLinkedSerial().c_str(),
                      version);
      }
      protocolState_ = version;
      CancelProtocolVersionRequest();
      protocolRequestHostSeconds_ = 0.0;
      return false;
    }
  }
  RetryProtocolVersionRequest(kHandshakeRetrySeconds);
  return false;
}

bool CPhotonarchIMUThread::DispatchWirelessFrame(CWirelessDecoder* decoder, const uint8_t* slot,
                                                 int64_t* tick) {
  if (!decoder->Decode(slot[0], slot + 2, slot[1])) {
    MessagePrintf("%s: WARNING: Malformed wireless packet v%d: %s\n", GetLinkedSerial().c_str(),
                  protocolState_.load(), DescribeFrame(slot).c_str());
    RetryProtocolVersionRequest(kMalformedRetrySeconds);
    return false;
  }
  if (decoder->hasVersion && decoder->version != protocolState_.load()) {
    protocolState_ = decoder->version;
    MessagePrintf("%s: Transition to protocol version %d\n", GetLinkedSerial().c_str(),
                  static_cast<int>(decoder->version));
    return false;
  }

  if (decoder->hasImu) {
    const int64_t imu_tick = clock->Extend(decoder->imuTick, 32);
    if (tick != nullptr) *tick = imu_tick;
    DeliverImuSample(decoder->imuRaw, imu_tick);
  }

  ICallback* listener = callback.Get();
  if (listener != nullptr) {
    if (decoder->hasDemod) {
      uint32_t demod_tick = decoder->imuTick;
      if (const auto* sectioned = dynamic_cast<const CWirelessDecoderWv2*>(decoder)) {
        demod_tick = sectioned->demodTick;
      }
      listener->OnDemodPulses(TicksToSeconds(clock->Extend(demod_tick, 32)), decoder->demodCount);
    }
    for (const WirelessOpticalEvent& event : decoder->channelEvents) {
      const double time = TicksToSeconds(clock->Extend(event.time, 24));
      if (event.kind == WirelessOpticalEvent::kSync) {
        listener->OnChannelSync(event.channel, event.syncBitA, event.syncBitB, time);
      } else {
        listener->OnChannelHit(event.channel, event.sensor,
                               event.halfTick ? time + kSecondsPerHalfTick : time);
      }
    }
  }

  IAuxEventCallback* aux = auxEventCallback.Get();
  for (const WirelessHit& hit : decoder->hits) {
    const double time = TicksToSeconds(clock->Extend(hit.start, 32));
    if (hit.sensor >= kFirstAuxSensor) {
      if (aux != nullptr) aux->OnAuxEvent(kAuxEventBase - static_cast<int>(hit.sensor), time);
    } else if (listener != nullptr) {
      listener->OnOpticalSample(static_cast<int>(hit.sensor & 31), time,
                                static_cast<double>(hit.width) / 48000000.0);
    }
  }

  IVrcCallback* vrc = vrcCallback.Get();
  if (vrc == nullptr) return decoder->hasImu;
  bool report_buttons = false;
  if (decoder->hasButtons) {
    ButtonMasksFromFlags(decoder->buttons, &touchedMask_, &pressedMask_);
    report_buttons = true;
  }
  if (decoder->hasAnalog) {
    const uint8_t* a = decoder->analog;
    const float pad[4] = {a[5] / 255.0f, a[2] / 255.0f, a[3] / 255.0f, a[4] / 255.0f};
    vrc->OnAxis(kAnalogAxis, pad, 4);
    const float b = a[6] / 255.0f;
    vrc->OnAxis(kAnalogAxisB, &b, 1);
    const float c = a[7] / 255.0f;
    vrc->OnAxis(kAnalogAxisC, &c, 1);
    const uint64_t mask = AnalogButtonMask(a[1]);
    if (mask != analogMask_) {
      analogMask_ = mask;
      report_buttons = true;
    }
  }
  if (report_buttons) vrc->OnButtons(touchedMask_ | analogMask_, pressedMask_, 0);
  if (decoder->hasTrigger) {
    const float trigger = decoder->trigger / 255.0f;
    vrc->OnAxis(kTriggerAxis, &trigger, 1);
  }
  if (decoder->hasJoystick) {
    const float stick[2] = {JoystickValue(decoder->joystick[0]),
                            JoystickValue(decoder->joystick[1])};
    vrc->OnAxis(kJoystickAxis, stick, 2);
  }
  if (decoder->hasBattery) {
    vrc->OnBattery(static_cast<float>((decoder->battery & 0x7F) * 0.01),
                   (decoder->battery >> 7) != 0);
  }
  if (decoder->hasRawInput) {
    vrc->OnRawInput(decoder->rawInput.data(),
                    std::min(static_cast<int>(decoder->rawInput.size()), kMaxRawInput));
  }
  return decoder->hasImu;
}

}  // namespace corvan
