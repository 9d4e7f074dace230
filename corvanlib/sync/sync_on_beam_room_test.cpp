// The sync-on-beam strategy against the synthetic room: two bases on their own channels, the
// receiver's events with ground truth, and BDX frames carried one bit per sync.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "corvanlib/config/base_dynamic_state.h"
#include "corvanlib/config/base_station_info.h"
#include "corvanlib/sync/disambiguation_mode.h"
#include "corvanlib/sync/disambiguator.h"
#include "testing/room/bdx_frame_encoder.h"
#include "testing/room/bdx_payload_builder.h"
#include "testing/room/channel_event_generator.h"
#include "testing/room/sync_code.h"

namespace corvan {
namespace sync_on_beam_room_test {

constexpr double kTwoPi = 6.283185307179586;
constexpr int64_t kStart = room::kEarliestStreamTicks;
constexpr int64_t kJitterTicks = 6;

struct Deleter {
  void operator()(IDisambiguator* d) const { DestroyDisambiguator(d); }
};

struct BaseSetup {
  int channel;
  uint32_t tag;
  int64_t first_sync_ticks;
  room::BdxPayloadFields bdx;
};

// Channel 2 sends a version 8 frame (443 bits), channel 9 a version 7 frame (426 bits).
std::vector<BaseSetup> Bases() {
  BaseSetup a{2, 0, kStart, {}};
  a.bdx.version = 8;
  a.bdx.serialNumber = 0x2A2A0002u;
  a.bdx.modelId = 13;
  a.bdx.modeByte = 0x80 | 2;
  a.bdx.axes[0] = {0.01f, -0.02f, 0.003f, 1.5f, 0.0004f, 0.5f, 0.0006f};
  a.bdx.axes[1] = {-0.015f, 0.025f, -0.002f, 2.5f, 0.0003f, 1.0f, 0.0002f};
  BaseSetup b{9, 1, kStart + 123457, {}};
  b.bdx.version = 7;
  b.bdx.serialNumber = 0xBEEFu;
  b.bdx.modelId = 13;
  b.bdx.modeByte = 3 + 9;  // before version 8, channels count from mode value 3
  b.bdx.axes[0].phase = 0.125f;
  return {a, b};
}

// Sensors 0 to 4 see both sweeps, sensor 7 only the first.
double TruthAngle(uint32_t sensor, int axis) {
  if (sensor == 7) return 1.9;
  return axis == 0 ? 0.6 + 0.15 * sensor : 3.4 + 0.2 * sensor;
}

room::RoomScene Scene(const std::vector<BaseSetup>& setups) {
  room::RoomScene scene;
  scene.noise.hit_jitter_ticks = kJitterTicks;
  scene.noise.seed = 11;
  for (const BaseSetup& setup : setups) {
    room::RoomBaseStation base = room::SyncOnBeamBase(setup.channel, setup.first_sync_ticks);
    base.tag = setup.tag;
    base.bdx_bits = room::EncodeBdxFrame(room::BuildBdxPayload(setup.bdx));
    const int index = static_cast<int>(scene.bases.size());
    scene.bases.push_back(base);
    for (uint32_t sensor : {0u, 1u, 2u, 3u, 4u, 7u}) {
      room::SensorView view;
      view.base = index;
      view.sensor = sensor;
      view.sees_sync = false;
      view.hit = {true, sensor != 7};
      view.angle_rad = {TruthAngle(sensor, 0), TruthAngle(sensor, 1)};
      scene.views.push_back(view);
    }
  }
  return scene;
}

struct SyncRecord {
  int channel;
  room::SyncTruth truth;
};

class SyncOnBeamRoomTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DisambiguationOptions options;  // right syncs, identified bases only
    sob_.reset(CreateDisambiguator(kDisambiguationSyncOnBeam, &options, 0));
    ASSERT_NE(sob_, nullptr);
  }

  // Feeds the stream and takes whatever output is ready after each event.
  void Feed(const room::RoomScene& scene, const room::ChannelEventStream& stream) {
    for (const room::SyncTruth& sync : stream.syncs) {
      const int channel = scene.bases[sync.base].channel;
      syncs_[sync.start_ticks] = {channel, sync};
    }
    for (const room::ChannelEvent& event : stream.events) {
      if (event.kind == room::ChannelEvent::Kind::kSync) {
        sob_->ProcessChannelSync(event.channel, event.data_bit, event.tag, event.seconds());
      } else {
        sob_->ProcessChannelHit(event.channel, event.sensor, event.seconds());
      }
      Drain(event.seconds());
    }
  }

  void Drain(double now) {
    OpticalFrame frame;
    while (sob_->PopFrame(&frame)) frames_.push_back(frame);
    BaseStationInfo info;
    BaseDynamicState dynamic;
    while (sob_->PopBdx(&info, &dynamic)) {
      if (first_bdx_.count(dynamic.channel) == 0) {
        first_bdx_[dynamic.channel] = {info, dynamic, now};
      }
    }
    std::string message;
    while (sob_->PopMessage(&message)) messages_.push_back(message);
  }

  // The truth of the sync at `seconds`, or null.
  const SyncRecord* SyncAt(double seconds) const {
    const auto found = syncs_.find(std::llround(seconds * room::kTicksPerSecond));
    return found == syncs_.end() ? nullptr : &found->second;
  }

  struct Bdx {
    BaseStationInfo info;
    BaseDynamicState dynamic;
    double time;
  };

  std::unique_ptr<IDisambiguator, Deleter> sob_;
  std::map<int64_t, SyncRecord> syncs_;
  std::vector<OpticalFrame> frames_;
  std::vector<std::string> messages_;
  std::map<int, Bdx> first_bdx_;
};

