// The framer against the synthetic room: two-rotor, single-rotor and time-multiplexed bases,
// pulses with noise and sensor latency, BDX frames carried one bit per sync.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "corvanlib/config/base_dynamic_state.h"
#include "corvanlib/config/base_station_info.h"
#include "corvanlib/records/device_ticks.h"
#include "corvanlib/sync/disambiguation_mode.h"
#include "corvanlib/sync/disambiguator.h"
#include "testing/room/bdx_frame_encoder.h"
#include "testing/room/bdx_payload_builder.h"
#include "testing/room/pulse_generator.h"
#include "testing/room/sync_code.h"
#include "testing/room/sync_schedule.h"

namespace corvan {
namespace framer_room_test {

// One rotor period is a full turn, so a tick offset converts to radians as offset / kPeriod *
// kTwoPi.
constexpr double kTwoPi = 6.283185307179586;
constexpr int64_t kStart = room::kEarliestStreamTicks;
constexpr int64_t kPeriod = room::kRotorPeriodTicks;
constexpr int64_t kSecond = room::kTicksPerSecond;

// Lets the unique_ptr release the framer through DestroyDisambiguator instead of delete.
struct Deleter {
  void operator()(IDisambiguator* d) const { DestroyDisambiguator(d); }
};

// A BDX payload whose calibration fills the frame with changing bits, as real ones do.
room::BdxPayloadFields Payload(int version, uint32_t serial, uint8_t model, uint8_t mode_byte) {
  room::BdxPayloadFields fields;
  fields.version = version;
  fields.serialNumber = serial;
  fields.modelId = model;
  fields.modeByte = mode_byte;
  // Fixed nonzero floats for both axes and gravity; ExpectBdx compares the decoded calibration
  // exactly against what the room carries for these fields.
  fields.axes[0] = {0.0625f, -0.0123f, 0.0456f, 1.75f, -0.0031f, 0.61f, 0.0027f};
  fields.axes[1] = {-0.1875f, 0.0211f, -0.0389f, -2.25f, 0.0042f, -1.3f, 0.0019f};
  fields.gravity = {3, -120, 17};
  return fields;
}

void SendBdx(room::RoomBaseStation* base, const room::BdxPayloadFields& fields, int first) {
  // The base sends this encoded frame one bit per sync. The tests vary `first` (0, 50, 123, 222,
  // 300), so decoding starts at different points of the frame.
  base->bdx_bits = room::EncodeBdxFrame(room::BuildBdxPayload(fields));
  base->bdx_first_position = first;
}

// Sensors 0 to 5 see base `base`'s flashes and both sweeps; sensor 6 only the axis-0 sweep.
// Two rotors sweep the room within the first half of their period, a single rotor crosses a
// sensor for axis 0 before it crosses it for axis 1.
void AddViews(room::RoomScene* scene, int base, bool single_rotor) {
  // Seven sensors per base, so a two-rotor frame holds 7 samples on axis 0 and 6 on axis 1.
  for (uint32_t s = 0; s < 7; ++s) {
    room::SensorView view;
    view.base = base;
    view.sensor = s;
    view.sees_sync = s < 6;
    view.hit = {true, s < 6};
    if (single_rotor) {
      // Single-rotor axis-1 angles start at 3.5 rad, above pi, while axis 0 ends at 0.8 + 0.25 * 6
      // = 2.3 rad. So each sensor's axis-0 crossing precedes its axis-1 crossing within one turn.
      view.angle_rad = {0.8 + 0.25 * s, 3.5 + 0.3 * s};
    } else {
      // Largest two-rotor angles are 2.2 and 2.1 rad, both below pi, so every hit falls in the
      // first half of the period.
      view.angle_rad = {0.7 + 0.25 * s, 0.9 + 0.2 * s};
    }
    scene->views.push_back(view);
  }
}

// Linear search by base and sensor id. Null means the base has no view of that sensor, and
// CheckFrames asserts against that.
const room::SensorView* ViewOf(const room::RoomScene& scene, int base, int32_t sensor) {
  for (const room::SensorView& view : scene.views) {
    if (view.base == base && view.sensor == static_cast<uint32_t>(sensor)) return &view;
  }
  return nullptr;
}

class FramerRoomTest : public ::testing::Test {
 protected:
  void Make(uint32_t sensor_type) {
    DisambiguationOptions options;  // right syncs, identified bases only
    framer_.reset(CreateDisambiguator(kDisambiguationFramer, &options, sensor_type));
    ASSERT_NE(framer_, nullptr);
  }

