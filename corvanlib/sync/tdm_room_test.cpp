// The TDM strategy against the synthetic room: a cable-synced master and slave taking turns,
// sensors at known angles, and BDX frames carried one bit per sync.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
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

namespace corvan {
namespace tdm_room_test {

// Converts a fraction of a rotor period into radians.
constexpr double kTwoPi = 6.283185307179586;
constexpr int64_t kStart = room::kEarliestStreamTicks + 123457;  // off the 1/60 s grid
constexpr int64_t kSecond = room::kTicksPerSecond;
// Each base is seen by this many sensors, so every frame should carry exactly this many samples.
constexpr uint32_t kSensors = 6;

// Lets unique_ptr release the disambiguator through DestroyDisambiguator.
struct Deleter {
  void operator()(IDisambiguator* d) const { DestroyDisambiguator(d); }
};

// Version 6 frames are 358 bits long, versions 4 and 5 341 bits: one for each vote ring.
room::BdxPayloadFields Payload(int version, uint32_t serial, uint8_t model, uint8_t mode_byte) {
  room::BdxPayloadFields fields;
  fields.version = version;
  fields.serialNumber = serial;
  fields.modelId = model;
  fields.modeByte = mode_byte;
  fields.axes[0] = {0.01f, -0.02f, 0.003f, 1.5f, 0.0004f, 0.0f, 0.0f};
  fields.axes[1] = {-0.015f, 0.025f, -0.002f, 2.5f, 0.0003f, 0.0f, 0.0f};
  // Adds 0.001 times the serial's low four bits to axis 0's phase: +0.013 for 0x1A2B3C4D and
  // +0.014 for 0x00C0FFEE. This gives the two default payloads different carried values.
  fields.axes[0].phase += 0.001f * static_cast<float>(serial & 0xF);
  return fields;
}

// Within the sweep window of a slot, a twelfth to five twelfths of a period after the sync.
double TruthAngle(int base, uint32_t sensor, int axis) {
  // Linear in base, sensor and axis. With six sensors it ranges from 0.8 up to 1.95 rad (base 1,
  // sensor 5, axis 1). Both lie between 2π/12 ≈ 0.52 and 5·2π/12 ≈ 2.62.
  return 0.8 + 0.2 * sensor + 0.1 * axis + 0.05 * base;
}

// The default is a version 6 master and a version 4 slave, both model 5 and mode 0, with sensor
// type 0 and no noise. The failure tests alter only the offset or the slave payload.
struct RoomSetup {
  int64_t slave_offset_ticks = room::kTdmSlaveOffsetTicks;
  room::BdxPayloadFields master = Payload(6, 0x1A2B3C4Du, 5, 0);  // mode value 0: A
  room::BdxPayloadFields slave = Payload(4, 0x00C0FFEEu, 5, 0);
  uint32_t sensor_type = 0;
  room::RoomNoise noise;
};

room::RoomScene Scene(const RoomSetup& setup) {
  room::RoomScene scene;
  const std::array<room::RoomBaseStation, 2> pair =
      room::TdmBasePair(kStart, setup.slave_offset_ticks);
  const room::BdxPayloadFields* payloads[2] = {&setup.master, &setup.slave};
  for (int b = 0; b < 2; ++b) {
    room::RoomBaseStation base = pair[b];
    base.bdx_bits = room::EncodeBdxFrame(room::BuildBdxPayload(*payloads[b]));
    // Gives position 5 for the master and 22 for the slave, so the two bases do not share a
    // starting position.
    base.bdx_first_position = 17 * b + 5;
    scene.bases.push_back(base);
    for (uint32_t sensor = 0; sensor < kSensors; ++sensor) {
      room::SensorView view;
      view.base = b;
      view.sensor = sensor;
      view.angle_rad = {TruthAngle(b, sensor, 0), TruthAngle(b, sensor, 1)};
      scene.views.push_back(view);
    }
  }
  // Runs pass the same type to Make, so the latency the room adds matches what the disambiguator
  // assumes.
  scene.device.sensor_type = setup.sensor_type;
  scene.noise = setup.noise;
  return scene;
}

// One disambiguator fed from the room, with everything it put out.
class RoomRun {
 public:
  // reset destroys any earlier disambiguator through Deleter before keeping the new one.
  IDisambiguator* Make(bool right_sync, uint32_t sensor_type) {
    DisambiguationOptions options;
    options.rightSync = right_sync;
    tdm.reset(CreateDisambiguator(kDisambiguationTdm, &options, sensor_type));
    return tdm.get();
  }