TEST_F(SyncOnBeamRoomTest, FramesBdxAndChannelMessagesMatchTheRoom) {
  const std::vector<BaseSetup> setups = Bases();
  const int64_t both_until = kStart + 11 * room::kTicksPerSecond;
  const room::RoomScene both = Scene(setups);
  Feed(both, room::GenerateChannelEvents(both, kStart, both_until));
  // Channel 2's base falls silent; channel 9's runs on long enough for the drop.
  const room::RoomScene alone = Scene({setups[1]});
  Feed(alone,
       room::GenerateChannelEvents(alone, both_until, both_until + 10 * room::kTicksPerSecond));

  // BDX records, decoded from each channel's sync bits.
  ASSERT_EQ(first_bdx_.size(), 2u);
  for (const BaseSetup& setup : setups) {
    SCOPED_TRACE(setup.channel);
    ASSERT_EQ(first_bdx_.count(setup.channel), 1u);
    const Bdx& bdx = first_bdx_[setup.channel];
    EXPECT_TRUE(bdx.info.valid);
    EXPECT_EQ(bdx.info.serialNumber, setup.bdx.serialNumber);
    EXPECT_EQ(bdx.info.modelId, 13);
    EXPECT_EQ(bdx.dynamic.mode, BaseDynamicState::MODE_SOB);
    EXPECT_EQ(bdx.dynamic.channel, setup.channel);
    const std::array<double, 14> carried = room::CarriedCalibration(setup.bdx);
    ASSERT_EQ(bdx.info.baseCalibration.size(), 14u);
    for (int i = 0; i < 14; ++i) EXPECT_EQ(bdx.info.baseCalibration[i], carried[i]) << i;
  }

  EXPECT_EQ(messages_, (std::vector<std::string>{
                           "SOB: add S-3\n",
                           "SOB: add S-10 also seeing S-3\n",
                           "SOB: drop S-3 (2A2A0002) seeing S-10 (    BEEF)\n",
                       }));

  // Frames: identified bases only, fields and angles from the truth.
  std::map<int, int> channel_of_id;
  std::map<int, double> last_real_left;  // by channel
  int real_frames = 0;
  int assumed_frames = 0;
  double previous_key = 0.0;
  for (const OpticalFrame& frame : frames_) {
    const int channel = frame.serial_number == setups[0].bdx.serialNumber ? 2 : 9;
    ASSERT_EQ(frame.serial_number, setups[channel == 2 ? 0 : 1].bdx.serialNumber);
    EXPECT_GE(frame.left_sync_time, first_bdx_[channel].time - 2 * frame.ideal_period);
    EXPECT_EQ(frame.ideal_period, room::TicksToSeconds(room::SobChannelPeriodTicks(channel)));
    EXPECT_FALSE(frame.high_frame_jitter);
    if (channel_of_id.count(frame.unique_base_id) == 0)
      channel_of_id[frame.unique_base_id] = channel;
    EXPECT_EQ(channel_of_id[frame.unique_base_id], channel);

    const SyncRecord* left = SyncAt(frame.left_sync_time);
    if (!frame.left_sync_is_real) {
      // Channel 2 after its base fell silent: one empty, assumed frame per period.
      ++assumed_frames;
      EXPECT_EQ(channel, 2);
      EXPECT_EQ(left, nullptr);
      EXPECT_GT(frame.left_sync_time, last_real_left[2]);
      EXPECT_TRUE(frame.samples.empty());
      EXPECT_EQ(frame.bdxBit, 255);
      EXPECT_EQ(frame.bdxIndex, 0);
      EXPECT_FALSE(frame.right_sync_is_real_as_it_gets);
      continue;
    }
    ++real_frames;
    ASSERT_NE(left, nullptr) << frame.left_sync_time;
    EXPECT_EQ(left->channel, channel);
    last_real_left[channel] = std::max(last_real_left[channel], frame.left_sync_time);
    EXPECT_EQ(frame.bdxBit, left->truth.data_bit);
    EXPECT_EQ(frame.bdxIndex, left->truth.sync_number);
    const double period = frame.ideal_period;
    const SyncRecord* right = SyncAt(frame.right_sync_time);
    if (right != nullptr) {
      EXPECT_TRUE(frame.right_sync_is_real_as_it_gets);
      EXPECT_NEAR(frame.right_sync_time - frame.left_sync_time, period, 1e-9);
    } else {
      // The last frame of the silent base closes on the deadline.
      EXPECT_EQ(channel, 2);
      EXPECT_FALSE(frame.right_sync_is_real_as_it_gets);
    }
    ASSERT_EQ(frame.samples.size(), frame.axis == 0 ? 6u : 5u);
    const double tolerance = (kJitterTicks + 0.5) / (period * room::kTicksPerSecond) * kTwoPi;
    for (const OpticalSample& sample : frame.samples) {
      SCOPED_TRACE(sample.id);
      EXPECT_EQ(sample.axis, frame.axis);
      EXPECT_NEAR(sample.angle, TruthAngle(sample.id, frame.axis), tolerance);
      EXPECT_EQ(sample.width, room::TicksToSeconds(250));
    }
    // Frames with hits leave in time order across both channels.
    const double key = frame.samples.front().time + frame.samples.front().width / 2;
    EXPECT_GE(key, previous_key);
    previous_key = key;
  }
  // Both bases give two frames per period once identified: about 2.2 s of channel 2 and
  // 12.3 s of channel 9 after ~8.9 s of BDX; channel 2's silent periods until the drop.
  EXPECT_GT(real_frames, 2 * (90 + 550));
  EXPECT_GT(assumed_frames, 400);
  EXPECT_LT(assumed_frames, 470);
}

}  // namespace sync_on_beam_room_test
}  // namespace corvan
