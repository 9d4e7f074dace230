/*
 * Builds the byte images of the optical input reports. The fixed-layout reports start from a
 * buffer filled with their empty pattern and overwrite one slot per entry. Each stream item
 * becomes either a 1-byte marker or a 4-byte little-endian word, and items are concatenated in
 * order. EncodeEventStreamReports packs items greedily into 0x28 reports and reopens the current
 * channel in each new report. Out-of-range input throws std::invalid_argument, and a write past a
 * buffer throws std::out_of_range from PutU8.
 */
#include "testing/hidsim/pulse_reports.h"

#include <algorithm>
#include <stdexcept>

#include "testing/hidsim/le_bytes.h"

namespace hidsim {
namespace {

// Masks a device tick down to the 24 bits a stream word holds.
constexpr uint32_t kTick24 = 0xFFFFFF;

void CheckCount(size_t count, size_t limit, const char* report) {
  if (count > limit) {
    throw std::invalid_argument(std::string("hidsim: too many entries for report ") + report);
  }
}

void CheckRange(int value, int limit, const char* what) {
  if (value < 0 || value > limit) {
    throw std::invalid_argument(std::string("hidsim: stream item ") + what + " out of range");
  }
}

}  // namespace

Bytes EncodePulseReport21(const std::vector<Pulse>& pulses) {
  CheckCount(pulses.size(), kPulsesPerReport21, "0x21");
  // 1 id byte plus 7 slots of 8 bytes ends at offset 56. The trailing byte 57 is zeroed rather
  // than left at 0xFF.
  Bytes report(58, 0xFF);
  report[0] = 0x21;
  report[57] = 0;
  for (size_t k = 0; k < pulses.size(); ++k) {
    // Slot k starts at 1 + 8k; for example, slot 6 spans bytes 49 to 56.
    const size_t base = 1 + 8 * k;
    PutU8(&report, base, pulses[k].sensor);
    PutU8(&report, base + 1, 0);
    PutLe16(&report, base + 2, pulses[k].width);
    PutLe32(&report, base + 4, pulses[k].tick);
  }
  return report;
}

Bytes EncodePulseReport25(const std::vector<Pulse>& pulses) {
  CheckCount(pulses.size(), kPulsesPerReport25, "0x25");
  // 1 + 9 × 7 is exactly 64, so no byte trails the slots.
  Bytes report(64, 0xFF);
  report[0] = 0x25;
  for (size_t k = 0; k < pulses.size(); ++k) {
    const size_t base = 1 + 7 * k;
    PutU8(&report, base, pulses[k].sensor);
    PutLe16(&report, base + 1, pulses[k].width);
    PutLe32(&report, base + 3, pulses[k].tick);
  }
  return report;
}

Bytes EncodeSampleDataReport(const std::vector<SampleEntry>& entries, uint16_t demod_count,
                             bool marker) {
  CheckCount(entries.size(), 4, "0x27");
  // Four 13-byte entries fill bytes 1 to 52. The count goes at 53 and 54, and the marker at 55 to
  // 58.
  Bytes report(59, 0);
  report[0] = 0x27;
  for (size_t k = 0; k < 4; ++k) {
    const size_t base = 1 + 13 * k;
    if (k >= entries.size()) {
      // An empty entry sets only its sensor byte to 0xFF and keeps the rest zero.
      PutU8(&report, base, 0xFF);
      continue;
    }
    const SampleEntry& entry = entries[k];
    if (entry.sensor > 31 || entry.channel > 1) {
      throw std::invalid_argument("hidsim: sample entry sensor or channel out of range");
    }
    // Example: sensor 5 on channel 1 gives 0x85.
    PutU8(&report, base, entry.sensor | entry.channel << 7);
    PutLe32(&report, base + 1, entry.tick);
    PutLe32(&report, base + 5, entry.bits);
    PutLe32(&report, base + 9, entry.mask);
  }
  PutLe16(&report, 53, demod_count);
  if (marker) PutLe32(&report, 55, kSampleDataMarker);
  return report;
}

StreamItem StreamItem::Channel(int channel) {
  StreamItem item;
  item.kind = Kind::kChannel;
  item.channel = channel;
  return item;
}

StreamItem StreamItem::Conflict(int channel) {
  StreamItem item;
  item.kind = Kind::kConflict;
  item.channel = channel;
  return item;
}

StreamItem StreamItem::Aux(int id, uint32_t tick) {
  StreamItem item;
  item.kind = Kind::kAux;
  item.aux_id = id;
  item.tick = tick;
  return item;
}

StreamItem StreamItem::Hit(int sensor, uint32_t tick, bool half_tick) {
  StreamItem item;
  item.kind = Kind::kHit;
  item.sensor = sensor;
  item.tick = tick;
  item.half_tick = half_tick;
  return item;
}

StreamItem StreamItem::Sync(uint32_t tick, bool o, bool g) {
  StreamItem item;
  item.kind = Kind::kSync;
  item.tick = tick;
  item.o = o;
  item.g = g;
  return item;
}

Bytes EncodeStreamItem(const StreamItem& item) {
  uint32_t word = 0;
  switch (item.kind) {
    case StreamItem::Kind::kChannel:
      CheckRange(item.channel, 15, "channel");
      // Markers return at once. Example: channel 2 gives 0x21.
      return {static_cast<uint8_t>(item.channel << 4 | 1)};
    case StreamItem::Kind::kConflict:
      CheckRange(item.channel, 15, "channel");
      return {static_cast<uint8_t>(item.channel << 4 | 5)};
    case StreamItem::Kind::kAux:
      CheckRange(item.aux_id, 15, "aux id");
      // The id sits in bits 28 to 31, tick24 in bits 4 to 27, and the low bits are 11.
      word = static_cast<uint32_t>(item.aux_id) << 28 | (item.tick & kTick24) << 4 | 3;
      break;
    case StreamItem::Kind::kHit:
      CheckRange(item.sensor, 31, "sensor");
      // The sensor sits in bits 27 to 31, tick24 in bits 3 to 26, half_tick in bit 2, and the low
      // bits are 10.
      word = static_cast<uint32_t>(item.sensor) << 27 | (item.tick & kTick24) << 3 |
             (item.half_tick ? 1u : 0u) << 2 | 2;
      break;
    case StreamItem::Kind::kSync:
      // tick24 << 2 tops out at bit 25, so o at 26 and g at 27 never overlap it. The low two bits
      // are 00.
      word = (item.g ? 1u : 0u) << 27 | (item.o ? 1u : 0u) << 26 | (item.tick & kTick24) << 2;
      break;
  }
  Bytes bytes;
  AppendLe32(&bytes, word);
  return bytes;
}

Bytes EncodeStream(const std::vector<StreamItem>& items) {
  Bytes stream;
  for (const StreamItem& item : items) {
    const Bytes bytes = EncodeStreamItem(item);
    stream.insert(stream.end(), bytes.begin(), bytes.end());
  }
  return stream;
}

Bytes EncodeEventStreamReport(const Bytes& stream) {
  if (stream.size() > kMaxStreamBytes) {
    throw std::invalid_argument("hidsim: event stream does not fit one report");
  }
  // The length byte fits, since the stream has already been checked to be at most 62 bytes.
  Bytes report(2 + stream.size());
  report[0] = 0x28;
  report[1] = static_cast<uint8_t>(stream.size());
  std::copy(stream.begin(), stream.end(), report.begin() + 2);
  return report;
}

std::vector<Bytes> EncodeEventStreamReports(const std::vector<StreamItem>& items,
                                            size_t max_stream_bytes) {
  // 5 bytes is the room for a repeated 1-byte channel marker plus one 4-byte word, so every new
  // report can take at least one item.
  if (max_stream_bytes < 5 || max_stream_bytes > kMaxStreamBytes) {
    throw std::invalid_argument("hidsim: event stream reports need 5 to 62 stream bytes");
  }
  std::vector<Bytes> reports;
  Bytes stream;
  int channel = -1;
  for (const StreamItem& item : items) {
    const Bytes bytes = EncodeStreamItem(item);
    // An item that does not fit closes the current report. The stream is never empty here, because
    // a 4-byte item always fits the at least 5 bytes allowed.
    if (stream.size() + bytes.size() > max_stream_bytes) {
      reports.push_back(EncodeEventStreamReport(stream));
      stream.clear();
      // No marker is repeated when the item that opens the new report is itself a channel marker.
      if (channel >= 0 && item.kind != StreamItem::Kind::kChannel) {
        stream = EncodeStreamItem(StreamItem::Channel(channel));
      }
    }
    stream.insert(stream.end(), bytes.begin(), bytes.end());
    // The channel is tracked after the item is added, so a marker that opens a report also sets
    // the channel to repeat later.
    if (item.kind == StreamItem::Kind::kChannel) channel = item.channel;
  }
  // An empty item list yields no reports at all.
  if (!stream.empty()) reports.push_back(EncodeEventStreamReport(stream));
  return reports;
}

}  // namespace hidsim