  // Feeds the stream pulse by pulse, as the report thread would deliver it, and takes the
  // output after each pulse.
  void Feed(const room::PulseStream& stream) {
    // Keyed by start ticks for SyncNear; a sync with an equal start would replace an earlier one.
    for (const room::SyncTruth& sync : stream.syncs) syncs[sync.start_ticks] = sync;
    for (const room::SyntheticPulse& pulse : stream.pulses) {
      const uint32_t flags = tdm->ProcessSensorHit(pulse.sensor, TicksToSeconds(pulse.start_ticks),
                                                   TicksToSeconds(pulse.width_ticks));
      ++pulses;
      if ((flags & kDisambiguatorBaseConfigDecoded) != 0) {
        const BaseStationInfo* config = tdm->GetBaseConfig();
        EXPECT_NE(config, nullptr);
        // A set, so repeated decodes of one serial count once.
        if (config != nullptr) configs_seen.insert(config->serialNumber);
      }
      // Draining after every pulse stamps each popped record with the start of the pulse that
      // produced it.
      Drain(pulse.start_ticks);
    }
  }

  // Empties each output queue completely, in the order frames, records, messages, events.
  void Drain(int64_t now) {
    OpticalFrame frame;
    while (tdm->PopFrame(&frame)) frames.push_back(frame);
    Bdx record;
    while (tdm->PopBdx(&record.info, &record.dynamic)) {
      record.ticks = now;
      records.push_back(record);
    }
    std::string message;
    while (tdm->PopMessage(&message)) messages.push_back(message);
    SourceEventRecord event;
    while (tdm->PopEvent(&event)) events.push_back(event);
  }

  // The sync that starts within `slack` ticks of `seconds`, or null.
  const room::SyncTruth* SyncNear(double seconds, int64_t slack) const {
    // lower_bound(ticks - slack) finds the earliest sync at or after the window's low edge. For
    // ticks 1000 and slack 2, a sync at 1001 is found and one at 1003 is not.
    const int64_t ticks = std::llround(seconds * kTicksPerSecond);
    const auto found = syncs.lower_bound(ticks - slack);
    if (found == syncs.end() || found->first > ticks + slack) return nullptr;
    return &found->second;
  }

  struct Bdx {  // a popped record and the pulse after which it came
    BaseStationInfo info;
    BaseDynamicState dynamic;
    int64_t ticks = 0;
  };

