/*
 * Decodes the optical HID reports of one device connection, choosing a decoder by the first byte
 * of each report. Every raw tick field goes through clock->Extend (second argument 28 or 24) and
 * is then scaled by kSecondsPerTick. Each decoder reads the listener slot once per report
 * (DeliverOpticalSample once per pulse) and skips a call whenever the slot is empty. The only
 * state kept between reports is the suspect-width hold-off, which OnOpen resets.
 */
#include "corvanlib/devices/optical_thread.h"

#include <algorithm>
#include <cmath>

#include "corvanlib/devices/device_clock.h"
#include "corvanlib/devices/device_registry.h"
#include "corvanlib/devices/report_error_codes.h"
#include "corvanlib/platform/byte_order.h"
#include "corvanlib/records/device_ticks.h"

namespace corvan {
namespace {

// Report IDs matched against report[0] in OnReport; any other ID goes to CountUnknownReport.
constexpr uint8_t kPulseReport = 0x21;
constexpr uint8_t kShortPulseReport = 0x25;
constexpr uint8_t kSampleDataReport = 0x27;
constexpr uint8_t kEventStreamReport = 0x28;

// Pulses sit back to back after the ID byte, so a full 0x21 report needs 1 + 7 × 8 = 57 bytes and
// a full 0x25 report needs 1 + 9 × 7 = 64; a shorter report yields only the whole pulses that fit.
constexpr int kPulseCount = 7;  // report 0x21: 8-byte pulses from byte 1
constexpr int kPulseSize = 8;
constexpr int kShortPulseCount = 9;  // report 0x25: 7-byte pulses from byte 1
constexpr int kShortPulseSize = 7;
// Entries fill bytes 1 to 52 (4 × 13), the pulse count is read at byte 53 and the marker at bytes
// 55 to 58, so 55 + 4 = 59 bytes are needed before the trailer is trusted.
constexpr int kSampleEntryCount = 4;  // report 0x27: 13-byte entries from byte 1
constexpr int kSampleEntrySize = 13;
constexpr int32_t kSampleDataTrailerLength = 59;  // ... the pulse count and the marker
constexpr uint32_t kSampleDataMarker = 0x0DE40DAA;

constexpr uint8_t kEmptySlot = 255;
constexpr uint16_t kNoWidth = 0xFFFF;
// Codes 247 to 254 become aux index 254 - code, so 247 gives 7 and 254 gives 0.
constexpr int kFirstAuxCode = 247;
constexpr int kLastAuxCode = 254;

// Pulses 23,000 to 25,000 ticks wide (exclusive) are reported, at most once per 1/960 s.
constexpr double kSuspectWidthMinTicks = 23000.0;
constexpr double kSuspectWidthMaxTicks = 25000.0;
constexpr double kSuspectWidthHoldOffSeconds = 0.0010416666666666667;

}  // namespace

CPhotonarchOpticalThread::CPhotonarchOpticalThread(DeviceClock* clock, const char* serial,
                                                   int32_t interface_number, uint32_t vendor_id,
                                                   uint32_t product_id)
    : CPhotonarchThreadBase(clock, serial, interface_number, vendor_id, product_id) {}

CPhotonarchOpticalThread::~CPhotonarchOpticalThread() { Unregister(); }

// With the hold-off cleared, the first suspect pulse after a reopen is always reported.
void CPhotonarchOpticalThread::OnOpen() {
  errorHoldOffEnd_ = 0.0;
  DeviceRegistry_IncrementGeneration();
}

void CPhotonarchOpticalThread::OnClose() {
  DeviceRegistry_IncrementGeneration();
  if (ICallback* listener = callback.Get()) listener->OnError(kErrorDeviceClosed, 0, 0.0);
}

void CPhotonarchOpticalThread::OnReport(const uint8_t* report, int32_t length, double, bool) {
  if (length < 1) return;
  switch (report[0]) {
    case kPulseReport: DecodePulses(report, length, false); break;
    case kShortPulseReport: DecodePulses(report, length, true); break;
    case kSampleDataReport:
      // With a valid trailer, entries are decoded without per-entry counting, and one
      // OnDemodPulses carries the trailer's count at the first entry's time, sent only if that
      // entry is not empty. Without a trailer, each entry may count as one pulse instead.
      if (length >= kSampleDataTrailerLength && ReadU32(report + 55) == kSampleDataMarker) {
        DecodeSampleData(report, length, false);
        ICallback* listener = callback.Get();
        if (listener != nullptr && report[1] != kEmptySlot) {
          const int64_t tick = clock->Extend(ReadU32(report + 2), 28);
          listener->OnDemodPulses(static_cast<double>(tick) * kSecondsPerTick,
                                  ReadU16(report + 53));
        }
      } else {
        DecodeSampleData(report, length, true);
      }
      break;
    case kEventStreamReport: DecodeEventStream(report, length); break;
    default: CountUnknownReport(report, length); break;
  }
}

void CPhotonarchOpticalThread::DecodePulses(const uint8_t* report, int32_t length, bool is_0x25) {
  const int count = is_0x25 ? kShortPulseCount : kPulseCount;
  const int size = is_0x25 ? kShortPulseSize : kPulseSize;
  // Where the fields sit in a pulse.
  const int width_at = is_0x25 ? 1 : 2;
  const int tick_at = is_0x25 ? 3 : 4;
  // The bound keeps pulse k wholly inside the report; for 0x21, k = 6 needs 1 + 7 × 8 = 57 ≤
  // length.
  for (int k = 0; k < count && 1 + (k + 1) * size <= length; ++k) {
    const uint8_t* pulse = report + 1 + k * size;
    const uint8_t code = pulse[0];
    const uint16_t width = ReadU16(pulse + width_at);
    // Report 0x25 marks empty slots by the width; code 255 is no sensor either.
    if (code == kEmptySlot || (is_0x25 && width == kNoWidth)) continue;
    const int64_t tick = clock->Extend(ReadU32(pulse + tick_at), 28);
    // Only 0x21 can reach here with width 0xFFFF; the -1 makes DeliverOpticalSample report an
    // error instead of a sample.
    const double width_seconds = width == kNoWidth ? -1.0 : width * kSecondsPerTick;
    DeliverOpticalSample(code, static_cast<double>(tick) * kSecondsPerTick, width_seconds);
  }
}

void CPhotonarchOpticalThread::DeliverOpticalSample(int code, double time, double width) {
  ICallback* listener = callback.Get();
  // The error carries no time, and the pulse is dropped.
  if (width < 0.0) {
    if (listener != nullptr) listener->OnError(kErrorPulseWithoutWidth, 0, 0.0);
    return;
  }
  if (code >= kFirstAuxCode) {
    if (auto* aux = auxEventCallback.Get()) aux->OnAuxEvent(kLastAuxCode - code, time);
    return;
  }
  // Compared in whole ticks: 23,000 ticks times the tick period rounds above 23,000 / 48 MHz.
  const double width_ticks = std::round(width * kTicksPerSecond);
  // A zero end counts as no hold-off. Otherwise the time must pass the end strictly: a report at
  // 1.0 s sets the end to about 1.00104 s, and a suspect pulse at 1.0005 s is not reported.
  if (width_ticks > kSuspectWidthMinTicks && width_ticks < kSuspectWidthMaxTicks &&
      (errorHoldOffEnd_ == 0.0 || errorHoldOffEnd_ < time)) {
    if (listener != nullptr) listener->OnError(kErrorSuspectPulseWidth, 0, time);
    errorHoldOffEnd_ = time + kSuspectWidthHoldOffSeconds;
  }
  // A suspect pulse is still delivered; & 0x1F keeps the low five bits, so code 0x83 gives sensor
  // 3.
  if (listener != nullptr) listener->OnOpticalSample(code & 0x1F, time, width);
}

void CPhotonarchOpticalThread::DecodeSampleData(const uint8_t* report, int32_t length,
                                                bool count_pulses) {
  ICallback* listener = callback.Get();
  for (int k = 0; k < kSampleEntryCount && 1 + (k + 1) * kSampleEntrySize <= length; ++k) {
    const uint8_t* entry = report + 1 + k * kSampleEntrySize;
    if (entry[0] == kEmptySlot) continue;
    // Extend runs before the listener check, so it is called for every non-empty entry even when
    // no listener is set.
    const int64_t tick = clock->Extend(ReadU32(entry + 1), 28);
    if (listener == nullptr) continue;
    const double time = static_cast<double>(tick) * kSecondsPerTick;
    const int sensor = entry[0] & 0x1F;
    const int channel_bit = entry[0] >> 7;
    const uint32_t bits = ReadU32(entry + 5);
    const uint32_t mask = ReadU32(entry + 9);
    listener->OnSampleData(sensor, channel_bit, time, bits, mask);
    // Without a trailer, each channel-0 entry that has a bit set in both bits and mask counts as
    // one pulse.
    if (count_pulses && channel_bit == 0 && (bits & mask) != 0) listener->OnDemodPulses(time, 1);
  }
}

void CPhotonarchOpticalThread::DecodeEventStream(const uint8_t* report, int32_t length) {
  if (length < 2) return;
  // The stream never runs past the report, whatever its length byte says.
  const int32_t end = std::min<int32_t>(2 + report[1], length);
  ICallback* listener = callback.Get();
  int channel = -1;
  int32_t at = 2;
  while (at < end) {
    const uint8_t first = report[at];
    // An odd first byte is a one-byte control (low nibble 1 sets the channel from the high nibble,
    // 5 reports a conflict, other values are skipped) or, with low nibble 3, a 4-byte aux word.
    if (first & 1) {
      switch (first & 0x0F) {
        case 1: channel = first >> 4; break;
        case 3: {
          if (at + 4 > end) return;
          const uint32_t word = ReadU32(report + at);
          if (auto* aux = auxEventCallback.Get()) {
            const int64_t tick = clock->Extend((word >> 4) & 0xFFFFFF, 24);
            aux->OnAuxEvent(static_cast<int>(word >> 28),
                            static_cast<double>(tick) * kSecondsPerTick);
          }
          at += 4;
          continue;
        }
        case 5:
          if (listener != nullptr) listener->OnError(kErrorChannelConflict, first >> 4, 0.0);
          break;
        default: break;
      }
      ++at;
      continue;
    }
    // A data word that is cut short, or one seen before any channel byte, ends decoding of the
    // whole report.
    if (at + 4 > end || channel == -1) return;
    const uint32_t word = ReadU32(report + at);
    at += 4;
    // Bit 1 selects a hit: tick from bits 3 to 26, a half tick added when bit 2 is set, sensor
    // from bits 27 up. Otherwise it is a sync word: tick from bits 2 to 25, with flags at bits 26
    // and 27.
    if (word & 2) {
      const int64_t tick = clock->Extend((word >> 3) & 0xFFFFFF, 24);
      double time = static_cast<double>(tick) * kSecondsPerTick;
      if (word & 4) time += kSecondsPerHalfTick;
      if (listener != nullptr) listener->OnChannelHit(channel, static_cast<int>(word >> 27), time);
    } else {
      const int64_t tick = clock->Extend((word >> 2) & 0xFFFFFF, 24);
      if (listener != nullptr) {
        listener->OnChannelSync(channel, static_cast<int>(word >> 26 & 1),
                                static_cast<int>(word >> 27 & 1),
                                static_cast<double>(tick) * kSecondsPerTick);
      }
    }
  }
}

}  // namespace corvan
