// Writes the seed corpora of the fuzz targets: fuzz_make_seeds <corpus folder>. Each seed is
// made from the fixtures or the test encoders (the simulator's devices, the synthetic room's
// BDX frames, the test peers' framing), so that fuzzing starts from inputs that reach deep;
// device replies are recorded from the simulator's own device models answering the same
// conversations the targets hold. Run it again after a format changes; the output replaces
// files of the same names and leaves the others.
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "corvanlib/config/device_config.h"
#include "corvanlib/devices/device_clock.h"
#include "corvanlib/devices/hid_device.h"
#include "corvanlib/devices/imu_thread.h"
#include "corvanlib/devices/user_data_image_read.h"
#include "corvanlib/json/json_number.h"
#include "corvanlib/json/json_read.h"
#include "corvanlib/json/json_write.h"
#include "corvanlib/platform/file_io.h"
#include "fuzz/device_conversations.h"
#include "fuzz/fuzz_support.h"
#include "pxcalib/driver/imu/imu_samples_file.h"
#include "pxcalib/solvers/base_config_file.h"
#include "pxcalib/solvers/circle_test_support.h"
#include "pxcalib/solvers/observation_test_support.h"
#include "pxcalib/solvers/observations_file.h"
#include "pxcalib/solvers/observations_json.h"
#include "pxcalib/solvers/polynomial_line.h"
#include "testing/config/room_records.h"
#include "testing/hidsim/hidsim.h"
#include "testing/hidsim/receiver_device.h"
#include "testing/hidsim/tracked_device.h"
#include "testing/hidsim/wireless_frames.h"
#include "testing/peers/wire_frames.h"
#include "testing/room/bdx_frame_encoder.h"
#include "testing/room/bdx_payload_builder.h"