  std::unique_ptr<IDisambiguator, Deleter> tdm;
  std::map<int64_t, room::SyncTruth> syncs;
  std::vector<OpticalFrame> frames;
  std::vector<Bdx> records;
  std::vector<std::string> messages;
  std::vector<SourceEventRecord> events;
  std::set<uint32_t> configs_seen;
  int pulses = 0;
};

// Returns the first record in pop order, which is when the base was first identified.
const RoomRun::Bdx* FirstBdxOf(const std::vector<RoomRun::Bdx>& records, uint32_t serial) {
  for (const RoomRun::Bdx& record : records) {
    if (record.info.serialNumber == serial) return &record;
  }
  return nullptr;
}

TEST(TdmRoom, MasterAndSlaveFramesAndRecordsMatchTheRoom) {
  struct Case {
    const char* name;
    bool right_sync;
    uint32_t sensor_type;
    room::RoomNoise noise;
  };
  // Seeded, so the noisy case produces the same stream on every run.
  room::RoomNoise noisy;
  noisy.seed = 5;
  noisy.sync_start_jitter_ticks = 2;
  noisy.sync_width_jitter_ticks = 20;
  noisy.hit_jitter_ticks = 5;
  const Case kCases[] = {
      {"right syncs, no latency, exact", true, 0, room::RoomNoise()},
      {"predicted right syncs, 125 ticks of latency, noisy", false, 5, noisy},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    RoomRun run;
    RoomSetup setup;
    setup.sensor_type = c.sensor_type;
    setup.noise = c.noise;
    run.Make(c.right_sync, c.sensor_type);
    const room::RoomScene scene = Scene(setup);
    run.Feed(room::GeneratePulses(scene, kStart, kStart + 7 * kSecond));

    // Exactly one acquisition message means the run never reset.
    EXPECT_EQ(run.messages, std::vector<std::string>{"tdm sync acquired\n"});
    EXPECT_TRUE(run.events.empty());

    // Each base's BDX frame, decoded from one bit per sync by its own ring.
    const room::BdxPayloadFields* payloads[2] = {&setup.master, &setup.slave};
    int64_t identified_at[2] = {0, 0};
    for (int b = 0; b < 2; ++b) {
      SCOPED_TRACE(b);
      const RoomRun::Bdx* bdx = FirstBdxOf(run.records, payloads[b]->serialNumber);
      ASSERT_NE(bdx, nullptr);
      // Kept to bound the frame count below, since frames only come after identification.
      identified_at[b] = bdx->ticks;
      EXPECT_TRUE(bdx->info.valid);
      EXPECT_EQ(bdx->info.modelId, 5);
      EXPECT_EQ(bdx->dynamic.mode, b == 0 ? BaseDynamicState::MODE_A : 0);
      const std::array<double, 14> carried = room::CarriedCalibration(*payloads[b]);
      ASSERT_EQ(bdx->info.baseCalibration.size(), 14u);
      // Exact equality: the decoded calibration must be the carried values bit for bit.
      for (int i = 0; i < 14; ++i) EXPECT_EQ(bdx->info.baseCalibration[i], carried[i]) << i;
      EXPECT_EQ(run.configs_seen.count(payloads[b]->serialNumber), 1u);
      // A decoded ring starts over: the next record comes one frame length later.
      std::vector<int64_t> decoded_at;
      for (const RoomRun::Bdx& record : run.records) {
        if (record.info.serialNumber == payloads[b]->serialNumber) {
          decoded_at.push_back(record.ticks);
        }
      }
      // Per Payload's note this is 358 bits for the master and 341 for the slave. The second
      // decode should follow the first by frame_bits half rotor periods, give or take half a
      // period.
      const int64_t frame_bits =
          room::BdxFrameBitCount(room::BdxPayloadLengthForVersion(payloads[b]->version));
      ASSERT_EQ(decoded_at.size(), 2u);
      EXPECT_NEAR(static_cast<double>(decoded_at[1] - decoded_at[0]),
                  static_cast<double>(frame_bits * room::kRotorPeriodTicks / 2),
                  room::kRotorPeriodTicks / 2);
    }
    // No record may name a serial that neither base carries.
    for (const RoomRun::Bdx& record : run.records) {
      EXPECT_TRUE(record.info.serialNumber == setup.master.serialNumber ||
                  record.info.serialNumber == setup.slave.serialNumber);
    }

    // Frames: identified bases only, each slot's sweeping base, angles from the truth.
    const int64_t slack = c.noise.sync_start_jitter_ticks;
    // Half the sensor latency as an angle. For 125 ticks this is 62.5 / kRotorPeriodTicks of a
    // turn, times 2π.
    const double latency_angle =
        room::SensorLatencyTicks(c.sensor_type) / 2.0 / room::kRotorPeriodTicks * kTwoPi;
    // Hit jitter plus two sync-start slacks plus one tick, as an angle: 10 ticks in the noisy case
    // and 1 tick in the exact one.
    const double tolerance =
        (c.noise.hit_jitter_ticks + 2 * slack + 1.0) / room::kRotorPeriodTicks * kTwoPi;
    std::map<int32_t, int> base_of_id;
    std::map<int32_t, int64_t> index_offset;  // bdxIndex - sync number, by unique id
    int frames_of[2] = {0, 0};
    for (const OpticalFrame& frame : run.frames) {
      // The frame's left sync must match a real sync within the start jitter, and that sync's base
      // decides which payload and truth the frame is checked against.
      const room::SyncTruth* left = run.SyncNear(frame.left_sync_time, slack);
      ASSERT_NE(left, nullptr) << frame.left_sync_time;
      const int b = left->base;
      SCOPED_TRACE(testing::Message() << "base " << b << " sync " << left->sync_number);
      ++frames_of[b];
      EXPECT_TRUE(left->sweeps);
      EXPECT_EQ(frame.serial_number, payloads[b]->serialNumber);
      EXPECT_EQ(frame.axis, left->axis);
      EXPECT_EQ(frame.bdxBit, left->data_bit);
      // The expected width is computed without noise, so it must equal the code width plus the
      // latency exactly.
      EXPECT_EQ(frame.expected_sync_width,
                TicksToSeconds(left->code_width_ticks + room::SensorLatencyTicks(c.sensor_type)));
      // The measured width may differ by the width jitter plus both start jitters. The 1e-12 term
      // absorbs float rounding.
      EXPECT_NEAR(frame.sync_width, frame.expected_sync_width,
                  TicksToSeconds(c.noise.sync_width_jitter_ticks + 2 * slack) + 1e-12);
      EXPECT_TRUE(frame.left_sync_is_real);
      EXPECT_TRUE(frame.right_sync_is_real_as_it_gets);
      EXPECT_FALSE(frame.high_frame_jitter);
      // The smoothed period follows the sync jitter a little.
      EXPECT_NEAR(frame.average_period, TicksToSeconds(room::kRotorPeriodTicks),
                  TicksToSeconds(slack) + 1e-12);
      EXPECT_NEAR(frame.previous_period, TicksToSeconds(room::kRotorPeriodTicks),
                  TicksToSeconds(2 * slack) + 1e-12);
      if (c.right_sync) {
        const room::SyncTruth* right = run.SyncNear(frame.right_sync_time, slack);
        ASSERT_NE(right, nullptr);
        EXPECT_EQ(right->base, b);
        // The right sync must be the same base's sync two numbers later.
        EXPECT_EQ(right->sync_number, left->sync_number + 2);
      }
      // The first frame fixes each id's base and index offset; every later frame must agree, so an
      // id never moves to the other base.
      if (base_of_id.count(frame.unique_base_id) == 0) {
        base_of_id[frame.unique_base_id] = b;
        index_offset[frame.unique_base_id] = frame.bdxIndex - left->sync_number;
      }
      EXPECT_EQ(base_of_id[frame.unique_base_id], b);
      // A constant offset means bdxIndex advances by exactly one per sync number.
      EXPECT_EQ(frame.bdxIndex - left->sync_number, index_offset[frame.unique_base_id]);
      // One sample per sensor, in sensor order.
      ASSERT_EQ(frame.samples.size(), kSensors);
      for (uint32_t sensor = 0; sensor < kSensors; ++sensor) {
        const OpticalSample& sample = frame.samples[sensor];
        EXPECT_EQ(sample.id, static_cast<int32_t>(sensor));
        EXPECT_EQ(sample.axis, frame.axis);
        EXPECT_NEAR(sample.angle, TruthAngle(b, sensor, frame.axis) + latency_angle, tolerance)
            << sensor;
      }
    }
    EXPECT_EQ(base_of_id.size(), 2u);
    // Once identified, a base sweeps in half of the slots: 60 run.frames a second each.
    for (int b = 0; b < 2; ++b) {
      // For example, identification 2 s after kStart leaves 5 s, so between 296 and 304 frames are
      // accepted.
      const double seconds = static_cast<double>(kStart + 7 * kSecond - identified_at[b]) / kSecond;
      EXPECT_GT(frames_of[b], 60 * seconds - 4) << b;
      EXPECT_LT(frames_of[b], 60 * seconds + 4) << b;
    }

    DisambiguatorStats stats;
    run.tdm->GetStats(&stats, false);
    // Every fed pulse must be counted, whatever became of it.
    EXPECT_EQ(stats.total, run.pulses);
    EXPECT_EQ(stats.sync_miss, 0);
    const std::string text = run.tdm->GetStatsString(false);
    char header[160];
    std::snprintf(header, sizeof(header),
                  "TDM total=%d invalid_long=0 runt=0 sync_miss=0 samples_in_sync_guard_band=0\n",
                  run.pulses);
    // rfind(header, 0) == 0 checks that the text starts with the header.
    EXPECT_EQ(text.rfind(header, 0), 0u) << text;
    for (int b = 0; b < 2; ++b) {
      for (int axis = 0; axis < 2; ++axis) {
        char line[64];
        // One line per base serial and axis, with the serial as eight hex digits.
        std::snprintf(line, sizeof(line), "    %08X:%d u", payloads[b]->serialNumber, axis);
        const size_t at = text.find(line);
        ASSERT_NE(at, std::string::npos) << line << "\n" << text;
        // If no newline follows, substr clamps the length and takes the rest of the text.
        const std::string rest = text.substr(at, text.find('\n', at) - at);
        EXPECT_NE(rest.find(" period=800000 "), std::string::npos) << rest;
        EXPECT_NE(rest.find(" sync_sensors=6.0 sample_sensors=6.0 multihit_sensors=0.00 "),
                  std::string::npos)
            << rest;
      }
    }
    // A NaN in any printed statistic would show up as "nan".
    EXPECT_EQ(text.find("nan"), std::string::npos);
  }
}

// event is the expected code of the first popped event, or 0 when no event may be popped.
struct FailureCase {
  const char* name;
  RoomSetup setup;
  const char* message;
  int32_t event;  // 0: none
};

TEST(TdmRoom, BasesThatCannotShareTheSlotsAreReset) {
  FailureCase unsynced{"not cable-synced", RoomSetup(),
                       "Multiple basestations locked to same phase. Please confirm TDM cable is "
                       "plugged in and bases are in proper A/B modes.\n",
                       9};
  unsynced.setup.slave_offset_ticks = 100000;  // an eighth of a period
  FailureCase slaves{"two slaves", RoomSetup(),
                     "Found two slave bases (one oblivious cable sync slave and one confused "
                     "optical sync slave).\n",
                     10};
  slaves.setup.slave = Payload(6, 0x00C0FFEEu, 5, 2);  // mode value 2: C
  FailureCase twins{"one serial twice", RoomSetup(), "Duplicate basestation serials detected.\n",
                    0};
  twins.setup.slave = Payload(4, twins.setup.master.serialNumber, 5, 0);
  // Each setup runs on a fresh disambiguator for 5 s. It must acquire, report its failure, then
  // acquire again after the reset.
  for (const FailureCase& c : {unsynced, slaves, twins}) {
    SCOPED_TRACE(c.name);
    RoomRun run;
    run.Make(true, 0);
    run.Feed(room::GeneratePulses(Scene(c.setup), kStart, kStart + 5 * kSecond));
    ASSERT_GE(run.messages.size(), 3u);
    EXPECT_EQ(run.messages[0], "tdm sync acquired\n");
    EXPECT_EQ(run.messages[1], c.message);
    EXPECT_EQ(run.messages[2], "tdm sync acquired\n");  // found again after the reset
    if (c.event != 0) {
      ASSERT_FALSE(run.events.empty());
      EXPECT_EQ(run.events[0].code, c.event);
      EXPECT_EQ(run.events[0].data, 0);
      // The event must carry data 0 and a time no earlier than the stream start.
      EXPECT_GE(run.events[0].time, TicksToSeconds(kStart));
    } else {
      EXPECT_TRUE(run.events.empty());
    }
  }
}

TEST(TdmRoom, MissedSyncsKeepTheBdxPositionsAndAMissedMasterIsHeldOneUnitAway) {
  RoomSetup setup;
  const room::RoomScene scene = Scene(setup);
  room::PulseStream stream = room::GeneratePulses(scene, kStart, kStart + 7 * kSecond);
  // No sensor sees the master's syncs 100 and 101 (in its own turn), nor 250 (in the
  // slave's turn, where the master is held at one unit before the slave's sync).
  const std::set<int64_t> hidden = {100, 101, 250};
  room::PulseStream seen;
  seen.syncs = stream.syncs;
  // Drops only sync-flash pulses of base 0 with hidden sync numbers. truth is appended alongside,
  // so both vectors stay aligned by index.
  for (size_t i = 0; i < stream.pulses.size(); ++i) {
    const room::PulseTruth& truth = stream.truth[i];
    const room::SyncTruth& sync = stream.syncs[truth.sync];
    if (truth.kind == room::PulseKind::kSyncFlash && truth.base == 0 &&
        hidden.count(sync.sync_number) != 0) {
      continue;
    }
    seen.pulses.push_back(stream.pulses[i]);
    seen.truth.push_back(truth);
  }
  // Each hidden sync was seen once by each of the six sensors, so 18 pulses go.
  ASSERT_EQ(seen.pulses.size(), stream.pulses.size() - 3 * kSensors);

  RoomRun run;
  run.Make(true, 0);
  run.Feed(seen);
  EXPECT_EQ(run.messages, std::vector<std::string>{"tdm sync acquired\n"});
  DisambiguatorStats stats;
  run.tdm->GetStats(&stats, false);
  // One miss for each hidden sync.
  EXPECT_EQ(stats.sync_miss, 3);
  // Each miss was a vote for no bit that still moved the rings on: both frames decode.
  const RoomRun::Bdx* master = FirstBdxOf(run.records, setup.master.serialNumber);
  ASSERT_NE(master, nullptr);
  const std::array<double, 14> carried = room::CarriedCalibration(setup.master);
  for (int i = 0; i < 14; ++i) EXPECT_EQ(master->info.baseCalibration[i], carried[i]) << i;
  EXPECT_NE(FirstBdxOf(run.records, setup.slave.serialNumber), nullptr);
  // The master's frames after the hold start on its real syncs again.
  int late_master_frames = 0;
  for (const OpticalFrame& frame : run.frames) {
    // There is no noise, so every frame's left sync must match a start exactly.
    const room::SyncTruth* left = run.SyncNear(frame.left_sync_time, 0);
    ASSERT_NE(left, nullptr);
    // No frame may start on a hidden master sync.
    EXPECT_EQ(hidden.count(left->sync_number) != 0 && left->base == 0, false);
    // Over 100 master frames after sync 250 show that tracking of the master resumed.
    if (left->base == 0 && left->sync_number > 250) ++late_master_frames;
  }
  EXPECT_GT(late_master_frames, 100);
}

TEST(TdmRoom, RecordsClaimingSyncOnBeamAreQueuedAsModeUnknownWithOneWarning) {
  RoomSetup setup;
  // Model 13 before version 8: mode values from 3 on are sync-on-beam channels.
  setup.master = Payload(6, 0x0BEA0001u, 13, 3 + 2);
  setup.slave = Payload(6, 0x0BEA0002u, 13, 3 + 7);
  const room::PulseStream stream = room::GeneratePulses(Scene(setup), kStart, kStart + 5 * kSecond);
  std::vector<std::string> warnings_by_object;
  // Two disambiguators built in turn in one process on the same stream.
  for (int object = 0; object < 2; ++object) {
    SCOPED_TRACE(object);
    RoomRun run;
    run.Make(true, 0);
    run.Feed(stream);
    ASSERT_GE(run.records.size(), 2u);
    for (const RoomRun::Bdx& record : run.records) {
      EXPECT_EQ(record.dynamic.mode, BaseDynamicState::MODE_UNKNOWN);
      EXPECT_EQ(record.dynamic.channel, 0);
    }
    EXPECT_NE(FirstBdxOf(run.records, 0x0BEA0001u), nullptr);
    EXPECT_NE(FirstBdxOf(run.records, 0x0BEA0002u), nullptr);
    const std::string warning =
        "Warning: TDM decoded bdx incorrectly specifies SOB mode. Forcing to MODE_UNKNOWN.\n";
    // Counts are kept as strings so the final comparison prints both objects' counts at once.
    warnings_by_object.push_back(
        std::to_string(std::count(run.messages.begin(), run.messages.end(), warning)));
    EXPECT_FALSE(run.frames.empty());
  }
  // Once per process, whichever object meets it first.
  EXPECT_EQ(warnings_by_object, (std::vector<std::string>{"1", "0"}));
}

}  // namespace tdm_room_test
}  // namespace corvan
