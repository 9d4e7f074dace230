#pragma once

// Test helpers for wireless frames: hand-built payload pieces and a one-line summary of what a
// decoder took from a frame.

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

#include "corvanlib/devices/wireless_decoder.h"

namespace corvan {

using FrameBytes = std::vector<uint8_t>;

inline FrameBytes JoinBytes(std::initializer_list<FrameBytes> parts) {
  FrameBytes all;
  for (const FrameBytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

inline void AppendLe(FrameBytes* bytes, uint32_t value, int size) {
  for (int i = 0; i < size; ++i) bytes->push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// The 13-byte IMU block: bits 8..15 of the sample time, then six little-endian int16 values.
inline FrameBytes ImuBlock(uint8_t time_byte, const int16_t (&raw)[6]) {
  FrameBytes block = {time_byte};
  for (int16_t value : raw) AppendLe(&block, static_cast<uint16_t>(value), 2);
  return block;
}

// A hit section of one hit: the hit byte (sensor, pair distance 1), the one-byte gap, and the
// newest edge `end` (the hit's end), 24-bit little-endian.
inline FrameBytes OneHitSection(uint8_t sensor, uint8_t gap, uint32_t end) {
  FrameBytes section = {static_cast<uint8_t>(sensor << 3), static_cast<uint8_t>(0x80 | gap)};
  AppendLe(&section, end, 3);
  return section;
}

// What a decoder holds after a frame: the fields present, in a fixed order, then the lists.
inline std::string DecodedSummary(const CWirelessDecoder& d) {
  std::string text;
  char part[128];
  auto add = [&](const char* format, auto... values) {
    std::snprintf(part, sizeof(part), format, values...);
    text += part;
  };
  if (d.hasImu) {
    add("imu %08x %d,%d,%d,%d,%d,%d; ", d.imuTick, d.imuRaw[0], d.imuRaw[1], d.imuRaw[2],
        d.imuRaw[3], d.imuRaw[4], d.imuRaw[5]);
  }
  if (d.hasButtons) add("buttons %u; ", d.buttons);
  if (d.hasTrigger) add("trigger %u; ", d.trigger);
  if (d.hasJoystick) add("joystick %d,%d; ", d.joystick[0], d.joystick[1]);
  if (d.hasAnalog) {
    text += "analog";
    for (uint8_t a : d.analog) add(" %u", a);
    text += "; ";
  }
  if (d.hasRawInput) {
    text += "raw";
    for (uint8_t b : d.rawInput) add(" %u", b);
    text += "; ";
  }
  if (d.hasBattery) add("battery %u; ", d.battery);
  if (d.hasVersion) add("version %u; ", d.version);
  if (d.hasDemod) add("demod %u; ", d.demodCount);
  for (const WirelessHit& hit : d.hits) add("hit %u %08x %u; ", hit.sensor, hit.start, hit.width);
  for (const WirelessOpticalEvent& e : d.channelEvents) {
    if (e.kind == WirelessOpticalEvent::kSync) {
      add("sync ch%d %06x a%d b%d; ", e.channel, e.time, e.syncBitA, e.syncBitB);
    } else {
      add("hit ch%d s%d %06x%s; ", e.channel, e.sensor, e.time, e.halfTick ? "+" : "");
    }
  }
  return text;
}

}  // namespace corvan
