/*
 * Turns a setup's bases into the room simulator's stations, and checks a setup before it runs.
 * PayloadOf maps a base's identity and calibration array to BDX payload fields. PrepareRoomBases
 * encodes those fields into each station's frame bits and keeps the calibration as the payload
 * carries it, so the truth matches what a decoder reads. It then gives two flashing bases of one
 * kind alternating sweep periods. CheckSetup gathers every problem as newline-ended text; the text
 * is empty when there are none.
 */
#include "testing/scene/room_bases.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <sstream>

#include "testing/room/bdx_frame_encoder.h"
#include "testing/room/bdx_payload_builder.h"
#include "testing/room/sync_code.h"

namespace corvan {
namespace scene {
namespace {

int64_t SecondsToTicks(double seconds) {
  // Rounds to the nearest tick, so a 0.00125 s offset becomes 0.00125 × kTicksPerSecond, rounded.
  return std::llround(seconds * static_cast<double>(room::kTicksPerSecond));
}

}  // namespace

room::BdxPayloadFields PayloadOf(const SceneBase& base) {
  room::BdxPayloadFields fields;
  fields.version = base.bdx_version;
  fields.serialNumber = base.serial;
  fields.modelId = base.model_id;
  for (int a = 0; a < 2; ++a) {
    // The array holds axis 0's values, then axis 1's, kValuesPerAxis each; v points at axis a's
    // block. Values narrow to float for the payload.
    const double* v = base.calibration.data() + a * room::kValuesPerAxis;
    room::BdxAxisCalibration& axis = fields.axes[a];
    axis.tilt = static_cast<float>(v[room::kTilt]);
    axis.phase = static_cast<float>(v[room::kPhase]);
    axis.curve = static_cast<float>(v[room::kCurve]);
    axis.harmonicPhase = static_cast<float>(v[room::kHarmonicPhase]);
    axis.harmonicMagnitude = static_cast<float>(v[room::kHarmonicMagnitude]);
    axis.curveModPhase = static_cast<float>(v[room::kCurveModPhase]);
    axis.curveModMagnitude = static_cast<float>(v[room::kCurveModMagnitude]);
  }
  // A sync-on-beam base sets the top bit of modeByte and puts its channel in the low bits: channel
  // 3 gives 0x83. Other bases keep the default.
  if (base.sync == SyncMode::kSyncOnBeam)
    fields.modeByte = static_cast<uint8_t>(0x80 | base.channel);
  // Every base sends the same gravity, whatever its pose.
  fields.gravity = {0, 127, 0};
  return fields;
}

std::string CheckSetup(const SceneSetup& setup) {
  std::ostringstream problems;
  std::set<int> channels;
  for (size_t i = 0; i < setup.bases.size(); ++i) {
    const SceneBase& base = setup.bases[i];
    const std::string where = "base " + std::to_string(i) + ": ";
    // The kind given by the model id must agree with the sync mode. A two-rotor id with any other
    // mode is reported, and so is any other id with kTwoRotor.
    const bool two_rotor_kind = room::RoomModelKind(base.model_id) == room::kTwoRotorKind;
    if (two_rotor_kind != (base.sync == SyncMode::kTwoRotor)) {
      problems << where << "model id " << int{base.model_id}
               << (two_rotor_kind ? " has two rotors" : " has one rotor") << "\n";
    }
    // A payload length of zero marks an unsupported version.
    if (room::BdxPayloadLengthForVersion(base.bdx_version) == 0) {
      problems << where << "BDX version must be 1 to 8\n";
    }
    // A failed insert means a duplicate, so only the second base on a channel is reported. An
    // out-of-range channel short-circuits before the insert.
    if (base.sync == SyncMode::kSyncOnBeam &&
        (base.channel < 0 || base.channel >= room::kSobChannelCount ||
         !channels.insert(base.channel).second)) {
      problems << where << "each sync-on-beam base needs a channel of its own, 0 to 15\n";
    }
    // Written as a negation so that NaN fails too; start_seconds and miss_probability are checked
    // the same way.
    if (!(base.sync_offset_seconds >= 0 && base.sync_offset_seconds < 1)) {
      problems << where << "sync offset must lie in [0, 1) s\n";
    }
  }
  const size_t flashing =
      std::count_if(setup.bases.begin(), setup.bases.end(),
                    [](const SceneBase& b) { return b.sync != SyncMode::kSyncOnBeam; });
  // Both two-rotor and single-rotor bases count as flashing.
  if (flashing > 2) problems << "at most two bases that flash their syncs share a room\n";
  std::set<std::string> names;
  for (size_t i = 0; i < setup.devices.size(); ++i) {
    const SceneDevice& device = setup.devices[i];
    const std::string where = "device " + std::to_string(i) + ": ";
    // Device names and receiver serials share one set, so a receiver serial equal to a device name
    // also clashes. Event targets are resolved against the same set.
    if (!names.insert(device.Name()).second) problems << where << "name used twice\n";
    if (device.link == Link::kReceiver && !names.insert(device.receiver_serial).second) {
      problems << where << "receiver serial used twice\n";
    }
    if (device.sensor_type > 11) problems << where << "sensor type must be 0 to 11\n";
    if (!(device.start_seconds >= 1.0)) problems << where << "counter must start at 1 s or later\n";
    if (device.sweep_hit_width_ticks <= 0) problems << where << "hit width must be positive\n";
    for (const room::RoomSensor& sensor : device.sensors) {
      if (sensor.id > 31) problems << where << "sensor ids are 0 to 31\n";
    }
  }
  const SceneNoise& noise = setup.noise;
  if (noise.angle_sigma_rad < 0 || !(noise.miss_probability >= 0 && noise.miss_probability <= 1) ||
      noise.sync_width_jitter_ticks < 0 || noise.sync_start_jitter_ticks < 0 ||
      noise.hit_jitter_ticks < 0) {
    problems << "noise: negative or out of range\n";
  }
  for (size_t i = 0; i < setup.events.size(); ++i) {
    const SceneEvent& event = setup.events[i];
    const bool known = names.count(event.target) != 0;
    if (!known) problems << "event " << i << ": no device or receiver \"" << event.target << "\"\n";
    // Rejects zero, negative and NaN durations.
    if (event.action == SceneEvent::Action::kStall && !(event.seconds > 0)) {
      problems << "event " << i << ": a stall needs seconds\n";
    }
  }
  return problems.str();
}

std::vector<RoomBaseOfScene> PrepareRoomBases(const SceneSetup& setup) {
  std::vector<RoomBaseOfScene> out;
  std::vector<size_t> two_rotor;
  std::vector<size_t> single_rotor;
  for (const SceneBase& base : setup.bases) {
    RoomBaseOfScene prepared;
    const int64_t offset = SecondsToTicks(base.sync_offset_seconds);
    switch (base.sync) {
      case SyncMode::kTwoRotor:
        prepared.station = room::TwoRotorBase(offset);
        two_rotor.push_back(out.size());
        break;
      case SyncMode::kSingleRotor:
        prepared.station = room::SingleRotorBase(offset);
        single_rotor.push_back(out.size());
        break;
      case SyncMode::kSyncOnBeam:
        prepared.station = room::SyncOnBeamBase(base.channel, offset);
        break;
    }
    const room::BdxPayloadFields fields = PayloadOf(base);
    prepared.station.bdx_bits = room::EncodeBdxFrame(room::BuildBdxPayload(fields));
    prepared.calibration.serialNumber = base.serial;
    prepared.calibration.modelId = base.model_id;
    // Built from the payload fields, not from base.calibration, so it holds what the encoded frame
    // carries.
    const std::array<double, 14> carried = room::CarriedCalibration(fields);
    std::copy(carried.begin(), carried.end(), prepared.calibration.baseCalibration.begin());
    prepared.pose = base.pose;
    out.push_back(prepared);
  }
  // Two flashing bases of one kind take turns to sweep, a period each, so that no sweep of one
  // falls into the other's. A two-rotor and a single-rotor base both sweep every period, as
  // bases of unmatched kinds do.
  if (two_rotor.size() == 2) {
    // Setup order decides the roles: the first two-rotor base listed is the master. At most two
    // pass CheckSetup.
    room::RoomBaseStation& master = out[two_rotor[0]].station;
    room::RoomBaseStation& slave = out[two_rotor[1]].station;
    master.sweeps = {true, true, false, false};
    slave.sweeps = {false, false, true, true};
    // Bases with equal offsets would sync together, so the slave moves by kTdmSlaveOffsetTicks.
    // Distinct offsets are kept as given.
    if (slave.first_sync_ticks == master.first_sync_ticks) {
      slave.first_sync_ticks += room::kTdmSlaveOffsetTicks;
    }
  } else if (single_rotor.size() == 2) {
    // The first single-rotor base sweeps in even periods and the second in odd ones.
    out[single_rotor[0]].station.sweeps = {true, false};
    out[single_rotor[1]].station.sweeps = {false, true};
  }
  return out;
}

}  // namespace scene
}  // namespace corvan