  void Feed(const room::PulseStream& stream) {
    // Every true sync is recorded by start tick before any pulse is fed, so SyncNear can match
    // frames to syncs later.
    for (const room::SyncTruth& sync : stream.syncs) syncs_[sync.start_ticks] = sync;
    for (const room::SyntheticPulse& pulse : stream.pulses) {
      framer_->ProcessSensorHit(pulse.sensor, TicksToSeconds(pulse.start_ticks),
                                TicksToSeconds(pulse.width_ticks));
      // Draining after each pulse gathers the outputs in the order the framer produces them.
      Drain();
    }
  }

  void Drain() {
    OpticalFrame frame;
    while (framer_->PopFrame(&frame)) frames_.push_back(frame);
    BaseStationInfo info;
    BaseDynamicState dynamic;
    while (framer_->PopBdx(&info, &dynamic)) bdx_[info.serialNumber] = {info, dynamic};
    std::string message;
    while (framer_->PopMessage(&message)) messages_.push_back(message);
    SourceEventRecord event;
    while (framer_->PopEvent(&event)) events_.push_back(event);
  }

  // The sync that starts within `tolerance` ticks of `seconds`, or null.
  const room::SyncTruth* SyncNear(double seconds, int64_t tolerance) const {
    const int64_t ticks = std::llround(seconds * static_cast<double>(kSecond));
    // Example: tolerance 3, a sync starting at tick 1000, and seconds rounding to tick 1002.
    // lower_bound(999) finds 1000, which is within 1005, so that sync is returned.
    const auto found = syncs_.lower_bound(ticks - tolerance);
    if (found == syncs_.end() || found->first > ticks + tolerance) return nullptr;
    return &found->second;
  }

  // Checks every frame against the room: its syncs, axis, BDX bit and index, and each
  // sample's angle within `angle_tolerance` of the crossing plus half the latency. Returns
  // the number of frames per base in `per_base`.
  void CheckFrames(const room::RoomScene& scene, const std::vector<uint32_t>& serials,
                   int64_t sync_tolerance, double angle_tolerance, std::map<int, int>* per_base) {
    const int64_t latency = room::SensorLatencyTicks(scene.device.sensor_type);
    // Samples are expected to be shifted by half the sensor latency, expressed as an angle over
    // one period.
    const double latency_angle = 0.5 * static_cast<double>(latency) / kPeriod * kTwoPi;
    // The framer numbers BDX bits from where it started decoding. Only the difference from the
    // truth index must stay constant for each base, and the first frame of a base sets it.
    std::map<int32_t, int64_t> index_offset;  // by unique_base_id
    for (size_t i = 0; i < frames_.size(); ++i) {
      const OpticalFrame& frame = frames_[i];
      SCOPED_TRACE(testing::Message() << "frame " << i << " at " << frame.left_sync_time);
      const room::SyncTruth* left = SyncNear(frame.left_sync_time, sync_tolerance);
      ASSERT_NE(left, nullptr);
      // The frame's base is taken from the true sync, not from anything the framer reports.
      const room::RoomBaseStation& base = scene.bases[left->base];
      const bool two_rotors = base.kind == room::BaseKind::kTwoRotor;
      ++(*per_base)[left->base];
      EXPECT_TRUE(left->sweeps);
      EXPECT_EQ(frame.serial_number, serials[left->base]);
      // For single-rotor bases any axis is accepted here. The per-sample axis check and the
      // pairing test cover those frames.
      EXPECT_EQ(frame.axis, two_rotors ? left->axis : frame.axis);
      const int64_t right_start =
          room::SyncStartTicks(base, left->sync_number + (two_rotors ? 2 : 1));
      EXPECT_NEAR(SecondsToTicks(frame.right_sync_time), right_start, sync_tolerance);
      EXPECT_TRUE(frame.right_sync_is_real_as_it_gets);
      EXPECT_FALSE(frame.high_frame_jitter);
      EXPECT_EQ(frame.ideal_period, TicksToSeconds(kPeriod));
      EXPECT_NEAR(SecondsToTicks(frame.average_period), kPeriod, 1.0);
      const int64_t code_width = left->code_width_ticks;
      EXPECT_NEAR(
          SecondsToTicks(frame.expected_sync_width),
          code_width + (scene.device.sync_style == room::SyncFlashStyle::kWholePulse ? latency : 0),
          1e-3);
      // A single-rotor axis-1 frame carries the sync's axis bit and the next BDX index, matching
      // the pair test below.
      const int bit = !two_rotors && frame.axis == 1 ? left->axis_bit : left->data_bit;
      EXPECT_EQ(frame.bdxBit, bit);
      const int64_t truth_index = left->bdx_index + (!two_rotors && frame.axis == 1 ? 1 : 0);
      if (index_offset.count(frame.unique_base_id) == 0) {
        index_offset[frame.unique_base_id] = frame.bdxIndex - truth_index;
      }
      EXPECT_EQ(frame.bdxIndex - truth_index, index_offset[frame.unique_base_id]);

      std::set<int32_t> seen;
      for (const OpticalSample& sample : frame.samples) {
        SCOPED_TRACE(sample.id);
        const room::SensorView* view = ViewOf(scene, left->base, sample.id);
        ASSERT_NE(view, nullptr);
        ASSERT_TRUE(view->hit[frame.axis]);
        // Rejects a sensor that appears twice in one frame.
        EXPECT_TRUE(seen.insert(sample.id).second);
        EXPECT_EQ(sample.axis, frame.axis);
        EXPECT_NEAR(sample.angle, view->angle_rad[frame.axis] + latency_angle, angle_tolerance);
      }
      // Counts the views of this base that cross this axis, so no sensor may be missing from the
      // frame.
      size_t crossed = 0;
      for (const room::SensorView& view : scene.views) {
        crossed += view.base == left->base && view.hit[frame.axis] ? 1 : 0;
      }
      EXPECT_EQ(frame.samples.size(), crossed);
    }
  }