namespace corvan {
namespace {

using hidsim::Bytes;
namespace fs = std::filesystem;

fs::path g_corpus;

void Write(const std::string& target, const std::string& name, const std::string& bytes) {
  const fs::path folder = g_corpus / target;
  fs::create_directories(folder);
  std::ofstream out(folder / name, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) {
    std::fprintf(stderr, "cannot write %s/%s\n", target.c_str(), name.c_str());
    std::exit(1);
  }
}

void Write(const std::string& target, const std::string& name, const Bytes& bytes) {
  Write(target, name, std::string(bytes.begin(), bytes.end()));
}

void Append(Bytes* out, const Bytes& more) { out->insert(out->end(), more.begin(), more.end()); }

void AppendU16(Bytes* out, uint16_t value) {
  out->push_back(static_cast<uint8_t>(value));
  out->push_back(static_cast<uint8_t>(value >> 8));
}

void AppendText16(std::string* out, const std::string& text) {
  out->push_back(static_cast<char>(text.size() & 0xFF));
  out->push_back(static_cast<char>(text.size() >> 8));
  *out += text;
}

void AppendU64(Bytes* out, uint64_t value) {
  for (int i = 0; i < 8; ++i) out->push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// A length byte, then the bytes: the form of a report in PollReports and of a reply in
// RepliesFrom.
void AppendRun(Bytes* out, const Bytes& run) {
  out->push_back(static_cast<uint8_t>(run.size()));
  Append(out, run);
}

std::string ReadFixture(const std::string& name) {
  return Path_ReadTextFile(std::string(CORVAN_SOURCE_DIR) + "/" + name);
}

// Device configuration: the library's fixtures, and a sensor block with -0 in a point (whose
// identity once changed with a save and load).
void DeviceConfigSeeds() {
  const fs::path fixtures = fs::path(CORVAN_SOURCE_DIR) / "corvanlib/config/testdata";
  for (const auto& entry : fs::directory_iterator(fixtures)) {
    // The console's rewrite reads the same files.
    for (const char* target : {"device_config", "config_rewrite"}) {
      Write(target, entry.path().filename().string(), Path_ReadTextFile(entry.path().string()));
    }
  }
  Write("device_config", "negative_zero_point.json",
        R"({"device_class": "generic_tracker", "device_serial_number": "PX-1001",
  "photonarch_config": {"channelMap": [0, 1], "modelPoints": [[-0.0, 0.02, 0.01],
  [0.01, -0.0, -1e-50]], "modelNormals": [[0, 0, 1], [0, 1, 0]]}}
)");
}

std::vector<hidsim::UserDataFile> UserDataFiles(int count) {
  std::vector<hidsim::UserDataFile> files;
  for (int i = 0; i < count; ++i) {
    const std::string name = i == 0 ? "config" : "file" + std::to_string(i);
    files.push_back({name, Bytes(static_cast<size_t>(5 + 7 * i), static_cast<uint8_t>(i))});
  }
  return files;
}

void UserDataImageSeeds() {
  for (int count : {0, 1, 3}) {
    Write("user_data_image", "image_" + std::to_string(count) + "_files",
          hidsim::BuildUserDataImage(UserDataFiles(count), 1));
  }
}

// One BDX frame's bits per payload version, from the room's encoders.
std::vector<std::pair<int, Bytes>> BdxFrames() {
  std::vector<std::pair<int, Bytes>> frames;
  for (int version = 1; version <= 8; ++version) {
    room::BdxPayloadFields fields;
    fields.version = version;
    fields.firmwareField = 0x1A5;
    fields.serialNumber = 0x1234ABCD;
    fields.axes[0] = {0.01f, -0.02f, 0.003f, 1.5f, 0.001f, 0.2f, 0.0004f};
    fields.axes[1] = {-0.015f, 0.025f, -0.002f, -1.25f, 0.0015f, -0.3f, 0.0002f};
    fields.resetCount = 3;
    fields.modelId = 1;
    fields.gravity = {0, 127, -5};
    fields.modeByte = 2;
    fields.faultByte = 0x81;
    fields.nonce = 0xBEEF;
    frames.emplace_back(version, room::EncodeBdxFrame(room::BuildBdxPayload(fields)));
  }
  return frames;
}

void BdxSeeds() {
  for (const auto& [version, bits] : BdxFrames()) {
    const std::string name = "version_" + std::to_string(version);
    // Raw bits after a lead-in of zeros, with 0 and with '0'/'1' text.
    Bytes raw = {0};
    Append(&raw, Bytes(20, 0));
    Append(&raw, bits);
    Write("bdx_bits", name, raw);
    Bytes text = {'0'};
    for (uint8_t bit : bits) text.push_back(bit ? '1' : '0');
    Write("bdx_bits", name + "_text", text);

    // The accumulator: one AddBit step per bit, then a payload read and a bit read.
    Bytes steps;
    for (int i = 0; i < 20; ++i) steps.push_back(8);
    for (uint8_t bit : bits) steps.push_back(static_cast<uint8_t>(8 | bit));
    steps.push_back(static_cast<uint8_t>(1 << 1 | 12 << 4));
    steps.push_back(static_cast<uint8_t>(2 << 1 | 1 << 4));
    Write("bdx_frame_accumulator", name, steps);

    // The ring: the frame's size, each bit at a slot (some far out), then a decode.
    Bytes ring;
    AppendU16(&ring, static_cast<uint16_t>(bits.size()));
    for (size_t i = 0; i < bits.size(); ++i) {
      ring.push_back(0);
      AppendU64(&ring, i + bits.size() * (i % 3 == 0 ? 1000003 : 0));
      ring.push_back(bits[i]);
    }
    ring.push_back(3);
    ring.push_back(1);
    Write("bdx_bit_ring", name, ring);

    // The votes: the frame twice, so that every position is decided.
    Bytes votes;
    AppendU16(&votes, static_cast<uint16_t>(bits.size()));
    Append(&votes, bits);
    Append(&votes, bits);
    Write("bdx_vote_bits", name, votes);

    // The preload text of the frame, as "od" prints it.
    std::string hex;
    for (size_t i = 0; i < bits.size(); i += 8) {
      unsigned byte = 0;
      for (size_t b = 0; b < 8; ++b) byte = byte << 1 | (i + b < bits.size() ? bits[i + b] : 0);
      char digits[3];
      std::snprintf(digits, sizeof(digits), "%02X", byte);
      hex += digits;
    }
    Write("preload_text", name, "%OD " + std::to_string(bits.size()) + " " + hex);
  }
}

hidsim::RawImuSample RawSample(uint32_t tick, int16_t base) {
  hidsim::RawImuSample sample;
  sample.accel = {base, static_cast<int16_t>(-base), 4096};
  sample.gyro = {12, -34, static_cast<int16_t>(base / 2)};
  sample.tick = tick;
  return sample;
}

std::vector<hidsim::WirelessHit> Hits(uint32_t before) {
  return {{3, before - 9000, 220}, {17, before - 5000, 180}, {25, before - 2000, 90}};
}

// Tagged and sectioned frame slots of a linked wireless device, the handshake among them.
std::vector<Bytes> FrameSlots() {
  std::vector<Bytes> slots;
  const uint32_t t0 = 0x01200000;
  hidsim::TaggedFrame tagged;
  tagged.time = t0;
  tagged.battery = 0x85;
  tagged.version = 0;
  tagged.inputs.buttons = 0x29;
  tagged.inputs.trigger = 200;
  tagged.imu = RawSample(t0, 100);
  slots.push_back(hidsim::EncodeFrameSlot(tagged.time, hidsim::EncodeTaggedPayload(tagged)));
  hidsim::TaggedFrame with_hits;
  with_hits.time = t0 + 48000;
  with_hits.inputs.joystick = std::array<int16_t, 2>{-32768, 12000};
  with_hits.hits = Hits(with_hits.time);
  slots.push_back(hidsim::EncodeFrameSlot(with_hits.time, hidsim::EncodeTaggedPayload(with_hits)));
  hidsim::TaggedFrame analog;
  analog.time = t0 + 96000;
  analog.inputs.analog = std::array<uint8_t, 8>{1, 0x7B, 3, 4, 5, 6, 7, 8};
  slots.push_back(hidsim::EncodeFrameSlot(analog.time, hidsim::EncodeTaggedPayload(analog)));
  slots.push_back(hidsim::EncodeFrameSlot(t0 + 100000, hidsim::EncodeHandshakePayload(t0, 1)));

  hidsim::SectionedFrame announce;
  announce.time = t0 + 144000;
  announce.announce_input_mode = 0;
  announce.announce_optical_mode = 0;
  announce.battery = 60;
  announce.imu = RawSample(announce.time, -200);
  slots.push_back(hidsim::EncodeFrameSlot(announce.time, hidsim::EncodeSectionedPayload(announce)));
  hidsim::SectionedFrame hits;
  hits.time = t0 + 192000;
  hits.hits = Hits(hits.time);
  slots.push_back(hidsim::EncodeFrameSlot(hits.time, hidsim::EncodeSectionedPayload(hits)));
  hidsim::SectionedFrame events;
  events.time = t0 + 240000;
  events.announce_optical_mode = 1;
  events.announce_input_mode = 1;
  events.optical_mode = 1;
  events.input_mode = 1;
  events.demod_count = 9;
  events.events = {hidsim::StreamItem::Channel(2), hidsim::StreamItem::Hit(5, events.time - 4000),
                   hidsim::StreamItem::Sync(events.time - 3000, true, false)};
  slots.push_back(hidsim::EncodeFrameSlot(events.time, hidsim::EncodeSectionedPayload(events)));
  hidsim::SectionedFrame raw_input;
  raw_input.time = t0 + 288000;
  raw_input.input_mode = 1;
  raw_input.optical_mode = 1;
  raw_input.imu = RawSample(raw_input.time, 300);
  raw_input.raw_input = {1, 2, 3, 4};
  slots.push_back(
      hidsim::EncodeFrameSlot(raw_input.time, hidsim::EncodeSectionedPayload(raw_input)));
  return slots;
}

void WirelessSeeds() {
  Bytes all;
  for (const Bytes& slot : FrameSlots()) Append(&all, slot);
  Write("wireless_decoders", "tagged_handshake_sectioned", all);
}

void ImuReportSeeds() {
  // A wired tracker: range modes {2, 2}, reports 0x20 and 0x2A.
  Bytes wired = {0, 2, 2};
  hidsim::ImuRing ring = {RawSample(48000, 10), RawSample(96000, 20), RawSample(144000, 30)};
  AppendRun(&wired, hidsim::EncodeImuReport20(ring));
  ring[0] = RawSample(192000, 40);
  AppendRun(&wired, hidsim::EncodeImuReport20(ring));
  ring[1] = RawSample(240000, 32767);
  AppendRun(&wired, hidsim::EncodeImuReport2A(ring, 250000, 5));
  Write("imu_reports", "wired_tracker", wired);

  // A receiver: its frames in reports 0x23, 0x24 and 0x27, then a disconnect.
  Bytes wireless = {1, 2, 2};
  const std::vector<Bytes> slots = FrameSlots();
  for (size_t i = 0; i + 1 < slots.size(); i += 2) {
    AppendRun(&wireless, i % 4 == 0 ? hidsim::EncodeFrameReport24(slots[i], slots[i + 1])
                                    : hidsim::EncodeFrameReport23(slots[i]));
  }
  AppendRun(&wireless, hidsim::EncodeFrameReport27(slots.back(), 7, 0x1000, 0x0F00, 12));
  AppendRun(&wireless, hidsim::EncodeFrameReport27({}, 8, 0x1001, 0x0F00, 0));
  AppendRun(&wireless, hidsim::EncodeDisconnectReport26());
  Write("imu_reports", "receiver_frames", wireless);
}

void OpticalReportSeeds() {
  const std::vector<hidsim::Pulse> pulses = {
      {3, 1000, 500}, {40, 2000, 600}, {248, 3000, 0}, {7, 4000, hidsim::kNoWidth}};
  Bytes reports;
  AppendRun(&reports, hidsim::EncodePulseReport21(pulses));
  AppendRun(&reports, hidsim::EncodePulseReport25(pulses));
  AppendRun(&reports, hidsim::EncodeSampleDataReport(
                          {{4, 0, 1000, 0x0F, 0x01}, {5, 1, 1100, 0x0F, 0x01}}, 3));
  for (const Bytes& report : hidsim::EncodeEventStreamReports(
           {hidsim::StreamItem::Channel(1), hidsim::StreamItem::Hit(9, 5000, true),
            hidsim::StreamItem::Sync(6000, false, true), hidsim::StreamItem::Aux(2, 6500),
            hidsim::StreamItem::Conflict(3)})) {
    AppendRun(&reports, report);
  }
  Write("optical_reports", "pulses_samples_stream", reports);
}

// The feature replies `model` gives while `talk` runs against it, in the form of RepliesFrom.
Bytes RecordReplies(const std::shared_ptr<hidsim::SimDevice>& model,
                    const std::function<void(const std::string& path)>& talk) {
  hidsim::Reset();
  const std::string path = hidsim::PathsOf(hidsim::AddDevice(model)).at(0);
  talk(path);
  Bytes replies;
  for (const hidsim::CallRecord& record : hidsim::Journal(hidsim::Fn::kGetFeature)) {
    if (record.result < 0 || record.bytes.empty()) {
      replies.push_back(255);
    } else {
      AppendRun(&replies, Bytes(record.bytes.begin() + 1, record.bytes.end()));
    }
  }
  hidsim::Reset();
  return replies;
}

void OpenAtPath(CHidDevice* device, const std::string& path) {
  device->SetTarget(0, 0, path.c_str(), 1);
  if (!device->Open(true)) {
    std::fprintf(stderr, "cannot open the simulated device\n");
    std::exit(1);
  }
}

// The fixture's replies as the client asks for them, in the target's answer form: the text of
// each ("ouput" is the fixture's own spelling), or one of the target's fault markers.
void OrbitcageSeeds() {
  const auto reply = [](Bytes* out, bool output, int signal, bool state) {
    const std::string text = std::string(output ? "ouput " : "input ") + std::to_string(signal) +
                             (state ? " true" : " false");
    AppendRun(out, Bytes(text.begin(), text.end()));
  };
  const auto motion = [&](Bytes* out) {
    reply(out, true, 0, false);   // start request lowered
    reply(out, false, 1, false);  // not ready yet
    reply(out, false, 1, true);
    reply(out, true, 0, true);    // start request raised
    reply(out, false, 0, true);   // the motion runs
    reply(out, false, 0, true);   // polled: still running
    reply(out, false, 0, false);  // done
  };
  Bytes two = {0};
  reply(&two, true, 0, false);  // the open
  motion(&two);
  motion(&two);
  Write("orbitcage_replies", "two_motions", two);

  // Short waits; after the open a stale reply ahead of the next one, a report of 10 bytes, one
  // without a NUL, a write that fails and one that gets no reply, then a whole motion.
  Bytes faults = {3};
  reply(&faults, true, 0, false);
  faults.push_back(253);
  reply(&faults, false, 0, true);
  reply(&faults, true, 0, false);
  faults.push_back(static_cast<uint8_t>(128 + 10));
  Append(&faults, Bytes(10, ' '));
  std::string full = "input 1 true";
  full.resize(64, ' ');
  AppendRun(&faults, Bytes(full.begin(), full.end()));
  faults.push_back(254);
  faults.push_back(255);
  motion(&faults);
  Write("orbitcage_replies", "faults", faults);
}

void TransferSeeds() {
  hidsim::TrackedDeviceOptions options;
  options.serial = "PX-1004";
  options.imu_rate_hz = 0;
  options.config_json = ReadFixture("corvanlib/config/testdata/small_controller.json");
  options.user_data_files = UserDataFiles(3);

  Bytes config = {0};
  Append(&config, RecordReplies(std::make_shared<hidsim::TrackedDevice>(options),
                                [](const std::string& path) {
           CHidDevice device;
           OpenAtPath(&device, path);
           std::string text;
           device.ReadConfig(&text, true);
         }));
  Write("config_download", "small_controller", config);

  Write("user_data_download", "three_files",
        RecordReplies(std::make_shared<hidsim::TrackedDevice>(options), [](const std::string& path) {
          CHidDevice device;
          OpenAtPath(&device, path);
          std::vector<uint8_t> image;
          ReadUserDataImage(&device, &image, {});
        }));

  for (bool report_19 : {true, false}) {
    hidsim::TrackedDeviceOptions version_options;
    version_options.serial = "PX-1005";
    version_options.imu_rate_hz = 0;
    version_options.has_version_report_19 = report_19;
    Write("version_block", report_19 ? "report_19" : "report_5_only",
          RecordReplies(std::make_shared<hidsim::TrackedDevice>(version_options),
                        [](const std::string&) {
                          DeviceClock clock;
                          CPhotonarchIMUThread thread(&clock, "PX-1005", 1, 0, 0);
                          if (thread.device.Open(true)) fuzz::ReadVersionBlock(&thread);
                        }));
  }
}

void ReceiverSeeds() {
  struct Case {
    const char* name;
    uint16_t product;
    const char* roles;  // the serial's last three characters, as the target picks them
    Bytes picks;
    bool linked;
  };
  const Case kCases[] = {
      {"receiver_linked", 0x2101, "L1M", {0, 0, 4, 2}, true},
      {"dongle_role_b", 0x2102, "R1B", {1, 1, 4, 3}, true},
      {"receiver_alone", 0x2101, "B-L", {0, 3, 5, 0}, false},
  };
  for (const Case& c : kCases) {
    hidsim::ReceiverOptions options;
    options.product_id = c.product;
    options.serial = std::string("RCV-00AB-") + c.roles;
    options.imu_rate_hz = 0;
    if (!c.linked) options.linked_serial.reset();
    Bytes seed = c.picks;
    const std::string serial = options.serial;
    Append(&seed, RecordReplies(std::make_shared<hidsim::ReceiverDevice>(options),
                                [&](const std::string&) {
                                  DeviceClock clock;
                                  CPhotonarchIMUThread thread(&clock, serial.c_str(), 1, 0,
                                                              c.product);
                                  if (thread.device.Open(true)) fuzz::TalkToReceiver(&thread);
                                }));
    Write("receiver_replies", c.name, seed);
  }
}

// A fixed "file_tracking" block, so that seeds made again on another machine or day come out
// the same.
Json::Value FixedTracking() {
  Json::Value tracking(Json::objectValue);
  tracking["writer_exe_name"] = "pxcalib";
  tracking["writer_exe_version"] = "1001";
  tracking["writer_machine_name"] = "test-host";
  tracking["writer_timestamp"] = JsonNumber(int64_t{1700000000});
  return tracking;
}

// A written file's text with the fixed "file_tracking" block.
std::string WithFixedTracking(const std::string& text) {
  Json::Value root;
  std::string errors;
  if (!ParseJsonText(text, &root, &errors) || !root.isObject()) return text;
  root["file_tracking"] = FixedTracking();
  return WriteJsonStyled(root);
}

// pxcalib's files, written by the library's own writers from the room's records.
void PxcalibFileSeeds(const fs::path& scratch) {
  const BaseStationInfo base = room_records::RecordOf(room::KnownBaseCalibration(0x1234ABCD, 1));
  const std::string base_path = (scratch / "base.json").string();
  if (WriteBaseConfigToFile(base_path, base)) {
    Write("base_config_file", "known_base", WithFixedTracking(Path_ReadTextFile(base_path)));
  }

  ObservationsDocument document;
  std::string error;
  document.deviceConfig.ParseJson(&error, ReadFixture("corvanlib/config/testdata/tracker.json"));
  for (uint32_t serial : {0x1234ABCDu, 0x0BADF00Du}) {
    BaseObservations& observations = document.bases[serial];
    observations.baseInfo = room_records::RecordOf(room::KnownBaseCalibration(serial, 1));
    for (int i = 0; i < 2; ++i) {
      PoseObservation observation;
      observation.time = 1.5 + i;
      observation.pose = {0.1, -0.2, 1.5 + 0.1 * i, 0.01, 0.2, -0.03};
      observation.hits = {{3, {0.12, -0.05}}, {17, {-0.3, 0.25}}};
      observations.observations.push_back(observation);
    }
  }
  for (int expected : {1, 2}) {
    document.expectedBaseCount = expected;
    document.primaryBaseSerial = 0x1234ABCD;
    Json::Value root;
    ObservationsToJson(document, &root);
    Write("observations_file", expected == 1 ? "single_base" : "two_bases", WriteJsonStyled(root));
  }

  std::vector<ImuSampleRecord> samples;
  for (int i = 0; i < 4; ++i) {
    ImuSampleRecord sample;
    sample.time = 2.0 + 0.001 * i;
    sample.accel[2] = 9.80665f;
    sample.gyro[0] = 0.01f * static_cast<float>(i);
    sample.flags = i == 3 ? 1u : 0u;
    samples.push_back(sample);
  }
  const std::string imu_path = (scratch / "imu.json").string();
  if (WriteImuSamplesFile(imu_path, samples, "PX-1001")) {
    Write("imu_samples_file", "four_samples", WithFixedTracking(Path_ReadTextFile(imu_path)));
  }

  std::string lines;
  for (int axis = 0; axis < 2; ++axis) {
    lines += axis == 0 ? "R1\n" : "R2\n";
    for (int i = 0; i < 3; ++i) {
      PolynomialLine line;
      line.angle = -0.5 + 0.5 * i;
      line.coefficients = {0.001 * i, -0.02, 0.3 + axis, 0.1 * i};
      lines += PolynomialLine::ToText(line) + "\n";
    }
  }
  for (uint8_t plane = 0; plane < 2; ++plane) {
    Write("polynomial_file", "two_sections_plane_" + std::to_string(plane),
          std::string(1, static_cast<char>(plane)) + lines);
  }

  // A point file of the room's angles for "/pointcal", one group per axis; the leading byte
  // picks the target's first model (0).
  const room::RoomBaseCalibration truth = room::KnownBaseCalibration(0x0BA5E003, 0);
  Json::Value points_root;
  for (int axis = 0; axis < 2; ++axis) {
    Json::Value& group = points_root["data"].append(Json::Value());
    group["axis"] = axis;
    for (double u = -0.45; u <= 0.46; u += 0.3) {
      for (double v = -0.45; v <= 0.46; v += 0.3) {
        std::array<double, 2> angles;
        if (!room::ModelSweepAngles(truth.kind(), {2 * u, 2 * v, -2.0}, truth.baseCalibration,
                                    &angles)) {
          continue;
        }
        Json::Value& point = group["points"].append(Json::Value());
        for (double c : {2 * u, 2 * v, -2.0}) point["pos"].append(JsonNumber(c));
        point["angle"] = JsonNumber(angles[axis]);
      }
    }
  }
  Write("point_file", "room_grid", std::string(1, '\0') + WriteJsonStyled(points_root));

  Write("joint_path_file", "three_sets",
        "10.5 -20 30.25 0 45 -90\n11 -19.5 30 0.5 44 -89 trailing\n12 -19 29.75 1 43 -88\n\n");
  // Values at the edges of six decimals and of a float's range.
  Write("joint_path_file", "edge_values",
        "10.5 -20 30.25 0 45 -90\r\n0.0000005 -0.0000004 3.4e38 -3.4e38 1e-40 -0\n\n1 2 3 4 5 6\n");
}

// The captures the re-solve commands read, written by the capture's own writer with the fixed
// "file_tracking" block: arcs a device was turned through in front of a base, and captures at
// random places in front of it. Few observations and hits: every input is solved, and a solve
// under the fuzz build's instrumentation is slow.
std::string ObservationsFile(CPhotonarchObservations* store, const std::string& serial) {
  store->deviceConfig.device_class = kDeviceClassGenericTracker;
  store->deviceConfig.device_serial_number = serial;
  return ObservationsFileText(*store, FixedTracking());
}

void ReSolveSeeds() {
  constexpr uint32_t kSerial = 0x2468ACE1u;
  constexpr double kNoise = 20e-6;  // radians
  constexpr int kArcObservations = 6;
  constexpr int kArcHits = 6;
  const std::vector<room::RoomSensor> sensors = observation_test::DomeSensors(0.2);
  const room::RoomBaseCalibration truth = room::KnownBaseCalibration(kSerial, 0);
  const circle_test::CircleTruth arcs[] = {
      {{0.1, -0.05, -2.0}, 0.25, {0.1, 0.2, 1.0}, {0.1, -0.05, 0.3}},
      {{-0.3, 0.2, -2.6}, 0.35, {-0.25, 0.1, 1.0}, {-0.1, 0.15, -0.6}},
  };
  const auto arc = [&](int n, const BaseStationInfo& record) {
    CPhotonarchObservations store =
        circle_test::CaptureArc(truth, sensors, arcs[n], kArcObservations,
                                static_cast<uint32_t>(7 + n), kNoise, kArcHits);
    store.SetBaseConfig(record);
    return ObservationsFile(&store, "PX-200" + std::to_string(n + 1));
  };
  const BaseStationInfo known = observation_test::RecordOf(truth);
  BaseStationInfo uncalibrated = known;
  uncalibrated.baseCalibration.assign(BaseStationInfo::kValueCount, 0.0);

  // "/arcfit" on an arc of the base's true record; "/rebasecal" from a capture made while the
  // base's record was all zero, with an arc of the same base.
  Write("re_solve", "arcfit", std::string(1, '\0') + arc(0, known));
  CPhotonarchObservations calibration(observation_test::ConfigOf(sensors));
  calibration.SetBaseConfig(uncalibrated);
  observation_test::CaptureInFrontOfBase(&calibration, truth, sensors, 10, kNoise, 8, 8);
  std::string rebase(1, '\1');
  AppendText16(&rebase, ObservationsFile(&calibration, "PX-1001"));
  Write("re_solve", "rebasecal", rebase + arc(0, uncalibrated));

  // "/rebodycal": a device of the dome's top eight sensors, every one of them seen.
  const std::vector<room::RoomSensor> top(sensors.begin(), sensors.begin() + 8);
  CPhotonarchObservations body(observation_test::ConfigOf(top));
  body.SetBaseConfig(known);
  observation_test::CaptureInFrontOfBase(&body, truth, top, 6, kNoise, 5, 8);
  Write("rebody_cal", "small_device", std::string(1, '\0') + ObservationsFile(&body, "PX-1001"));

  // "/multisolve": two arcs of one base, the captured record a few milliradians off, as a
  // base's factory record may be; then "/multitestonly" with a calibration file, "/baseserial"
  // and a file the listing passes over; then a folder the listing takes for a capture.
  BaseStationInfo captured = known;
  const double offsets[14] = {0.002,  -0.003, 0.001,  0.5, 0, 0, 0,
                              -0.002, 0.003,  -0.001, 0.5, 0, 0, 0};
  for (int i = 0; i < 14; ++i) captured.baseCalibration[i] += offsets[i];
  const auto entry = [](std::string* out, uint8_t kind, const std::string& name,
                        const std::string& contents) {
    out->push_back(static_cast<char>(kind));
    out->push_back(static_cast<char>(name.size()));
    *out += name;
    AppendText16(out, contents);
  };
  const std::string first = arc(0, captured);
  const std::string second = arc(1, captured);
  std::string solve(1, '\0');
  entry(&solve, 1, "2468ACE1_PX-2001", first);
  entry(&solve, 1, "2468ACE1_PX-2002", second);
  Write("multi_solve", "two_arcs", solve);

  std::string test_only(1, '\7');
  const std::string base_path = (fs::temp_directory_path() / "fuzz_make_seeds_base.json").string();
  if (WriteBaseConfigToFile(base_path, known)) {
    AppendText16(&test_only, WithFixedTracking(Path_ReadTextFile(base_path)));
    fs::remove(base_path);
  }
  entry(&test_only, 1, "2468ACE1_PX-2001", first);
  entry(&test_only, 1, "2468ACE1_PX-2002", second);
  entry(&test_only, 0, "notes.txt", "{}");
  Write("multi_solve", "test_only_supplied", test_only);

  std::string folder(1, '\0');
  entry(&folder, 1, "2468ACE1_PX-2001", first);
  entry(&folder, 3, "old", "");
  Write("multi_solve", "capture_folder", folder);
}

void PeerSeeds() {
  using peers::RemoteControlBody;
  using peers::RemoteControlFrame;
  Write("remote_controller", "new_test_then_done",
        RemoteControlFrame(RemoteControlBody(103, {"out/folder", "PX-1001"})) +
            RemoteControlFrame(RemoteControlBody(104)) +
            RemoteControlFrame(RemoteControlBody(101)) +
            RemoteControlFrame(RemoteControlBody(102, {""})) + "00" + "0x1");

  std::string replies;
  for (const char* body : {"OK,FALSE", "OK,TRUE", "OK", "OK,FALSE", "ERR,7"}) {
    replies += peers::RelayFrame(body);
  }
  Write("robot_arm", "replies", replies);
}

void CommandLineSeeds() {
  const std::vector<std::vector<std::string>> lines = {
      {"/bodycal", "cad.json", "40", "3", "/outputdir", "out"},
      {"/timedcapture", "20", "/usedisambiguation", "tdm", "/nocheckerrors"},
      {"/imucal", "2.5", "/imucalautoexit", "/bodyserial", "PX-1001"},
      {"/PolyCal", "1234abcd", "poly.txt", "/preloadcalibration", "%OD 20 ABCDE"},
      {"/multicapture", "3", "/noninteractive", "/multitestonly", "cal.json", "/baseserial",
       "0BADF00D"},
      {"/rebasecal", "a.json", "b.json", "/basecal", "12abc", "x"},
  };
  int index = 0;
  for (const std::vector<std::string>& line : lines) {
    std::string joined;
    for (const std::string& argument : line) joined += argument + '\0';
    Write("pxcalib_options", "line_" + std::to_string(index++), joined);
  }
}

void ConsoleSeeds() {
  const std::vector<std::string> lines = {"imu",
                                          "haptic 100 2000 3",
                                          "save \"my events.txt\"",
                                          "reformatconfig \"in file.json\" out.json",
                                          "  two  blanks ",
                                          "\"never closed and more words",
                                          ""};
  int index = 0;
  for (const std::string& line : lines) {
    Write("console_tokenizer", "line_" + std::to_string(index++), line);
  }
  // Whole inputs of the prompt; a first byte whose low four bits are 1 asks for a first line near
  // the limit.
  const std::vector<std::string> inputs = {"imu\nsample\nquit\n",
                                           "version\r\nerrors\r\n\r\nlast without an end",
                                           "\x01\x08 and the rest\nimu\n",
                                           "\x01\x08\r\nnext\n",
                                           "\x01\x09\r\nnext\n",
                                           "\n\n\r\n",
                                           ""};
  index = 0;
  for (const std::string& input : inputs) {
    Write("prompt_line", "input_" + std::to_string(index++), input);
  }

  const std::vector<std::vector<std::string>> switch_lines = {
      {"/sync", "/imu", "/sample", "/dump", "/exit"},
      {"/serial", "px-10", "/pair", "30", "/pairstop", "/unpair", "/dongleinfo", "/exit"},
      {"/dis", "tdm", "/sob", "/axis", "/button", "version", "//", "imustats", "/exit"},
      {"/pairall", "20", "/forcepairall", "5", "/unpairall", "/dongleresetall", "/deviceinfo"},
      {"/isp", "/sensorcheck", "/serial"},
  };
  index = 0;
  for (const std::vector<std::string>& line : switch_lines) {
    std::string joined;
    for (const std::string& argument : line) joined += argument + '\0';
    Write("console_switches", "line_" + std::to_string(index++), joined);
  }
}

}  // namespace
}  // namespace corvan

int main(int argc, char** argv) {
  using namespace corvan;
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz_make_seeds <corpus folder>\n");
    return 2;
  }
  fuzz::QuietLibraryMessages();
  g_corpus = argv[1];
  const fs::path scratch = fs::temp_directory_path() / ("fuzz_make_seeds." + std::to_string(getpid()));
  fs::create_directories(scratch);
  DeviceConfigSeeds();
  UserDataImageSeeds();
  BdxSeeds();
  WirelessSeeds();
  ImuReportSeeds();
  OpticalReportSeeds();
  TransferSeeds();
  ReceiverSeeds();
  OrbitcageSeeds();
  PxcalibFileSeeds(scratch);
  ReSolveSeeds();
  PeerSeeds();
  CommandLineSeeds();
  ConsoleSeeds();
  fs::remove_all(scratch);
  return 0;
}
