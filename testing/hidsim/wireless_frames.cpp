/*
 * Builds the bytes of wireless frames: tagged (version 0) and sectioned (version 1) payloads, the
 * 29-byte slots that hold a payload, and the receiver reports 0x23, 0x24, 0x26 and 0x27 that carry
 * slots. Both payload forms start with bits 16..23 of the frame time, may carry a 13-byte IMU
 * block, and put optical hits in a hit section built by EncodeHitSection. A payload is wrapped by
 * EncodeFrameSlot before a report builder takes it. Every check that the format cannot hold
 * something throws std::invalid_argument through Refuse.
 */
#include "testing/hidsim/wireless_frames.h"

#include <algorithm>
#include <stdexcept>

#include "testing/hidsim/le_bytes.h"

namespace hidsim {
namespace {

// The receiver judges a hit's top byte from the frame time less this many ticks.
constexpr uint32_t kHitReferenceLagTicks = 0x744800;
// A front byte has 3 bits for the edge distance minus 1, so 8 is the largest distance it can hold.
constexpr int64_t kMaxEdgesApart = 8;

[[noreturn]] void Refuse(const std::string& what) {
  throw std::invalid_argument("hidsim: wireless frame: " + what);
}

uint8_t MsbByte(uint32_t time) { return static_cast<uint8_t>(time >> 24); }
uint8_t SequenceByte(uint32_t time) { return static_cast<uint8_t>(time >> 16); }

// Example: a gap of 150 writes 0x80 | 0x16 = 0x96, then 150 >> 7 = 0x01. A gap of 0 writes the
// single byte 0x80.
void AppendVarintGap(uint32_t gap, Bytes* bytes) {
  // The lowest-addressed byte holds the low bits and ends the varint for a reader walking down.
  bytes->push_back(static_cast<uint8_t>(0x80 | (gap & 0x7F)));
  for (gap >>= 7; gap != 0; gap >>= 7) bytes->push_back(static_cast<uint8_t>(gap & 0x7F));
}

void AppendImuBlock(uint32_t frame_time, const RawImuSample& imu, Bytes* payload) {
  // Only bits 8..15 of the tick are sent, so bits 16..31 must match the frame time; bits 0..7 are
  // dropped.
  if ((imu.tick >> 16) != (frame_time >> 16)) Refuse("IMU sample time outside the frame's");
  payload->push_back(static_cast<uint8_t>(imu.tick >> 8));
  for (int16_t value : imu.accel) AppendLe16(payload, static_cast<uint16_t>(value));
  for (int16_t value : imu.gyro) AppendLe16(payload, static_cast<uint16_t>(value));
}

// The tag byte and fields of controller inputs; `imu_follows` picks the tag that announces an
// IMU block after the fields.
Bytes InputFields(const WirelessInputs& inputs, bool imu_follows) {
  // Bit 3 announces the IMU block. The low bits flag buttons (1), joystick (2) and trigger (4),
  // but the fields are written in the order buttons, trigger, joystick.
  const uint8_t base = imu_follows ? 0xF8 : 0xF0;
  Bytes bytes;
  if (inputs.analog) {
    if (inputs.buttons || inputs.trigger || inputs.joystick) {
      Refuse("the analog block travels alone");
    }
    // The analog tag sets no field bits, and the 8 analog bytes follow it.
    bytes.push_back(base);
    bytes.insert(bytes.end(), inputs.analog->begin(), inputs.analog->end());
    return bytes;
  }
  bytes.push_back(static_cast<uint8_t>(base | (inputs.buttons ? 1 : 0) | (inputs.joystick ? 2 : 0) |
                                       (inputs.trigger ? 4 : 0)));
  if (inputs.buttons) bytes.push_back(*inputs.buttons);
  if (inputs.trigger) bytes.push_back(*inputs.trigger);
  if (inputs.joystick) {
    AppendLe16(&bytes, static_cast<uint16_t>((*inputs.joystick)[0]));
    AppendLe16(&bytes, static_cast<uint16_t>((*inputs.joystick)[1]));
  }
  return bytes;
}

Bytes HitSectionStartingBelowTags(const std::vector<WirelessHit>& hits) {
  Bytes section = EncodeHitSection(hits);
  // Front bytes are sensor << 3 | n, so a first hit on sensor 28 or above gives 0xE0 or more,
  // which a reader would take for a tag.
  if (!section.empty() && section[0] >= 0xE0) {
    Refuse("a hit section must not start with a tag byte (sensor 28 or above first)");
  }
  return section;
}

void CheckPayloadSize(const Bytes& payload) {
  if (payload.size() > kMaxFramePayload) Refuse("payload over 27 bytes");
}

}  // namespace

void CheckEventStream(const std::vector<StreamItem>& events) {
  bool channel_seen = false;
  for (const StreamItem& item : events) {
    if (item.kind == StreamItem::Kind::kChannel) {
      channel_seen = true;
    } else if (item.kind == StreamItem::Kind::kHit || item.kind == StreamItem::Kind::kSync) {
      if (!channel_seen) Refuse("an event word before any channel marker");
    } else {
      Refuse("a wireless event stream holds markers, hits and syncs only");
    }
  }
}

Bytes EncodeHitSection(const std::vector<WirelessHit>& hits) {
  if (hits.empty()) return {};
  struct Edge {
    int64_t time;  // relative to the first hit's start, so ticks may wrap
    size_t hit;
    bool falling;
  };
  std::vector<Edge> edges;
  const uint32_t origin = hits[0].start;
  for (size_t i = 0; i < hits.size(); ++i) {
    if (hits[i].sensor > 31) Refuse("hit sensors are 0 to 31");
    // Casting the unsigned difference to int32 makes a start just before hits[0], across a 2^32
    // wrap, negative instead of huge.
    const int64_t start = static_cast<int32_t>(hits[i].start - origin);
    edges.push_back({start + hits[i].width, i, true});
    edges.push_back({start, i, false});
  }
  // Newest first; at equal times falling edges first, so a zero-width hit's falling edge comes
  // before its own rising edge.
  std::sort(edges.begin(), edges.end(), [](const Edge& a, const Edge& b) {
    if (a.time != b.time) return a.time > b.time;
    if (a.falling != b.falling) return a.falling;
    // Ties between edges of equal time and kind fall back to hit index, which keeps the order
    // deterministic.
    return a.hit < b.hit;
  });
  Bytes section;
  for (size_t i = 0; i < edges.size(); ++i) {
    if (!edges[i].falling) continue;
    size_t partner = i + 1;
    while (edges[partner].hit != edges[i].hit) ++partner;
    // In the overlapping case the order is 1250 fall(2), 1100 fall(1), 1050 rise(2), 1000 rise(1).
    // Hit 2's partner is two positions on, giving the front byte 2 << 3 | 1 = 0x11.
    const int64_t apart = static_cast<int64_t>(partner - i);
    if (apart > kMaxEdgesApart) Refuse("a hit's edges are more than 8 edges apart");
    section.push_back(static_cast<uint8_t>(hits[edges[i].hit].sensor << 3 | (apart - 1)));
  }
  // Gaps are written from the oldest pair to the newest, so a reader walking down from the end
  // time meets them newest first. Example: 50, 50, then 150 as 0xB2 0xB2 0x96 0x01.
  for (size_t k = edges.size() - 1; k >= 1; --k) {
    AppendVarintGap(static_cast<uint32_t>(edges[k - 1].time - edges[k].time), &section);
  }
  // The newest edge's full tick is rebuilt from the origin, and only its low 24 bits are sent,
  // little-endian.
  const uint32_t newest = origin + static_cast<uint32_t>(edges[0].time);
  section.push_back(static_cast<uint8_t>(newest));
  section.push_back(static_cast<uint8_t>(newest >> 8));
  section.push_back(static_cast<uint8_t>(newest >> 16));
  return section;
}

void CheckHitTimes(uint32_t frame_time, const std::vector<WirelessHit>& hits) {
  // The reference is the frame time with bits 0..15 cleared, less the lag. Each start must lie
  // strictly within ±2^23 ticks of it, with the int32 cast handling wrap.
  const uint32_t reference = (frame_time & 0xFFFF0000u) - kHitReferenceLagTicks;
  for (const WirelessHit& hit : hits) {
    const int64_t off = static_cast<int32_t>(hit.start - reference);
    if (off <= -(int64_t{1} << 23) || off >= (int64_t{1} << 23)) {
      Refuse("a hit too far from its frame's time to be placed");
    }
  }
}

Bytes EncodeTaggedPayload(const TaggedFrame& frame) {
  Bytes payload{SequenceByte(frame.time)};
  // The status tag is 0xE0 with bits 1, 2 and 4 for battery, version and spare, whose fields
  // follow in that order. Version plus spare gives 0xE6.
  if (frame.battery || frame.version || frame.spare) {
    payload.push_back(static_cast<uint8_t>(0xE0 | (frame.battery ? 1 : 0) |
                                           (frame.version ? 2 : 0) | (frame.spare ? 4 : 0)));
    if (frame.battery) payload.push_back(*frame.battery);
    if (frame.version) payload.push_back(*frame.version);
    if (frame.spare) payload.push_back(*frame.spare);
  }
  if (!frame.inputs.empty()) {
    const Bytes fields = InputFields(frame.inputs, frame.imu.has_value());
    payload.insert(payload.end(), fields.begin(), fields.end());
  } else if (frame.imu) {
    // With no inputs, an IMU block gets its own tag 0xE8. With inputs, its flag is folded into the
    // input tag.
    payload.push_back(0xE8);
  }
  if (frame.imu) AppendImuBlock(frame.time, *frame.imu, &payload);
  CheckHitTimes(frame.time, frame.hits);
  const bool tagged = !frame.inputs.empty() || frame.imu;
  // Without an input or IMU tag, the hits follow the sequence or status bytes directly, so their
  // first byte must not read as a tag.
  const Bytes hits =
      tagged ? EncodeHitSection(frame.hits) : HitSectionStartingBelowTags(frame.hits);
  payload.insert(payload.end(), hits.begin(), hits.end());
  // The size is checked once the whole payload is built, so exactly 27 bytes passes.
  CheckPayloadSize(payload);
  return payload;
}

Bytes EncodeSectionedPayload(const SectionedFrame& frame) {
  Bytes status;
  if (frame.demod_count || frame.battery || frame.announce_optical_mode ||
      frame.announce_input_mode) {
    // The flags are 0x80 battery, 0x40 demod, 0x20 optical mode and 0x10 input mode, but the
    // fields are written demod, battery, optical, input.
    status.push_back(static_cast<uint8_t>(
        (frame.demod_count ? 0x40 : 0) | (frame.battery ? 0x80 : 0) |
        (frame.announce_optical_mode ? 0x20 : 0) | (frame.announce_input_mode ? 0x10 : 0)));
    if (frame.demod_count) status.push_back(*frame.demod_count);
    if (frame.battery) status.push_back(*frame.battery);
    if (frame.announce_optical_mode) status.push_back(*frame.announce_optical_mode);
    if (frame.announce_input_mode) status.push_back(*frame.announce_input_mode);
  }
  Bytes input;
  if (frame.input_mode == 1) {
    input = frame.raw_input;
  } else if (!frame.inputs.empty()) {
    // The input section never carries an IMU flag, because the IMU is flagged in the frame flags.
    input = InputFields(frame.inputs, /*imu_follows=*/false);
  }
  Bytes optical;
  if (frame.optical_mode == 1) {
    CheckEventStream(frame.events);
    optical = EncodeStream(frame.events);
  } else {
    CheckHitTimes(frame.time, frame.hits);
    optical = HitSectionStartingBelowTags(frame.hits);
  }

  const std::vector<const Bytes*> present = [&] {
    std::vector<const Bytes*> sections;
    // Non-empty sections are kept in the fixed order status, input, optical.
    for (const Bytes* section : {&status, &input, &optical}) {
      if (!section->empty()) sections.push_back(section);
    }
    return sections;
  }();
  if (present.size() == 3) Refuse("at most two sections per frame");
  uint8_t flags = static_cast<uint8_t>((frame.imu ? 0x80 : 0) | (status.empty() ? 0 : 0x40) |
                                       (input.empty() ? 0 : 0x20) | (optical.empty() ? 0 : 0x10));
  // With two sections, the low 4 bits hold the first section's length minus 1; a lone section runs
  // to the end. Example: IMU plus a 4-byte status plus optical gives 0x80|0x40|0x10|3 = 0xD3.
  if (present.size() == 2) {
    const size_t first = present[0]->size();
    if (first > 16) Refuse("the first of two sections is at most 16 bytes");
    flags |= static_cast<uint8_t>(first - 1);
  }
  Bytes payload{SequenceByte(frame.time), flags};
  // The IMU block goes right after the flags, before any section.
  if (frame.imu) AppendImuBlock(frame.time, *frame.imu, &payload);
  for (const Bytes* section : present)
    payload.insert(payload.end(), section->begin(), section->end());
  CheckPayloadSize(payload);
  return payload;
}

Bytes EncodeHandshakePayload(uint32_t time, uint8_t version) {
  return {SequenceByte(time), 0xE2, version};
}

Bytes EncodeFrameSlot(uint32_t time, const Bytes& payload) {
  CheckPayloadSize(payload);
  // The slot is the MSB byte, the length, the payload, then zeros up to 29 bytes.
  Bytes slot(kFrameSlotBytes, 0);
  slot[0] = MsbByte(time);
  slot[1] = static_cast<uint8_t>(payload.size());
  std::copy(payload.begin(), payload.end(), slot.begin() + 2);
  return slot;
}

Bytes EncodeFrameReport23(const Bytes& slot) {
  if (slot.size() != kFrameSlotBytes) Refuse("a slot is 29 bytes");
  Bytes report(1 + kFrameSlotBytes);
  report[0] = 0x23;
  std::copy(slot.begin(), slot.end(), report.begin() + 1);
  return report;
}

Bytes EncodeFrameReport24(const Bytes& first, const Bytes& second) {
  if (first.size() != kFrameSlotBytes || second.size() != kFrameSlotBytes) {
    Refuse("a slot is 29 bytes");
  }
  Bytes report(1 + 2 * kFrameSlotBytes);
  report[0] = 0x24;
  // The inner copy returns the end of the first slot, so the second slot starts at index 30 and
  // the report is 59 bytes.
  std::copy(second.begin(), second.end(),
            std::copy(first.begin(), first.end(), report.begin() + 1));
  return report;
}

Bytes EncodeDisconnectReport26() { return {0x26, 1}; }

Bytes EncodeFrameReport27(const Bytes& slot, uint16_t milliseconds, uint32_t a, uint32_t b,
                          uint32_t c) {
  // An empty slot is accepted; it leaves bytes 1..29 zero and the valid flag at index 30 set to 0.
  if (!slot.empty() && slot.size() != kFrameSlotBytes) Refuse("a slot is 29 bytes");
  Bytes report(45, 0);
  report[0] = 0x27;
  std::copy(slot.begin(), slot.end(), report.begin() + 1);
  report[30] = slot.empty() ? 0 : 1;
  // The milliseconds go at 31 as LE16, then the words A, B and C at 33, 37 and 41 as LE32, filling
  // 45 bytes.
  PutLe16(&report, 31, milliseconds);
  PutLe32(&report, 33, a);
  PutLe32(&report, 37, b);
  PutLe32(&report, 41, c);
  return report;
}

}  // namespace hidsim
