// The controller and haptic commands, battery, and the controller-input and auxiliary-event
// output switches.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "corvanlib/devices/vr_controller_usb_thread.h"
#include "corvanlib/platform/thread_utils.h"
#include "photonarch_console/photonarch_console.h"

namespace corvan {
namespace {

constexpr uint8_t kActuator = 0;

// "haptic" defaults.
constexpr int32_t kPulseUs = 2000;
constexpr uint8_t kFullStrength = 255;

// "haptic2" defaults and limits, in single precision as the request is worked out.
constexpr float kWaveFrequencyHz = 100.0f;
constexpr float kWaveDurationMs = 500.0f;
constexpr float kWaveAmplitudePercent = 100.0f;
// Frequencies are clamped into this range. The shortest and longest seconds bound both the length
// of the train and the narrowest pulse. No pulse is wider than 3.999 ms.
constexpr float kLowestFrequencyHz = 15.259022f;
constexpr float kHighestFrequencyHz = 3333.3333f;
constexpr float kShortestSeconds = 8e-5f;
constexpr float kLongestSeconds = 10.0f;
constexpr float kLongestPulseSeconds = 0.003999f;

// "identifycontroller": short pulses, one after the other.
constexpr int kIdentifyPulses = 50;
constexpr uint16_t kIdentifyPulseUs = 500;
constexpr uint32_t kIdentifyPauseMs = 10;

// On time, off time and pulse count, passed as they are to TriggerHapticPulse. WaveRequest returns
// the default all-zero request for a zero frequency or a zero amplitude.
struct HapticRequest {
  uint16_t onUs = 0;
  uint16_t offUs = 0;
  uint16_t repeat = 0;
};

// The low 16 bits of the value's integer part; 0 for what is not finite.
uint16_t Low16Bits(float value) {
  // This wraps rather than clamps: 65537 gives 1, and -1 gives fmod -1, then 65535.
  const double whole = std::trunc(static_cast<double>(value));
  if (!std::isfinite(whole)) return 0;
  double low = std::fmod(whole, 65536.0);
  if (low < 0.0) low += 65536.0;
  return static_cast<uint16_t>(low);
}

// The integer part of the value, 0 when negative (or not a number), 65535 when above.
uint16_t ClampedUs(float value) {
  if (!(value > 0.0f)) return 0;
  if (value > 65535.0f) return 65535;
  return static_cast<uint16_t>(value);
}

// A pulse train of the frequency and length, each pulse as wide as the amplitude asks.
HapticRequest WaveRequest(float frequency_hz, float duration_ms, float amplitude_percent) {
  HapticRequest request;
  const float amplitude = amplitude_percent * 0.01f;
  const float duration = duration_ms * 0.001f;
  // A zero, negative or NaN frequency or amplitude returns the all-zero request, so a repeat count
  // of 0 reaches the device.
  if (!(frequency_hz > 0.0f) || !(amplitude > 0.0f)) return request;
  if (!(duration > 0.0f)) {
    // With no duration, one pulse whose on and off times both scale with the amplitude: amplitude
    // 1 gives 3919 + 80 = 3999 µs, and amplitude 0.5 gives 2039.5, cut to 2039.
    request.onUs = request.offUs = Low16Bits(amplitude * 3919.0f + 80.0f);
    request.repeat = 1;
    return request;
  }
  const float frequency = std::min(std::max(frequency_hz, kLowestFrequencyHz), kHighestFrequencyHz);
  const float seconds = std::min(std::max(duration, kShortestSeconds), kLongestSeconds);
  const float period = 1.0f / frequency;
  // The pulse is half the period, capped at 3.999 ms, and then scaled so that amplitude 0 gives 80
  // µs and amplitude 1 gives the full width. With the defaults (100 Hz, 0.5 s, 100 %), the period
  // is 0.01 s and the pulse 0.003999 s, so the result is 50 pulses of 3999 µs on and 6001 µs off.
  const float pulse =
      (std::min(0.5f * period, kLongestPulseSeconds) - kShortestSeconds) * amplitude +
      kShortestSeconds;
  // The clamps keep the count between 1 and 33333.
  request.repeat = static_cast<uint16_t>(std::max(1.0f, std::trunc(seconds * frequency)));
  // A pulse never outlasts the whole train, and both times saturate at 16 bits instead of
  // wrapping.
  request.onUs = ClampedUs(std::min(pulse, seconds) * 1000000.0f);
  // The off time is the rest of the period. At 5000 Hz, clamped to 3333.33 Hz, with a 1 ms
  // duration, the period is 300 µs, so 150 µs on and 150 µs off, with trunc(0.001 × 3333.33) = 3
  // pulses.
  request.offUs = ClampedUs((period - pulse) * 1000000.0f);
  return request;
}

}  // namespace

// Prefers the separate controller thread when the device has one, else falls back to the IMU
// thread; the haptic commands use this order.
IVrControllerUsb* CPhotonarchConsole::ControllerFirst(const DeviceThreads& device) {
  if (device.controller != nullptr) return device.controller;
  return &device.imu;
}

// Uses the IMU thread when it reports being a receiver or when there is no separate controller
// thread, else the controller thread; identify, calibration and trackpad debug go this way.
IVrControllerUsb* CPhotonarchConsole::ReceiverFirst(const DeviceThreads& device) {
  if (device.imu.IsReceiver() || device.controller == nullptr) return &device.imu;
  return device.controller;
}

bool CPhotonarchConsole::HapticCommand(const CommandArgs& args, const DeviceThreads& device) {
  // Each value is cast, so it wraps into 16 or 8 bits: 70000 becomes 4464, and 0x1FF becomes 255.
  const uint16_t on_us = static_cast<uint16_t>(args.Long(1, kPulseUs));
  const uint16_t interval_us = static_cast<uint16_t>(args.Long(2, 0));
  const uint16_t repeat = static_cast<uint16_t>(args.Long(3, 1));
  const uint8_t strength = static_cast<uint8_t>(args.Long(4, kFullStrength));
  IVrControllerUsb* target = ControllerFirst(device);
  // A repeat of 0 or 1 sends exactly one pulse with no interval, whatever interval was typed.
  if (repeat <= 1) {
    target->TriggerHapticPulse(kActuator, on_us, 0, 1, strength);
  } else {
    target->TriggerHapticPulse(kActuator, on_us, interval_us, repeat, strength);
  }
  return true;
}

bool CPhotonarchConsole::Haptic2Command(const CommandArgs& args, const DeviceThreads& device) {
  const HapticRequest request =
      WaveRequest(args.Float(1, kWaveFrequencyHz), args.Float(2, kWaveDurationMs),
                  args.Float(3, kWaveAmplitudePercent));
  const uint8_t strength = static_cast<uint8_t>(args.Long(4, kFullStrength));
  ControllerFirst(device)->TriggerHapticPulse(kActuator, request.onUs, request.offUs,
                                              request.repeat, strength);
  return true;
}

bool CPhotonarchConsole::IdentifyControllerCommand(const CommandArgs&,
                                                   const DeviceThreads& device) {
  IVrControllerUsb* target = ReceiverFirst(device);
  // The caller is blocked for at least 50 × 10 ms = 0.5 s of sleeps while the pulses go out.
  for (int pulse = 0; pulse < kIdentifyPulses; ++pulse) {
    target->TriggerHapticPulse(kActuator, kIdentifyPulseUs, 0, 1, kFullStrength);
    SleepMilliseconds(kIdentifyPauseMs);
  }
  return true;
}

bool CPhotonarchConsole::TrackpadCalibrateCommand(const CommandArgs&, const DeviceThreads& device) {
  return ReceiverFirst(device)->TrackpadCalibrate();
}

bool CPhotonarchConsole::CapSenseCalibrateCommand(const CommandArgs&, const DeviceThreads& device) {
  return ReceiverFirst(device)->CapSenseCalibrate();
}

bool CPhotonarchConsole::TrackpadDebugCommand(const CommandArgs& args,
                                              const DeviceThreads& device) {
  // Only the exact word switches it off.
  const bool enable = !args.Has(1) || args.words[1] != "off";
  // Any other word, including "Off", or no word at all turns debugging on.
  return ReceiverFirst(device)->SetTrackpadDebug(enable ? 1 : 0);
}

void CPhotonarchConsole::PrintBattery() {
  bool valid;
  bool charging;
  float level;
  {
    // The three fields are copied together under countersLock so that they agree with each other;
    // the printing happens after the lock is released.
    CScopedLock counters(&countersLock);
    valid = inputs.batteryValid;
    charging = inputs.batteryCharging;
    level = inputs.batteryLevel;
  }
  if (!valid) {
    std::printf("battery status not provided by device\n");
    return;
  }
  // The level is truncated, not rounded: 0.5 prints 50, and 0.999 prints 99.
  const int percent = static_cast<int>(level * 100.0f);
  if (charging) {
    std::printf("battery (charging): %d\n", percent);
  } else {
    std::printf("battery (not charging): %d\n", percent);
  }
}

bool CPhotonarchConsole::BatteryCommand(const CommandArgs&) {
  PrintBattery();
  return true;
}

bool CPhotonarchConsole::EventCommand(const CommandArgs&) {
  ToggleAndPrint(&eventDump, "event");
  return true;
}

bool CPhotonarchConsole::ButtonCommand(const CommandArgs&) {
  ToggleAndPrint(&buttonDump, "button");
  return true;
}

bool CPhotonarchConsole::EventMaskCommand(const CommandArgs& args) {
  // With no argument, the mask goes back to 255.
  auxEventMask = args.ULong(1, 255);
  return true;
}

bool CPhotonarchConsole::EventRateCommand(const CommandArgs& args) {
  if (!args.Has(1)) {
    std::printf("Usage: eventrate [event ID]\n");
    return true;
  }
  const int32_t id = static_cast<int32_t>(args.ULong(1, 0));
  std::printf("%.2f Hz\n", GetEventRate(&eventRates, id));
  return true;
}

}  // namespace corvan