  void ExpectBdx(const room::BdxPayloadFields& fields, int32_t mode) {
    SCOPED_TRACE(fields.serialNumber);
    // Exactly one decoded record must exist for the serial.
    ASSERT_EQ(bdx_.count(fields.serialNumber), 1u);
    const BaseStationInfo& info = bdx_[fields.serialNumber].info;
    EXPECT_TRUE(info.valid);
    EXPECT_EQ(info.bdxVersion, fields.version);
    EXPECT_EQ(info.modelId, fields.modelId);
    EXPECT_EQ(bdx_[fields.serialNumber].dynamic.mode, mode);
    const std::array<double, 14> carried = room::CarriedCalibration(fields);
    ASSERT_EQ(info.baseCalibration.size(), 14u);
    for (int i = 0; i < 14; ++i) EXPECT_EQ(info.baseCalibration[i], carried[i]) << i;
  }

  struct Bdx {
    BaseStationInfo info;
    BaseDynamicState dynamic;
  };

  // Owns the framer. Make replaces it and destroys the previous one through Deleter.
  std::unique_ptr<IDisambiguator, Deleter> framer_;
  // True syncs keyed by start tick, for SyncNear.
  std::map<int64_t, room::SyncTruth> syncs_;
  std::vector<OpticalFrame> frames_;
  std::vector<std::string> messages_;
  std::vector<SourceEventRecord> events_;
  std::map<uint32_t, Bdx> bdx_;
};

// The angle error a frame allows: the hit's centre (jitter and rounding to a tick) and both
// syncs' starts (jitter), over one period.
double AngleTolerance(const room::RoomNoise& noise) {
  // Example with hit jitter 4 and sync-start jitter 3: 4 + 0.5 + 2 * 3 + 0.01 = 10.51 ticks of
  // allowed error, converted to radians.
  const double ticks = static_cast<double>(noise.hit_jitter_ticks) + 0.5 +
                       2.0 * static_cast<double>(noise.sync_start_jitter_ticks) + 0.01;
  return ticks / kPeriod * kTwoPi;
}

TEST_F(FramerRoomTest, TwoRotorBaseWithNoiseAndEitherKindOfFlash) {
  struct Case {
    const char* name;
    uint32_t sensor_type;
    room::SyncFlashStyle style;
  };
  const Case kCases[] = {
      {"whole pulses, no latency", 0, room::SyncFlashStyle::kWholePulse},
      {"whole pulses, 125 ticks of latency", 4, room::SyncFlashStyle::kWholePulse},
      {"edge pulses, 95 ticks of latency", 9, room::SyncFlashStyle::kEdgePulses},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // One fixture runs all three cases, so each case clears the gathered outputs and makes a new
    // framer.
    frames_.clear();
    messages_.clear();
    bdx_.clear();
    Make(c.sensor_type);
    const room::BdxPayloadFields fields = Payload(6, 0x7A11D00Du, 5, 1);  // mode B
    room::RoomScene scene;
    scene.bases.push_back(room::TwoRotorBase(kStart + 12345));
    SendBdx(&scene.bases[0], fields, 123);
    AddViews(&scene, 0, false);
    scene.device.sensor_type = c.sensor_type;
    scene.device.sync_style = c.style;
    // Jitters: sync start 3 ticks, sync width 30 ticks, hit 4 ticks.
    scene.noise = {7, 3, 30, 4};  // seed, sync start, sync width, hit
    Feed(room::GeneratePulses(scene, kStart, kStart + 7 * kSecond));

    EXPECT_TRUE(events_.empty());
    ExpectBdx(fields, BaseDynamicState::MODE_B);
    // Three messages in order: the framer's sensor type, the base found, then its BDX decoded.
    EXPECT_EQ(messages_, (std::vector<std::string>{
                             "Framer sensorType: " + std::to_string(c.sensor_type) + "\n",
                             "base 00000000 u10001 r2 (i1)\n", "bdx 7A11D00D u10001 r2 (i1)\n"}));
    std::map<int, int> per_base;
    CheckFrames(scene, {fields.serialNumber}, 3, AngleTolerance(scene.noise), &per_base);
    // Both axes of every period from the decode (3 s of bits and the time to establish) on.
    EXPECT_GT(per_base.at(0), 2 * 60 * 3);
    // Both streams' statistics: the sync sensors see every flash.
    const std::string stats = framer_->GetStatsString(false);
    EXPECT_NE(stats.find("    7A11D00D:0 u10001 period=800000 ppm="), std::string::npos) << stats;
    // Edge-pulse flashes give twice as many pulses per flash from the six sync sensors as whole
    // pulses do.
    EXPECT_NE(stats.find(c.style == room::SyncFlashStyle::kEdgePulses ? "sync_sensors=12.0"
                                                                      : "sync_sensors=6.0"),
              std::string::npos)
        << stats;
    EXPECT_NE(stats.find("    7A11D00D:1 u10001"), std::string::npos);
    EXPECT_NE(stats.find("sync_miss=0 "), std::string::npos);
    // A "nan" would mean some statistic was printed without samples.
    EXPECT_EQ(stats.find("nan"), std::string::npos);
  }
}

TEST_F(FramerRoomTest, SingleRotorBaseSplitsEachPeriodIntoBothAxes) {
  Make(0);
  const room::BdxPayloadFields fields = Payload(7, 0x51E61E00u, 11, 2);  // mode C
  room::RoomScene scene;
  // A single-rotor base whose start is offset by 777 ticks from the stream start.
  scene.bases.push_back(room::SingleRotorBase(kStart + 777));
  SendBdx(&scene.bases[0], fields, 300);
  AddViews(&scene, 0, true);
  scene.noise = {3, 2, 20, 4};
  Feed(room::GeneratePulses(scene, kStart, kStart + 8 * kSecond));

  ExpectBdx(fields, BaseDynamicState::MODE_C);
  EXPECT_EQ(messages_,
            (std::vector<std::string>{"Framer sensorType: 0\n", "base 00000000 u10001 r1 (i1)\n",
                                      "bdx 51E61E00 u10001 r1 (i1)\n"}));
  std::map<int, int> per_base;
  CheckFrames(scene, {fields.serialNumber}, 2, AngleTolerance(scene.noise), &per_base);
  EXPECT_GT(per_base.at(0), 2 * 60 * 3);
  // Frames come in pairs: axis 0, then axis 1 of the same sweep.
  ASSERT_EQ(frames_.size() % 2, 0u);
  for (size_t i = 0; i < frames_.size(); i += 2) {
    EXPECT_EQ(frames_[i].axis, 0);
    EXPECT_EQ(frames_[i + 1].axis, 1);
    // Both halves of a single-rotor sweep share the same left sync.
    EXPECT_EQ(frames_[i + 1].left_sync_time, frames_[i].left_sync_time);
    EXPECT_EQ(frames_[i + 1].bdxIndex, frames_[i].bdxIndex + 1);
  }
  // Requires that the framer made no splits of unidentified frames in this run.
  EXPECT_NE(framer_->GetStatsString(false).find("unidentified_frame_splits=0\n"),
            std::string::npos);
}

TEST_F(FramerRoomTest, TimeMultiplexedPairGivesFramesOfBothBases) {
  Make(0);
  const room::BdxPayloadFields master_fields = Payload(6, 0x0000A001u, 5, 1);  // mode B
  const room::BdxPayloadFields slave_fields = Payload(8, 0x0000B002u, 5, 0);   // mode A
  room::RoomScene scene;
  const std::array<room::RoomBaseStation, 2> pair =
      room::TdmBasePair(kStart + 5000, room::kTdmSlaveOffsetTicks);
  scene.bases = {pair[0], pair[1]};
  SendBdx(&scene.bases[0], master_fields, 0);
  SendBdx(&scene.bases[1], slave_fields, 222);
  AddViews(&scene, 0, false);
  AddViews(&scene, 1, false);
  // Sensors 0 to 5 see no slave flashes, so the slave is identified through sensor 6 alone.
  for (room::SensorView& view : scene.views) {
    if (view.base == 1) view.sees_sync = false;  // the slave's flashes reach sensor 6 only
    if (view.base == 1 && view.sensor == 6) view.sees_sync = true;
  }
  scene.noise = {5, 2, 20, 3};
  Feed(room::GeneratePulses(scene, kStart, kStart + 9 * kSecond));

  EXPECT_TRUE(events_.empty());  // the lock check passes
  ExpectBdx(master_fields, BaseDynamicState::MODE_B);
  ExpectBdx(slave_fields, BaseDynamicState::MODE_A);
  std::set<std::string> bdx_messages;
  for (const std::string& message : messages_) {
    // "bdx " plus eight hex digits plus a space is 13 characters. Keeping only that prefix in a
    // set ignores repeats and the rest of each line.
    if (message.compare(0, 4, "bdx ") == 0) bdx_messages.insert(message.substr(0, 13));
  }
  EXPECT_EQ(bdx_messages, (std::set<std::string>{"bdx 0000A001 ", "bdx 0000B002 "}));
  std::map<int, int> per_base;
  CheckFrames(scene, {master_fields.serialNumber, slave_fields.serialNumber}, 2,
              AngleTolerance(scene.noise), &per_base);
  // Each base sweeps one period in two, both axes: 60 frames a second once identified.
  EXPECT_GT(per_base.at(0), 60 * 4);
  EXPECT_GT(per_base.at(1), 60 * 3);
}

TEST_F(FramerRoomTest, ASilentBaseIsDroppedAndATimebaseJumpStartsAfresh) {
  Make(0);
  const room::BdxPayloadFields fields = Payload(6, 0x00D50001u, 5, 1);
  room::RoomScene scene;
  // A two-rotor base with its default start.
  scene.bases.push_back(room::TwoRotorBase());
  SendBdx(&scene.bases[0], fields, 50);
  AddViews(&scene, 0, false);
  Feed(room::GeneratePulses(scene, kStart, kStart + 5 * kSecond));
  const size_t frames_before = frames_.size();
  ASSERT_GT(frames_before, 0u);

  // The device's clock jumps back two seconds: the detector says so on standard output, the
  // framer finds its hits out of order, and both start afresh.
  testing::internal::CaptureStdout();
  // This stream starts at 3 s, two seconds before the 5 s already fed, so time runs backwards.
  Feed(room::GeneratePulses(scene, kStart + 3 * kSecond, kStart + 8 * kSecond));
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(
      printed.rfind("CSyncDetect: Detected large-scale timebase non-monotonicity. last: 5.", 0), 0u)
      << printed;
  EXPECT_NE(printed.find(" current: 4."), std::string::npos);
  // Skips the three messages of the first run.
  std::vector<std::string> after(messages_.begin() + 3, messages_.end());
  ASSERT_GE(after.size(), 5u);
  EXPECT_EQ(after[0], "CDisambiguatorFramer: Non monotonicity in ProcessSensorHit\n");
  // The base is found again under a different unique id, which shows the framer started a fresh
  // channel.
  EXPECT_EQ(after[3], "base 00000000 u10002 r2 (i1)\n");
  EXPECT_EQ(after[4], "bdx 00D50001 u10002 r2 (i1)\n");
  EXPECT_GT(frames_.size(), frames_before + 100);

  // Then the base falls silent; time goes on.
  messages_.clear();
  const double last = TicksToSeconds(kStart + 8 * kSecond);
  // Four seconds of silence is not yet enough to drop the base; 5.1 seconds is.
  framer_->Advance(last + 4.0);
  Drain();
  EXPECT_TRUE(messages_.empty());
  framer_->Advance(last + 5.1);
  Drain();
  EXPECT_EQ(messages_, std::vector<std::string>{"drop 00D50001 u10002 (i1)\n"});
  // After the drop, GetTime reports the largest double.
  EXPECT_EQ(framer_->GetTime(), std::numeric_limits<double>::max());
}

}  // namespace framer_room_test
}  // namespace corvan
