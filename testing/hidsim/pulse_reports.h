#pragma once

// Encoders of a wired tracked device's optical input reports: single pulses (0x21, 0x25), raw
// sample data (0x27) and the sync-on-beam event stream (0x28). The event-stream items are also
// the words of a wireless frame's channel event stream.

#include <cstdint>
#include <vector>

#include "testing/hidsim/sim_device.h"

namespace hidsim {

constexpr uint16_t kNoWidth = 0xFFFF;         // a pulse whose falling edge was not seen
constexpr uint8_t kFirstAuxSensorCode = 247;  // codes 247..254 carry aux events 7..0

// One photodiode pulse: sensor code, 32-bit device tick of its start, width in ticks.
struct Pulse {
  uint8_t sensor = 0;
  uint32_t tick = 0;
  uint16_t width = 0;
};

constexpr size_t kPulsesPerReport21 = 7;
constexpr size_t kPulsesPerReport25 = 9;

// Report 0x21: 58 bytes, seven 8-byte slots {sensor, 0, width16, tick32}. Report 0x25: 64
// bytes, nine 7-byte slots {sensor, width16, tick32}. Slots past the pulses given are empty:
// every byte 0xFF, so sensor 255 and width 0xFFFF. More pulses than slots is a test bug.
Bytes EncodePulseReport21(const std::vector<Pulse>& pulses);
Bytes EncodePulseReport25(const std::vector<Pulse>& pulses);

// One entry of raw sample data: the sensor's bit pattern and mask at a tick.
struct SampleEntry {
  uint8_t sensor = 0;   // 0..31
  uint8_t channel = 0;  // 0 or 1
  uint32_t tick = 0;
  uint32_t bits = 0;
  uint32_t mask = 0;
};

constexpr uint32_t kSampleDataMarker = 0x0DE40DAA;

// Report 0x27: 59 bytes, four 13-byte entries (sensor byte = sensor | channel << 7, 255 when
// empty), the demodulated-pulse count at 53 and the marker at 55 (left zero when `marker` is
// false).
Bytes EncodeSampleDataReport(const std::vector<SampleEntry>& entries, uint16_t demod_count,
                             bool marker = true);

// An item of the event stream. Ticks are full device ticks; the words keep their low 24 bits.
struct StreamItem {
  enum class Kind { kChannel, kAux, kConflict, kHit, kSync };
  Kind kind = Kind::kChannel;
  int channel = 0;  // kChannel, kConflict: 0..15
  int sensor = 0;   // kHit: 0..31
  int aux_id = 0;   // kAux: 0..15
  uint32_t tick = 0;
  bool half_tick = false;  // kHit
  bool o = false;          // kSync: bit 26
  bool g = false;          // kSync: bit 27

  static StreamItem Channel(int channel);
  static StreamItem Conflict(int channel);
  static StreamItem Aux(int id, uint32_t tick);
  static StreamItem Hit(int sensor, uint32_t tick, bool half_tick = false);
  static StreamItem Sync(uint32_t tick, bool o, bool g);
};

// 1 byte for a marker or conflict, 4 little-endian bytes for a word:
//   channel marker  channel << 4 | 1          conflict  channel << 4 | 5
//   aux word        id << 28 | tick24 << 4 | 3
//   hit word        sensor << 27 | tick24 << 3 | half << 2 | 2
//   sync word       g << 27 | o << 26 | tick24 << 2
Bytes EncodeStreamItem(const StreamItem& item);
Bytes EncodeStream(const std::vector<StreamItem>& items);

constexpr size_t kMaxStreamBytes = 62;  // a 64-byte report less the id and the length byte

// Report 0x28: {0x28, L, stream}. The stream must fit the report.
Bytes EncodeEventStreamReport(const Bytes& stream);
// Splits items over as many reports as needed, never inside an item. A report that continues
// a channel's items starts again with that channel's marker, since each report starts with
// no channel.
std::vector<Bytes> EncodeEventStreamReports(const std::vector<StreamItem>& items,
                                            size_t max_stream_bytes = kMaxStreamBytes);

}  // namespace hidsim
