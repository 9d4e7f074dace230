#include "corvanlib/devices/vrc_decode_tagged.h"

#include <array>

#include "corvanlib/platform/byte_order.h"

namespace corvan {
namespace {

constexpr uint8_t kStatusTagMask = 0xF8;
constexpr uint8_t kStatusTag = 0xE0;
constexpr uint8_t kFirstImuTag = 0xE8;
constexpr uint8_t kFirstInputTag = 0xF0;
constexpr uint8_t kFirstInputAndImuTag = 0xF8;

// Input field bits of an input tag; a tag with no low bits stands for the analog block.
constexpr int kButtonsField = 1 << 0;
constexpr int kJoystickField = 1 << 1;
constexpr int kTriggerField = 1 << 2;
constexpr int kAnalogField = 1 << 4;

// A hit section of n bytes holds its newest edge in the last 3 and at least one hit byte and
// one gap byte before them.
constexpr int kEdgeTimeSize = 3;
constexpr int kMinHitSectionSize = 5;
constexpr uint32_t kMaxHitWidth = 0xFFFF;

// How far the frame's own time runs ahead of the hits it carries: hits are placed nearest to
// the frame time less this.
constexpr uint32_t kHitLagTicks = 0x744800;

uint32_t CircularDistance(uint32_t a, uint32_t b) {
  const uint32_t d = a - b;
  return d > 0x80000000u ? 0u - d : d;
}

// Gives a 24-bit hit time the top byte that puts it nearest to the frame's time.
uint32_t RebaseHitTime(uint8_t msb, uint8_t sequence, uint32_t time) {
  const uint32_t low = time & 0xFFFFFF;
  const uint32_t top = uint32_t{msb} << 24;
  const uint32_t reference = top + (uint32_t{sequence} << 16) - kHitLagTicks;
  const uint32_t previous = top - (1u << 24) + low;
  const uint32_t current = top + low;
  const uint32_t next = top + (1u << 24) + low;
  const uint32_t d_previous = CircularDistance(reference, previous);
  const uint32_t d_current = CircularDistance(reference, current);
  const uint32_t d_next = CircularDistance(reference, next);
  if (d_previous < d_current) return d_previous < d_next ? previous : next;
  return d_current < d_next ? current : next;
}

}  // namespace

bool CVrcDecodeTagged::Decode(uint8_t msb, const uint8_t* payload, int length) {
  Reset();
  if (length < 0 || length > kMaxWirelessPayload) return false;
  // A sequence byte alone carries nothing.
  if (length <= 1) return true;
  const uint8_t sequence = payload[0];
  int pos = 1;
  auto take = [&](int count) -> const uint8_t* {
    if (length - pos < count) return nullptr;
    const uint8_t* field = payload + pos;
    pos += count;
    return field;
  };

  if ((payload[pos] & kStatusTagMask) == kStatusTag) {
    const uint8_t status = *take(1);
    if (status & 1) {
      const uint8_t* byte = take(1);
      if (byte == nullptr) return false;
      hasBattery = true;
      battery = *byte;
    }
    if (status & 2) {
      const uint8_t* byte = take(1);
      if (byte == nullptr) return false;
      hasVersion = true;
      version = *byte;
    }
    if ((status & 4) && take(1) == nullptr) return false;
  }
  if (pos == length) return true;

  const uint8_t tag = payload[pos];
  if ((tag & kStatusTagMask) == kStatusTag) return false;  // a second status tag
  const bool has_inputs = tag >= kFirstInputTag;
  const bool has_imu = tag >= kFirstInputAndImuTag || (tag >= kFirstImuTag && !has_inputs);
  if (tag >= kFirstImuTag) ++pos;  // lower bytes already belong to the hit section

  if (has_inputs) {
    const int fields = (tag & 7) == 0 ? kAnalogField : tag & 7;
    if (fields & kButtonsField) {
      const uint8_t* byte = take(1);
      if (byte == nullptr) return false;
      hasButtons = true;
      buttons = *byte;
    }
    if (fields & kTriggerField) {
      const uint8_t* byte = take(1);
      if (byte == nullptr) return false;
      hasTrigger = true;
      trigger = *byte;
    }
    if (fields & kJoystickField) {
      const uint8_t* bytes = take(4);
      if (bytes == nullptr) return false;
      hasJoystick = true;
      joystick[0] = ReadI16(bytes);
      joystick[1] = ReadI16(bytes + 2);
    }
    if (fields & kAnalogField) {
      const uint8_t* bytes = take(8);
      if (bytes == nullptr) return false;
      hasAnalog = true;
      for (int i = 0; i < 8; ++i) analog[i] = bytes[i];
    }
  }
  if (has_imu) {
    const uint8_t* block = take(kImuBlockSize);
    if (block == nullptr) return false;
    ReadImuBlock(msb, sequence, block);
  }

  if (!DecodeHits(payload + pos, length - pos)) return false;
  for (WirelessHit& hit : hits) hit.start = RebaseHitTime(msb, sequence, hit.start);
  return true;
}

bool CVrcDecodeTagged::DecodeHits(const uint8_t* data, int length) {
  hits.clear();
  if (length == 0) return true;
  if (length < kMinHitSectionSize || length > kMaxWirelessPayload) return false;

  struct Edge {
    uint32_t time;
    bool used;
  };
  // Every edge after the newest costs at least one byte.
  std::array<Edge, kMaxWirelessPayload> edges;
  int edge_count = 0;
  const int base = length - kEdgeTimeSize;
  edges[edge_count++] = {
      uint32_t{data[base]} | uint32_t{data[base + 1]} << 8 | uint32_t{data[base + 2]} << 16, false};
  int back = base - 1;  // next byte of the gaps, read towards the front
  int front = 0;        // next hit byte

  // Reads the gap to the next older edge: 7 bits a byte, most significant first, ending with
  // the byte that has bit 7 set. It may not reach the first byte, which is always a hit.
  auto read_edge = [&]() -> bool {
    uint32_t gap = 0;
    for (;;) {
      if (back <= 0 || edge_count == static_cast<int>(edges.size())) return false;
      const uint8_t byte = data[back--];
      gap = gap << 7 | (byte & 0x7Fu);
      if (byte & 0x80) break;
    }
    edges[edge_count] = {edges[edge_count - 1].time - gap, false};
    ++edge_count;
    return true;
  };
  auto first_unused = [&]() {
    for (int i = 0; i < edge_count; ++i) {
      if (!edges[i].used) return i;
    }
    return -1;
  };

  while (front <= back || first_unused() >= 0) {
    // An edge left without a hit byte to pair it: the bytes are used up.
    if (front > back) return false;
    const uint8_t hit_byte = data[front++];
    int taken = first_unused();
    if (taken < 0) {
      if (!read_edge()) return false;
      taken = edge_count - 1;
    }
    const int partner = taken + (hit_byte & 7) + 1;
    while (edge_count <= partner) {
      if (!read_edge()) return false;
    }
    if (edges[partner].used) return false;
    edges[taken].used = true;
    edges[partner].used = true;
    const uint32_t width = edges[taken].time - edges[partner].time;
    if (width > kMaxHitWidth) return false;
    hits.push_front(
        {uint32_t{hit_byte} >> 3, edges[partner].time & 0xFFFFFF, static_cast<uint16_t>(width)});
  }
  // Hit bytes, gap bytes and the edge time fill the section exactly.
  return front == back + 1;
}

}  // namespace corvan
