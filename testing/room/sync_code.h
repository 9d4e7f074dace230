#pragma once

#include <cstdint>

namespace corvan {
namespace room {

// A sync flash announces what follows by its width. The code index holds the BDX data bit in
// bit 0, the skip bit in bit 1 (set: the base does not sweep after this sync) and the axis bit
// in bit 2; the widths run 3000, 4000, 5000, 6000 ticks for axis bit 0 and 500 ticks more for
// axis bit 1. A single-rotor base sweeps both axes after each sync and uses the axis bit as a
// second BDX bit.
int SyncCode(bool sweeps, int data_bit, int axis_bit);
int64_t SyncCodeWidthTicks(int code);  // 0 for a code outside 0 to 7

// A width is read as a code from 300 ticks below the code's width to 100 ticks above it; the
// whole window of sync widths runs from 2700 to 6600 ticks. Latency comes on top of all three.
constexpr int64_t kSyncWidthMinTicks = 2700;
constexpr int64_t kSyncWidthMaxTicks = 6600;
constexpr int64_t kSyncCodeBelowTicks = 300;
constexpr int64_t kSyncCodeAboveTicks = 100;

// The width that a receiver front end adds to every pulse it reports, by its sensor type:
// 125 ticks for types 4 to 7, 65 for 8, 95 for 9, 70 for 10, 50 for 11, none for the others.
int64_t SensorLatencyTicks(uint32_t sensor_type);

// The rotor period of each of the 16 sync-on-beam channels, in ticks; 0 for another channel.
int64_t SobChannelPeriodTicks(int channel);
constexpr int kSobChannelCount = 16;

}  // namespace room
}  // namespace corvan
