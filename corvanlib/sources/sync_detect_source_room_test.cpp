// The sync-detect source's auto mode with the real strategies, against the synthetic room: the
// first base configuration decides between TDM and the framer, and the frames that follow
// carry the base's serial.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "corvanlib/records/device_ticks.h"
#include "corvanlib/sources/sync_detect_source.h"
#include "corvanlib/sync/disambiguation_mode.h"
#include "testing/room/bdx_frame_encoder.h"
#include "testing/room/bdx_payload_builder.h"
#include "testing/room/pulse_generator.h"

namespace corvan {
namespace sync_detect_source_room_test {

constexpr int64_t kStart = room::kEarliestStreamTicks;
constexpr int64_t kSecond = room::kTicksPerSecond;

// Real strategies, told the room's sensor type (0, no latency) as a device would tell it.
class RoomSource : public CSwSyncDetectSource {
 public:
  explicit RoomSource(int32_t mode)
      : CSwSyncDetectSource("ROOM-DEVICE", mode, DisambiguationOptions()) {}

 protected:
  IDisambiguator* NewDisambiguator(int32_t mode, const DisambiguationOptions& options,
                                   uint32_t) override {
    return CreateDisambiguator(mode, &options, 0);
  }
};

room::BdxPayloadFields Payload(uint32_t serial, uint8_t model) {
  room::BdxPayloadFields fields;
  fields.version = 6;  // a frame length that every strategy collects
  fields.serialNumber = serial;
  fields.modelId = model;
  fields.axes[0] = {0.0625f, -0.0123f, 0.0456f, 1.75f, -0.0031f, 0.61f, 0.0027f};
  fields.axes[1] = {-0.1875f, 0.0211f, -0.0389f, -2.25f, 0.0042f, -1.3f, 0.0019f};
  return fields;
}

// Sensors 0 to 5 see the base's flashes and both sweeps.
room::RoomScene Scene(room::RoomBaseStation base, const room::BdxPayloadFields& fields) {
  room::RoomScene scene;
  base.bdx_bits = room::EncodeBdxFrame(room::BuildBdxPayload(fields));
  base.bdx_first_position = 40;
  scene.bases.push_back(base);
  const bool single_rotor = base.kind == room::BaseKind::kSingleRotor;
  for (uint32_t s = 0; s < 6; ++s) {
    room::SensorView view;
    view.base = 0;
    view.sensor = s;
    view.angle_rad = single_rotor ? std::array<double, 2>{0.8 + 0.25 * s, 3.5 + 0.3 * s}
                                  : std::array<double, 2>{0.7 + 0.25 * s, 0.9 + 0.2 * s};
    scene.views.push_back(view);
  }
  scene.noise = {11, 2, 20, 3};  // seed, sync start, sync width, hit
  return scene;
}

TEST(SyncDetectSourceRoom, AutoModeChoosesByTheFirstBaseConfiguration) {
  struct Case {
    const char* name;
    room::RoomBaseStation base;
    uint8_t model_id;  // 5: a two-rotor base, 11: a single-rotor one
    const char* selected;
    int32_t kept_mode;
  };
  const Case kCases[] = {
      {"two rotors", room::TwoRotorBase(kStart + 4321), 5, "SwSyncDetect selected tdm\n",
       kDisambiguationTdm},
      {"one rotor", room::SingleRotorBase(kStart + 777), 11, "SwSyncDetect selected framer\n",
       kDisambiguationFramer},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const room::BdxPayloadFields fields = Payload(0x0DEC1DE5u, c.model_id);
    const room::PulseStream stream =
        room::GeneratePulses(Scene(c.base, fields), kStart, kStart + 8 * kSecond);
    RoomSource source(kDisambiguationAuto);
    source.Start();
    std::vector<std::string> lines;
    std::vector<OpticalFrame> frames;
    auto drain = [&] {
      std::string line;
      while (source.PopMessage(&line)) lines.push_back(line);
      OpticalFrame frame;
      while (source.PopFrame(&frame)) frames.push_back(frame);
    };
    for (const room::SyntheticPulse& pulse : stream.pulses) {
      source.OnOpticalSample(static_cast<int>(pulse.sensor), TicksToSeconds(pulse.start_ticks),
                             TicksToSeconds(pulse.width_ticks));
      drain();
    }
    const auto selected = std::find(lines.begin(), lines.end(), std::string(c.selected));
    ASSERT_NE(selected, lines.end()) << testing::PrintToString(lines);
    // The line before the selection says which strategy decoded the base first, and how many
    // rotors the base has.
    ASSERT_NE(selected, lines.begin());
    const std::string rotors = c.kept_mode == kDisambiguationTdm ? "2" : "1";
    EXPECT_NE(selected[-1].find(
                  " disambiguator provided base configuration. Rotor count: " + rotors + "\n"),
              std::string::npos)
        << selected[-1];
    EXPECT_EQ(std::count(lines.begin(), lines.end(), std::string(c.selected)), 1);
    EXPECT_EQ(source.GetDisplayName(), std::string("auto disambiguator (selected ") +
                                           DisambiguationModeName(c.kept_mode) + ") (right sync)");
    // Frames of the identified base follow, both axes, every one with its serial.
    ASSERT_GT(frames.size(), 100u) << testing::PrintToString(lines);
    int axes[2] = {0, 0};
    for (const OpticalFrame& frame : frames) {
      EXPECT_EQ(frame.serial_number, fields.serialNumber);
      ++axes[frame.axis & 1];
    }
    EXPECT_GT(axes[0], 50);
    EXPECT_GT(axes[1], 50);
    source.Stop();
  }
}

}  // namespace sync_detect_source_room_test
}  // namespace corvan
