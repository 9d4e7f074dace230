/*
 * Tests GeneratePulses on a single base and on small multi-base scenes. Each test checks one
 * property of the stream: sync timing and codes, hit midpoints against angles, latency, skip bits,
 * BDX bits, TDM turns, output order, noise bounds and seeds, window splitting, or the abort on a
 * bad scene. The helpers give each base four sensors at known angles and turn a pulse back into a
 * code or a midpoint. The tests walk stream.pulses and stream.truth side by side, since they share
 * an index, and reach each pulse's sync through truth.sync.
 */
#include "testing/room/pulse_generator.h"

#include <algorithm>
#include <cmath>
#include <map>

#include <gtest/gtest.h>

#include "testing/room/bdx_frame_encoder.h"
#include "testing/room/bdx_payload_builder.h"

namespace corvan {
namespace room {
namespace pulse_generator_test {

// 2 pi written out; an angle divided by it is the fraction of one 800000-tick period after the
// sync at which the sweep crosses.
constexpr double kTwoPi = 6.283185307179586;
constexpr int64_t kStart = kEarliestStreamTicks;
// The spacing of a two-rotor base's syncs, as the first test checks; two of them make the
// 800000-tick period.
constexpr int64_t kHalfPeriod = 400000;

// The code widths, written out here rather than read from the room's own table.
int CodeOfWidth(int64_t width_ticks) {
  // The index is the code: codes 0 to 3 step 1000 ticks from 3000, and codes 4 to 7 add 500 to
  // each, so bit 2 of the code adds 500 ticks (4500 gives code 5).
  const int64_t kWidths[] = {3000, 4000, 5000, 6000, 3500, 4500, 5500, 6500};
  for (int code = 0; code < 8; ++code) {
    if (kWidths[code] == width_ticks) return code;
  }
  // A width outside the table, such as one still carrying latency or width jitter, gives -1, which
  // matches no code.
  return -1;
}

// Sensors 0 to 3 see the base at (0.6 + 0.2 s, 1.2 + 0.3 s) radians for axes 0 and 1.
void AddSensors(RoomScene* scene, int base) {
  for (uint32_t s = 0; s < 4; ++s) {
    SensorView view;
    view.base = base;
    view.sensor = s;
    // For example sensor 2 sits at (1.0, 1.8) radians.
    view.angle_rad = {0.6 + 0.2 * s, 1.2 + 0.3 * s};
    scene->views.push_back(view);
  }
}

RoomScene OneTwoRotorBase() {
  RoomScene scene;
  scene.bases.push_back(TwoRotorBase());
  AddSensors(&scene, 0);
  return scene;
}

// Latency lengthens only the end, so it is taken off the width before halving: start 1000, width
// 365, latency 125 gives 1000 + 120 = 1120.
double MidpointTicks(const SyntheticPulse& pulse, int64_t latency_ticks) {
  return static_cast<double>(pulse.start_ticks) +
         0.5 * static_cast<double>(pulse.width_ticks - latency_ticks);
}

TEST(PulseGenerator, TwoRotorBaseFlashesEveryHalfPeriodAndSweepsAfterEachSync) {
  const RoomScene scene = OneTwoRotorBase();
  const PulseStream stream = GeneratePulses(scene, kStart, kStart + 12 * kHalfPeriod);
  // Twelve half periods hold syncs 0 to 11; the sync that would start at to_ticks is outside the
  // half-open window.
  ASSERT_EQ(stream.syncs.size(), 12u);
  ASSERT_EQ(stream.pulses.size(), stream.truth.size());
  EXPECT_EQ(stream.pulses.size(), 12u * 4 * 2);  // every sync: 4 flash pulses and 4 hits

  for (size_t i = 0; i < stream.syncs.size(); ++i) {
    const SyncTruth& sync = stream.syncs[i];
    EXPECT_EQ(sync.start_ticks, kStart + static_cast<int64_t>(i) * kHalfPeriod);
    EXPECT_EQ(sync.axis, static_cast<int>(i % 2));
    EXPECT_TRUE(sync.sweeps);
    EXPECT_EQ(sync.code, sync.axis * 4);  // sweeping, data bit 0
  }
  for (size_t i = 0; i < stream.pulses.size(); ++i) {
    SCOPED_TRACE(i);
    const SyntheticPulse& pulse = stream.pulses[i];
    const PulseTruth& truth = stream.truth[i];
    const SyncTruth& sync = stream.syncs[truth.sync];
    EXPECT_EQ(pulse.sensor, truth.sensor);
    if (truth.kind == PulseKind::kSyncFlash) {
      EXPECT_EQ(pulse.start_ticks, sync.start_ticks);
      EXPECT_EQ(CodeOfWidth(pulse.width_ticks), sync.code);
      continue;
    }
    ASSERT_EQ(truth.kind, PulseKind::kSweepHit);
    EXPECT_EQ(truth.axis, sync.axis);
    EXPECT_EQ(pulse.width_ticks, 240);
    // The crossing, one period (800000 ticks) spanning 2 pi, to within rounding.
    const double crossing = sync.start_ticks + truth.angle_rad / kTwoPi * 800000.0;
    EXPECT_NEAR(MidpointTicks(pulse, 0), crossing, 0.5);
    // Axis 1's angle 1.2 + 0.3 s is written as axis 0's 0.6 + 0.2 s plus 0.6 + 0.1 s, so one
    // expression covers both axes.
    EXPECT_DOUBLE_EQ(truth.angle_rad,
                     0.6 + 0.2 * truth.sensor + 0.6 * truth.axis + 0.1 * truth.axis * truth.sensor);
  }
}

TEST(PulseGenerator, LatencyLengthensEveryPulseOfItsSensorType) {
  struct Case {
    uint32_t sensor_type;
    int64_t latency_ticks;
  };
  // Sensor types paired with the latency each is expected to add; types 0 and 257 add none.
  const Case kCases[] = {{0, 0}, {4, 125}, {8, 65}, {9, 95}, {10, 70}, {11, 50}, {257, 0}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.sensor_type);
    RoomScene scene = OneTwoRotorBase();
    scene.device.sensor_type = c.sensor_type;
    scene.bases[0].bdx_bits = {0, 1, 1, 0};
    // The sweep pattern repeats by sync number, so some syncs here give flashes without hits; the
    // loop checks only the pulses that are present.
    scene.bases[0].sweeps = {true, true, false};
    const PulseStream stream = GeneratePulses(scene, kStart, kStart + 24 * kHalfPeriod);
    for (size_t i = 0; i < stream.pulses.size(); ++i) {
      const SyntheticPulse& pulse = stream.pulses[i];
      const PulseTruth& truth = stream.truth[i];
      if (truth.kind == PulseKind::kSyncFlash) {
        // Inside the sync window, 2700 to 6600 ticks plus latency, at the code's own width.
        EXPECT_GE(pulse.width_ticks, 2700 + c.latency_ticks);
        EXPECT_LE(pulse.width_ticks, 6600 + c.latency_ticks);
        // Removing the latency must leave an exact table width that decodes to the sync's own
        // code.
        EXPECT_EQ(CodeOfWidth(pulse.width_ticks - c.latency_ticks), stream.syncs[truth.sync].code);
      } else {
        EXPECT_EQ(pulse.width_ticks, 240 + c.latency_ticks);
        // The midpoint moves by half the latency; the pulse starts at the crossing's edge.
        const SyncTruth& sync = stream.syncs[truth.sync];
        const double crossing = sync.start_ticks + truth.angle_rad / kTwoPi * 800000.0;
        EXPECT_NEAR(MidpointTicks(pulse, c.latency_ticks), crossing, 0.5);
      }
    }
  }
}

TEST(PulseGenerator, SkippedSyncsAreFlashedButNotSwept) {
  RoomScene scene = OneTwoRotorBase();
  scene.bases[0].sweeps = {true, false, false};
  const PulseStream stream = GeneratePulses(scene, kStart, kStart + 30 * kHalfPeriod);
  std::map<int, int> hits_after_sync;
  for (const PulseTruth& truth : stream.truth) {
    if (truth.kind == PulseKind::kSweepHit) ++hits_after_sync[truth.sync];
  }
  for (int i = 0; i < static_cast<int>(stream.syncs.size()); ++i) {
    SCOPED_TRACE(i);
    const SyncTruth& sync = stream.syncs[i];
    EXPECT_EQ(sync.sweeps, sync.sync_number % 3 == 0);
    EXPECT_EQ((sync.code & 2) != 0, !sync.sweeps);  // the skip bit
    // The map yields 0 for a sync that got no hits, so non-sweeping syncs are checked too.
    EXPECT_EQ(hits_after_sync[i], sync.sweeps ? 4 : 0);
  }
}

// The data bits of a base's syncs, read back from the flash widths, in sync order.
std::vector<uint8_t> DataBitsFromFlashes(const PulseStream& stream, int base, bool two_bits) {
  // Keyed by flash start, so the four sensors' flashes of one sync collapse into one entry, and
  // map order is sync order; this relies on a stream with no start jitter.
  std::map<int64_t, int> code_by_sync;
  for (size_t i = 0; i < stream.pulses.size(); ++i) {
    const PulseTruth& truth = stream.truth[i];
    if (truth.kind != PulseKind::kSyncFlash || truth.base != base) continue;
    code_by_sync[stream.pulses[i].start_ticks] = CodeOfWidth(stream.pulses[i].width_ticks);
  }
  std::vector<uint8_t> bits;
  for (const auto& entry : code_by_sync) {
    // Bit 0 of the code is taken as the data bit; with two_bits, bit 2 is taken as the second bit
    // of the sync.
    bits.push_back(entry.second & 1);
    if (two_bits) bits.push_back((entry.second >> 2) & 1);
  }
  return bits;
}

std::vector<uint8_t> VersionOneFrame() {
  BdxPayloadFields fields;
  fields.version = 1;
  fields.serialNumber = 0x5EED1234u;
  fields.axes[0].phase = 0.25f;
  fields.axes[1].tilt = -0.125f;
  return EncodeBdxFrame(BuildBdxPayload(fields));
}

TEST(PulseGenerator, TwoRotorBaseSendsOneBdxBitPerSync) {
  const std::vector<uint8_t> frame = VersionOneFrame();
  // The encoded frame is 188 bits long, so the bit stream repeats every 188 bits.
  ASSERT_EQ(frame.size(), 188u);
  RoomScene scene = OneTwoRotorBase();
  scene.bases[0].bdx_bits = frame;
  scene.bases[0].bdx_first_position = 50;  // the stream starts in the middle of a frame
  const int kSyncs = 400;
  const PulseStream stream = GeneratePulses(scene, kStart, kStart + kSyncs * kHalfPeriod);
  const std::vector<uint8_t> bits = DataBitsFromFlashes(stream, 0, false);
  ASSERT_EQ(bits.size(), static_cast<size_t>(kSyncs));
  for (int n = 0; n < kSyncs; ++n) {
    // The stream starts at frame position 50 and wraps after 138 syncs, hence the modulo.
    ASSERT_EQ(bits[n], frame[(50 + n) % 188]) << n;
    // bdx_index counts syncs from the start of the stream, not positions in the frame.
    EXPECT_EQ(stream.syncs[n].bdx_index, n);
    EXPECT_EQ(stream.syncs[n].data_bit, bits[n]);
  }
}

TEST(PulseGenerator, SingleRotorBaseSendsTwoBdxBitsPerSyncAndSweepsBothAxes) {
  const std::vector<uint8_t> frame = VersionOneFrame();
  RoomScene scene;
  scene.bases.push_back(SingleRotorBase());
  scene.bases[0].bdx_bits = frame;
  AddSensors(&scene, 0);
  scene.views[2].hit[1] = false;  // sensor 2 is crossed by axis 0 only
  const int kSyncs = 200;
  // A single-rotor base syncs once every 800000 ticks here, so this window holds kSyncs syncs.
  const PulseStream stream = GeneratePulses(scene, kStart, kStart + kSyncs * 800000);
  ASSERT_EQ(stream.syncs.size(), static_cast<size_t>(kSyncs));
  const std::vector<uint8_t> bits = DataBitsFromFlashes(stream, 0, true);
  ASSERT_EQ(bits.size(), 2u * kSyncs);
  // Two bits per sync, read in order, run straight through the frame from position 0 and wrap at
  // 188.
  for (size_t k = 0; k < bits.size(); ++k) ASSERT_EQ(bits[k], frame[k % 188]) << k;

  std::map<int, std::vector<PulseTruth>> hits_by_sync;
  for (const PulseTruth& truth : stream.truth) {
    if (truth.kind == PulseKind::kSweepHit) hits_by_sync[truth.sync].push_back(truth);
  }
  ASSERT_EQ(hits_by_sync.size(), static_cast<size_t>(kSyncs));
  for (const auto& entry : hits_by_sync) {
    EXPECT_EQ(entry.second.size(), 7u);  // 4 sensors on axis 0, 3 on axis 1
    for (const PulseTruth& hit : entry.second) {
      EXPECT_FALSE(hit.sensor == 2 && hit.axis == 1);
    }
  }
}

TEST(PulseGenerator, TdmBasesTakeTurnsSlotBySlot) {
  RoomScene scene;
  // The slave's first sync is offset from the master's, so in each slot the master's sync comes
  // first.
  const std::array<RoomBaseStation, 2> pair = TdmBasePair(kStart, kTdmSlaveOffsetTicks);
  scene.bases.assign(pair.begin(), pair.end());
  AddSensors(&scene, 0);
  AddSensors(&scene, 1);
  // Type 4 adds 125 ticks of latency, per the latency cases above.
  scene.device.sensor_type = 4;
  const int kSlots = 40;
  const PulseStream stream = GeneratePulses(scene, kStart, kStart + kSlots * kHalfPeriod);
  ASSERT_EQ(stream.syncs.size(), 2u * kSlots);
  for (int slot = 0; slot < kSlots; ++slot) {
    SCOPED_TRACE(slot);
    const SyncTruth& master = stream.syncs[2 * slot];
    const SyncTruth& slave = stream.syncs[2 * slot + 1];
    ASSERT_EQ(master.base, 0);
    ASSERT_EQ(slave.base, 1);
    // The pair is expected to share each slot with the slave's sync 20000 ticks after the
    // master's.
    EXPECT_EQ(slave.start_ticks - master.start_ticks, 20000);
    EXPECT_EQ(master.axis, slave.axis);
    EXPECT_NE(master.sweeps, slave.sweeps);
    // The master sweeps in slots 0 and 1 of every 4, the slave in slots 2 and 3.
    EXPECT_EQ(master.sweeps, slot % 4 < 2);
  }
  int master_hits = 0;
  for (const PulseTruth& truth : stream.truth) {
    if (truth.kind != PulseKind::kSweepHit) continue;
    EXPECT_TRUE(stream.syncs[truth.sync].sweeps);
    EXPECT_EQ(truth.base, stream.syncs[truth.sync].base);
    if (truth.base == 0) ++master_hits;
  }
  // 40 slots with the master sweeping in half of them, 4 hits each: 80.
  EXPECT_EQ(master_hits, kSlots / 2 * 4);
}

TEST(PulseGenerator, DeliversPulsesInOrderOfTheirEndTime) {
  RoomScene scene;
  const std::array<RoomBaseStation, 2> pair = TdmBasePair(kStart, kTdmSlaveOffsetTicks);
  scene.bases.assign(pair.begin(), pair.end());
  // An odd offset so the single-rotor base's pulses interleave with the pair's rather than lining
  // up.
  scene.bases.push_back(SingleRotorBase(kStart + 123457));
  for (int b = 0; b < 3; ++b) AddSensors(&scene, b);
  scene.device.sensor_type = 5;
  // Seed 7, with start, width and hit jitter bounds of 3, 40 and 20 ticks, as the bounds in the
  // noise test below indicate.
  scene.noise = {7, 3, 40, 20};
  const PulseStream stream = GeneratePulses(scene, kStart, kStart + kTicksPerSecond);
  ASSERT_EQ(stream.pulses.size(), stream.truth.size());
  ASSERT_GT(stream.pulses.size(), 1000u);
  for (size_t i = 1; i < stream.pulses.size(); ++i) {
    // Non-decreasing end times across all bases, including where jittered pulses of different
    // bases overlap.
    ASSERT_LE(stream.pulses[i - 1].end_ticks(), stream.pulses[i].end_ticks()) << i;
  }
  for (size_t i = 1; i < stream.syncs.size(); ++i) {
    ASSERT_LE(stream.syncs[i - 1].start_ticks, stream.syncs[i].start_ticks) << i;
  }
}

TEST(PulseGenerator, NoiseStaysWithinItsBoundsAndRepeatsWithItsSeed) {
  RoomScene scene = OneTwoRotorBase();
  scene.noise = {11, 3, 50, 20};
  const PulseStream stream = GeneratePulses(scene, kStart, kStart + kTicksPerSecond);
  bool start_moved = false;
  bool width_moved = false;
  for (size_t i = 0; i < stream.pulses.size(); ++i) {
    const SyntheticPulse& pulse = stream.pulses[i];
    const PulseTruth& truth = stream.truth[i];
    const SyncTruth& sync = stream.syncs[truth.sync];
    if (truth.kind == PulseKind::kSyncFlash) {
      EXPECT_LE(std::abs(pulse.start_ticks - sync.start_ticks), 3);
      // Width noise moves the flash away from its code's table width by at most the 50-tick bound,
      // and the pulse keeps the noisy width.
      EXPECT_LE(std::abs(sync.flash_width_ticks - sync.code_width_ticks), 50);
      EXPECT_EQ(pulse.width_ticks, sync.flash_width_ticks);
      start_moved |= pulse.start_ticks != sync.start_ticks;
      width_moved |= sync.flash_width_ticks != sync.code_width_ticks;
    } else {
      const double crossing = sync.start_ticks + truth.angle_rad / kTwoPi * 800000.0;
      // The 20-tick hit jitter plus 0.5 ticks for rounding.
      EXPECT_LE(std::abs(MidpointTicks(pulse, 0) - crossing), 20.5);
    }
  }
  // Both flags must be set, so the jitter does move starts and widths and does not just stay
  // within bounds.
  EXPECT_TRUE(start_moved);
  EXPECT_TRUE(width_moved);

  // The same seed must give a stream identical in every start and width.
  const PulseStream again = GeneratePulses(scene, kStart, kStart + kTicksPerSecond);
  ASSERT_EQ(again.pulses.size(), stream.pulses.size());
  scene.noise.seed = 12;
  const PulseStream other = GeneratePulses(scene, kStart, kStart + kTicksPerSecond);
  bool differs = false;
  for (size_t i = 0; i < stream.pulses.size(); ++i) {
    EXPECT_EQ(again.pulses[i].start_ticks, stream.pulses[i].start_ticks);
    EXPECT_EQ(again.pulses[i].width_ticks, stream.pulses[i].width_ticks);
    // A different seed must move at least one start.
    differs |= other.pulses[i].start_ticks != stream.pulses[i].start_ticks;
  }
  EXPECT_TRUE(differs);
}

TEST(PulseGenerator, EdgePulsesLieOneFlashWidthApart) {
  RoomScene scene = OneTwoRotorBase();
  scene.device.sync_style = SyncFlashStyle::kEdgePulses;
  scene.device.sensor_type = 9;
  scene.bases[0].bdx_bits = {1, 1, 0};
  const PulseStream stream = GeneratePulses(scene, kStart, kStart + 6 * kHalfPeriod);
  std::map<std::pair<int, uint32_t>, std::vector<SyntheticPulse>> edges;
  for (size_t i = 0; i < stream.pulses.size(); ++i) {
    const PulseTruth& truth = stream.truth[i];
    // In edge style no single flash pulse appears; each flash becomes two edge pulses.
    EXPECT_NE(truth.kind, PulseKind::kSyncFlash);
    if (truth.kind == PulseKind::kSyncEdge)
      edges[{truth.sync, truth.sensor}].push_back(stream.pulses[i]);
  }
  // Six syncs times four sensors, each pair of edges keyed by sync and sensor.
  ASSERT_EQ(edges.size(), 6u * 4);
  for (const auto& entry : edges) {
    const SyncTruth& sync = stream.syncs[entry.first.first];
    ASSERT_EQ(entry.second.size(), 2u);
    EXPECT_EQ(entry.second[0].start_ticks, sync.start_ticks);
    // The second edge starts the code width after the first, which starts at the sync.
    EXPECT_EQ(entry.second[1].start_ticks - entry.second[0].start_ticks, sync.code_width_ticks);
    for (const SyntheticPulse& pulse : entry.second) {
      EXPECT_EQ(pulse.width_ticks, 40 + 95);  // a short pulse: 20 to 200 ticks
    }
  }
}

TEST(PulseGenerator, NeighbouringWindowsJoinIntoTheWholeStream) {
  RoomScene scene = OneTwoRotorBase();
  scene.bases[0].bdx_bits = {1, 0, 1, 1, 0};
  // One tick past sync 5's start, so sync 5 falls in the first window and the second window begins
  // at sync 6.
  const int64_t middle = kStart + 5 * kHalfPeriod + 1;
  const PulseStream whole = GeneratePulses(scene, kStart, kStart + 10 * kHalfPeriod);
  const PulseStream first = GeneratePulses(scene, kStart, middle);
  const PulseStream second = GeneratePulses(scene, middle, kStart + 10 * kHalfPeriod);
  ASSERT_EQ(first.syncs.size() + second.syncs.size(), whole.syncs.size());
  // No pulse is lost or repeated at the seam, even though sync 5's hits end after middle.
  ASSERT_EQ(first.pulses.size() + second.pulses.size(), whole.pulses.size());
  for (size_t i = 0; i < whole.syncs.size(); ++i) {
    const SyncTruth& part =
        i < first.syncs.size() ? first.syncs[i] : second.syncs[i - first.syncs.size()];
    EXPECT_EQ(part.sync_number, whole.syncs[i].sync_number);
    EXPECT_EQ(part.code, whole.syncs[i].code);
  }
  EXPECT_EQ(second.syncs.front().sync_number, 6);
}

TEST(PulseGeneratorDeathTest, RefusesABrokenScene) {
  RoomScene scene = OneTwoRotorBase();
  // A first sync at 0 lies before kEarliestStreamTicks, which BaseProblem rejects with this
  // message.
  scene.bases[0].first_sync_ticks = 0;
  EXPECT_DEATH(GeneratePulses(scene, 0, kStart), "first sync is earlier than 1 s");
}

}  // namespace pulse_generator_test
}  // namespace room
}  // namespace corvan
