/*
 * Models a wireless receiver. Feature report 255 carries commands and their replies; other feature
 * ids expose the range settings, a version block and the linked configuration. The test thread
 * queues packets, raw slots and ready-made reports in pending_, keyed by tick. PollInput, under
 * mutex_, merges due IMU samples with due pending items in tick order, encodes each packet into
 * one or more frame slots in the format the host's protocol version selects, and packs the slots
 * into report 0x23, 0x24 or 0x27. Commands record what the host did in host_, which tests read
 * through HostState.
 */
#include "testing/hidsim/receiver_device.h"

#include <algorithm>
#include <stdexcept>

#include "testing/hidsim/hidsim.h"
#include "testing/hidsim/le_bytes.h"
#include "testing/hidsim/scene.h"
#include "testing/hidsim/scene_values.h"

namespace hidsim {
namespace {

constexpr size_t kReplyBytes = 61;          // the host takes a settings reply only at this size
// Each entry takes 5 bytes after the code and length bytes: (61 − 2) / 5 gives 11 entries.
constexpr size_t kMaxInfoEntries = (kReplyBytes - 2) / 5;
// The number of non-empty sectioned frames between two announcements of the optical and input
// modes.
constexpr int kFramesPerAnnouncement = 500;
// Codes that get only a plain {code, 0} acknowledgment. Any other unhandled code is refused.
constexpr uint8_t kRecordedCommands[] = {0x86, 0x8F, 0x96, 0x9F, 0xA7,
                                         0xA8, 0xAD, 0xAF, 0xB2, 0xB5};

Bytes Reply(Bytes bytes) {
  // resize both pads a short reply and cuts a long one to 61 bytes.
  bytes.resize(kReplyBytes, 0);
  return bytes;
}

// A packet reduced to what one frame should carry.
WirelessPacket Part(const WirelessPacket& packet, bool base, std::vector<WirelessHit> hits,
                    std::vector<StreamItem> events) {
  WirelessPacket part;
  // The IMU tick wins when present, matching the time EncodeOneFrame stamps, so every part of a
  // split packet carries the same frame time.
  part.tick = packet.imu ? packet.imu->tick : packet.tick;
  // Only the base part carries the IMU, inputs, battery and demod count; other parts carry just
  // hits or events.
  if (base) {
    part.imu = packet.imu;
    part.inputs = packet.inputs;
    if (packet.raw_input) part.raw_input.emplace(*packet.raw_input);
    part.battery = packet.battery;
    part.demod_count = packet.demod_count;
  }
  part.hits = std::move(hits);
  part.events = std::move(events);
  return part;
}

}  // namespace

ReceiverDevice::ReceiverDevice(ReceiverOptions options)
    : ImuTickDevice(options.start_ticks, options.clock_ppm, options.imu_rate_hz, options.accel,
                    options.gyro),
      options_(std::move(options)),
      accel_range_(options_.accel_range),
      gyro_range_(options_.gyro_range),
      linked_(options_.linked) {
  // Each check throws, so a receiver with bad options is never built.
  if (options_.product_id != 0x2101 && options_.product_id != 0x2102) {
    throw std::invalid_argument("hidsim: receivers are products 0x2101 and 0x2102");
  }
  // kTicksPerSecond ticks is 1 s on the counter.
  if (options_.start_ticks < kTicksPerSecond) {
    throw std::invalid_argument("hidsim: a device counter starts at 1 s or later");
  }
  if (options_.frame_report_id != 0x23 && options_.frame_report_id != 0x24 &&
      options_.frame_report_id != 0x27) {
    throw std::invalid_argument("hidsim: frames travel in reports 0x23, 0x24 or 0x27");
  }
  if (options_.input_mode != 0 && options_.input_mode != 1) {
    throw std::invalid_argument("hidsim: the input section mode is 0 or 1");
  }
  // These calls are made only for their throws; the scales they return are not kept.
  AccelScale(options_.accel_range);  // throws for a mode outside 0..3
  GyroScale(options_.gyro_range);
  if (options_.linked_config_json) linked_config_.SetText(*options_.linked_config_json);
}

// A single interface with the fixed vendor id 0xC0DE.
std::vector<InterfaceSpec> ReceiverDevice::Interfaces() const {
  InterfaceSpec iface_spec;
  iface_spec.vendor_id = 0xC0DE;
  iface_spec.product_id = options_.product_id;
  iface_spec.serial = WideFromUtf8(options_.serial);
  iface_spec.product = WideFromUtf8(options_.product);
  return {iface_spec};
}

void ReceiverDevice::FeedPacket(const WirelessPacket& packet) {
  // Refuse here, on the test's thread, what no frame could carry.
  const uint32_t time = static_cast<uint32_t>(packet.imu ? packet.imu->tick : packet.tick);
  CheckHitTimes(time, packet.hits);
  // Each hit is encoded alone, so a hit too large for any frame throws here on the test's thread,
  // before the lock is taken.
  for (const WirelessHit& hit : packet.hits) EncodeHitSection({hit});
  CheckEventStream(packet.events);
  std::lock_guard<std::mutex> lock(mutex_);
  // pending_ is read in key order by PollInput, so items come out by tick, not by feeding order.
  pending_.emplace(packet.tick, Pending{packet, {}, {}});
}

void ReceiverDevice::FeedFrameSlot(const Bytes& slot, int64_t tick) {
  // A wrong-sized slot throws before anything is queued.
  if (slot.size() != kFrameSlotBytes) throw std::invalid_argument("hidsim: a slot is 29 bytes");
  std::lock_guard<std::mutex> lock(mutex_);
  pending_.emplace(tick, Pending{std::nullopt, slot, {}});
}

void ReceiverDevice::FeedTimeReport(int64_t tick) {
  // On a 48 MHz counter, tick / 48 is microseconds and tick / 48000 is milliseconds. Example: tick
  // 96000 gives 2 ms, b + 2000 µs and a remainder of 0. The millisecond field wraps at 16 bits.
  const uint32_t b = options_.receiver_us_start;
  const Bytes report = EncodeFrameReport27({}, static_cast<uint16_t>(tick / 48000),
                                           b + static_cast<uint32_t>(tick / 48), b,
                                           static_cast<uint32_t>(tick % 48));
  std::lock_guard<std::mutex> lock(mutex_);
  pending_.emplace(tick, Pending{std::nullopt, {}, report});
}

void ReceiverDevice::DisconnectLink() {
  std::lock_guard<std::mutex> lock(mutex_);
  linked_ = false;
  // The disconnect report is queued at the current tick. PollInput sends ready-made reports before
  // it checks linked_, so the report still goes out.
  pending_.emplace(clock_.TicksAt(Now()), Pending{std::nullopt, {}, EncodeDisconnectReport26()});
}

void ReceiverDevice::ReconnectLink() {
  std::lock_guard<std::mutex> lock(mutex_);
  linked_ = true;
  host_.protocol_version = 0;  // the device restarted
  // Drops the IMU samples that fell while the link was down.
  imu_.SkipTo(clock_.TicksAt(Now()));
}

ReceiverHostState ReceiverDevice::HostState() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return host_;
}

std::optional<std::string> ReceiverDevice::LinkedConfigText() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return linked_config_.Text();
}

void ReceiverDevice::OnOpen(int) {
  std::lock_guard<std::mutex> lock(mutex_);
  // OnImuInterfaceOpened requires mutex_ to be held.
  OnImuInterfaceOpened();
}

bool ReceiverDevice::GetFeature(int, uint8_t report_id, Bytes* data) {
  std::lock_guard<std::mutex> lock(mutex_);
  switch (report_id) {
    case 255:
      // Empty until the first command that sets a reply. The same reply is returned again until
      // another command replaces it.
      if (reply_.empty()) return false;
      *data = reply_;
      return true;
    case 1:
      *data = {static_cast<uint8_t>(gyro_range_), static_cast<uint8_t>(accel_range_)};
      return true;
    case 5: {
      const Bytes block = EncodeVersionBlock(options_.version);
      // Only the first kShortVersionBlockBytes of the version block are returned.
      data->assign(block.begin(), block.begin() + kShortVersionBlockBytes);
      return true;
    }
    case 16:
      // The configuration reports 16 and 17 are refused while unlinked, both to read and to write.
      if (!linked_) return false;
      *data = linked_config_.GetSizeReport();
      return true;
    case 17:
      if (!linked_) return false;
      *data = linked_config_.GetChunkReport();
      return true;
    default: return false;
  }
}

bool ReceiverDevice::SetFeature(int, const Bytes& report) {
  std::lock_guard<std::mutex> lock(mutex_);
  // An empty report is refused before report[0] is read.
  if (report.empty()) return false;
  switch (report[0]) {
    case 255: return HandleCommand(report);
    case 16: return linked_ && linked_config_.SetSizeReport(report);
    case 17: return linked_ && linked_config_.SetChunkReport(report);
    default: return false;
  }
}

bool ReceiverDevice::HandleCommand(const Bytes& report) {
  // The layout is {255, code, length, payload...}. The payload must fit inside the report and be
  // at most 61 bytes; for example, {255, 0xA1, 0} has an empty payload.
  if (report.size() < 3) return false;
  const uint8_t code = report[1];
  const size_t length = report[2];
  if (length > kReplyBytes || 3 + length > report.size()) return false;
  const Bytes payload(report.begin() + 3, report.begin() + 3 + length);
  // Every well-formed command is recorded, even one that is then refused.
  host_.commands.push_back({code, payload});
  switch (code) {
    case 0x83: reply_ = InfoReply(); return true;
    case 0x89: reply_ = SettingsReply(); return true;
    case 0xA1: {
      ++host_.keepalives;
      Bytes reply{0xA1, 4, 0, 0, 0, 0};
      // The stamp is written big-endian into bytes 2 to 5, after {0xA1, 4}.
      PutBe32(&reply, 2, options_.keepalive_stamp);
      reply_ = Reply(reply);
      return true;
    }
    case 0x8C:
      ++host_.link_checks;
      reply_ = Reply({0x8C, 0});
      // The reply is set either way, but the write succeeds only while unlinked.
      return !linked_;
    case 0x87:
      // The payload holds 3-byte triples {type, little-endian value}. Example: {2, 1, 0} sets
      // setting 2 to 1.
      if (length % 3 != 0) return false;
      for (size_t at = 0; at < length; at += 3) {
        const uint8_t type = payload[at];
        const int value = static_cast<int>(GetLe16(payload, at + 1));
        // Types above 3 are skipped without failing the command.
        if (type > 3) continue;
        host_.settings[type] = value;
        if (type == 2) frames_until_announce_ = 0;  // the optical mode may have changed
        // A version of 0 or 1 is accepted only when versioning is supported and the link is up. It
        // switches the frame format, forces an announcement and queues a handshake slot for the
        // next poll.
        if (type == 0 && options_.versioning_supported && linked_ && value <= 1) {
          host_.protocol_version = value;
          frames_until_announce_ = 0;
          const auto time = static_cast<uint32_t>(clock_.TicksAt(Now()));
          handshakes_.push_back(
              EncodeFrameSlot(time, EncodeHandshakePayload(time, static_cast<uint8_t>(value))));
        }
      }
      reply_ = Reply({0x87, 0});
      return true;
    default:
      // An unknown code is refused and leaves the previous reply_ in place.
      if (std::find(std::begin(kRecordedCommands), std::end(kRecordedCommands), code) ==
          std::end(kRecordedCommands)) {
        return false;
      }
      reply_ = Reply({code, 0});
      return true;
  }
}

Bytes ReceiverDevice::InfoReply() const {
  std::vector<std::pair<uint8_t, uint32_t>> entries = options_.info_entries;
  if (entries.empty()) {
    // The default entries. The fifth is type 11 with the linked serial, or {0, 0} when there is
    // none.
    entries = {{2, options_.versioning_supported ? 8u : 0u},
               {4, options_.vrc_version},
               {5, options_.radio_version},
               {13, options_.peripheral_version}};
    entries.push_back(options_.linked_serial ? std::make_pair(uint8_t{11}, *options_.linked_serial)
                                             : std::make_pair(uint8_t{0}, 0u));
  }
  // Entries beyond 11 are cut so the reply keeps its 61 bytes.
  if (entries.size() > kMaxInfoEntries) entries.resize(kMaxInfoEntries);
  // The length byte counts 5 bytes per entry.
  Bytes reply{0x83, static_cast<uint8_t>(5 * entries.size())};
  for (const auto& [type, value] : entries) {
    reply.push_back(type);
    AppendLe32(&reply, value);
  }
  return Reply(reply);
}

Bytes ReceiverDevice::SettingsReply() const {
  // 12 bytes: four settings of 3 bytes each, {type, 16-bit value}.
  Bytes reply{0x89, 12};
  for (uint8_t type = 0; type < 4; ++type) {
    reply.push_back(type);
    AppendLe16(&reply, static_cast<uint16_t>(host_.settings[type]));
  }
  return Reply(reply);
}

Bytes ReceiverDevice::EncodeOneFrame(const WirelessPacket& packet, bool with_hits,
                                     bool with_events) {
  const auto time = static_cast<uint32_t>(packet.imu ? packet.imu->tick : packet.tick);
  std::optional<RawImuSample> imu;
  if (packet.imu) imu = RawImuFromPhysical(*packet.imu, accel_range_, gyro_range_);
  // Protocol version 0 uses tagged frames, which carry no events and no announcements. A payload
  // of one byte or less gives an empty slot, which PollInput skips.
  if (host_.protocol_version == 0) {
    TaggedFrame frame;
    frame.time = time;
    frame.battery = packet.battery;
    frame.inputs = packet.inputs;
    frame.imu = imu;
    if (with_hits) frame.hits = packet.hits;
    const Bytes payload = EncodeTaggedPayload(frame);
    return payload.size() > 1 ? EncodeFrameSlot(time, payload) : Bytes();
  }
  SectionedFrame frame;
  frame.time = time;
  frame.imu = imu;
  frame.demod_count = packet.demod_count;
  frame.battery = packet.battery;
  // The countdown reaching zero or below adds the mode announcement to this frame.
  const bool announce = frames_until_announce_ <= 0;
  if (announce) {
    frame.announce_optical_mode = static_cast<uint8_t>(OpticalMode());
    frame.announce_input_mode = static_cast<uint8_t>(options_.input_mode);
  }
  frame.input_mode = options_.input_mode;
  frame.optical_mode = OpticalMode();
  if (options_.input_mode == 0) {
    frame.inputs = packet.inputs;
  } else {
    if (packet.raw_input) frame.raw_input = *packet.raw_input;
  }
  // Hits travel only in optical mode 0 and events only in mode 1; the other kind is left out.
  if (frame.optical_mode == 0 && with_hits) frame.hits = packet.hits;
  if (frame.optical_mode == 1 && with_events) frame.events = packet.events;
  const Bytes payload = EncodeSectionedPayload(frame);
  // An empty frame is not sent and does not count toward the next announcement.
  if (payload.size() <= 2) return {};  // nothing this mode carries
  Bytes slot = EncodeFrameSlot(time, payload);
  // A frame that announced restarts the countdown at 500; any other sent frame lowers it by one.
  frames_until_announce_ = announce ? kFramesPerAnnouncement : frames_until_announce_ - 1;
  return slot;
}

void ReceiverDevice::EncodePacket(const WirelessPacket& packet, std::vector<Bytes>* slots) {
  try {
    // The whole packet is tried in one frame first. invalid_argument from the encoder means it
    // does not fit.
    slots->push_back(EncodeOneFrame(packet, true, true));
    return;
  } catch (const std::invalid_argument&) {
    // Too much for one frame: the base fields first, then the optical data in pieces.
  }
  // The base fields go first in a frame of their own, when there are any.
  const bool has_base = packet.imu || packet.battery || packet.demod_count ||
                        !packet.inputs.empty() || packet.raw_input;
  if (has_base) {
    try {
      slots->push_back(EncodeOneFrame(Part(packet, true, {}, {}), false, false));
    } catch (const std::invalid_argument&) {
      // If even the base fields overflow, the IMU, battery and demod count go in one frame and the
      // inputs in the next.
      WirelessPacket imu_part = Part(packet, true, {}, {});
      imu_part.inputs = {};
      imu_part.raw_input.reset();
      slots->push_back(EncodeOneFrame(imu_part, false, false));
      WirelessPacket input_part = Part(packet, false, {}, {});
      input_part.inputs = packet.inputs;
      if (packet.raw_input) input_part.raw_input.emplace(*packet.raw_input);
      slots->push_back(EncodeOneFrame(input_part, false, false));
    }
  }
  // The largest runs of hits, then of events, that fit a frame each.
  for (size_t first = 0; first < packet.hits.size();) {
    size_t count = packet.hits.size() - first;
    for (;; --count) {
      try {
        const std::vector<WirelessHit> run(packet.hits.begin() + first,
                                           packet.hits.begin() + first + count);
        slots->push_back(EncodeOneFrame(Part(packet, false, run, {}), true, false));
        break;
      } catch (const std::invalid_argument&) {
        if (count == 1) throw;
      }
    }
    first += count;
  }
  int channel = -1;
  for (size_t first = 0; first < packet.events.size();) {
    size_t count = packet.events.size() - first;
    for (;; --count) {
      std::vector<StreamItem> run;
      // A run that does not open with a marker gets the current channel's marker in front, since
      // each frame starts with no channel.
      if (channel >= 0 && packet.events[first].kind != StreamItem::Kind::kChannel) {
        run.push_back(StreamItem::Channel(channel));
      }
      run.insert(run.end(), packet.events.begin() + first, packet.events.begin() + first + count);
      try {
        slots->push_back(EncodeOneFrame(Part(packet, false, {}, run), false, true));
        break;
      } catch (const std::invalid_argument&) {
        if (count == 1) throw;
      }
    }
    // Only the items actually sent in this run update the channel that the next run repeats.
    for (size_t i = first; i < first + count; ++i) {
      if (packet.events[i].kind == StreamItem::Kind::kChannel) channel = packet.events[i].channel;
    }
    first += count;
  }
}

double ReceiverDevice::PollInput(int, double now, std::vector<Bytes>* reports) {
  std::lock_guard<std::mutex> lock(mutex_);
  const int64_t tick = clock_.TicksAt(now);
  std::vector<std::pair<int64_t, Bytes>> slots;
  // Handshake slots go first, stamped with the current tick.
  for (Bytes& slot : handshakes_) slots.emplace_back(tick, std::move(slot));
  handshakes_.clear();

  std::multimap<int64_t, Pending> due;
  // Each due IMU sample becomes a packet that carries only that sample.
  imu_.Drain(tick, [&](const ImuSample& sample) {
    WirelessPacket packet;
    packet.tick = sample.tick;
    packet.imu = sample;
    due.emplace(sample.tick, Pending{packet, {}, {}});
  });
  // Every pending item due by now is moved into due and merged by tick with the samples.
  while (!pending_.empty() && pending_.begin()->first <= tick) {
    due.insert(pending_.extract(pending_.begin()));
  }
  for (auto& [when, item] : due) {
    if (!item.report.empty()) {
      // Slots gathered so far are flushed before a ready-made report, so reports leave in tick
      // order.
      SendSlots(slots, reports);
      slots.clear();
      Emit(item.report, reports);
    } else if (!linked_) {
      continue;  // nothing reaches a receiver from a device out of range
    } else if (!item.slot.empty()) {
      slots.emplace_back(when, item.slot);
    } else {
      std::vector<Bytes> encoded;
      try {
        EncodePacket(*item.packet, &encoded);
      } catch (const std::invalid_argument&) {
        ++host_.dropped_packets;  // FeedPacket refuses what no frame carries; this is a bug
        continue;
      }
      for (Bytes& slot : encoded) {
        // Empty slots, meaning frames with nothing to carry, are skipped.
        if (!slot.empty()) slots.emplace_back(when, std::move(slot));
      }
    }
  }
  SendSlots(slots, reports);

  // The next poll comes at the earlier of the next IMU sample and the next pending item.
  int64_t next = imu_.NextDueTick();
  if (!pending_.empty()) next = std::min(next, pending_.begin()->first);
  return PollAt(next, now + kIdlePollSeconds);
}

void ReceiverDevice::SendSlots(const std::vector<std::pair<int64_t, Bytes>>& slots,
                               std::vector<Bytes>* reports) const {
  for (size_t i = 0; i < slots.size(); ++i) {
    const auto& [tick, slot] = slots[i];
    // Report 0x24 packs two slots. With an odd count, the last slot falls through to a 0x23
    // report.
    if (options_.frame_report_id == 0x24 && i + 1 < slots.size()) {
      Emit(EncodeFrameReport24(slot, slots[i + 1].second), reports);
      ++i;
    } else if (options_.frame_report_id == 0x27) {
      const uint32_t b = options_.receiver_us_start;
      Emit(EncodeFrameReport27(slot, static_cast<uint16_t>(tick / 48000),
                               b + static_cast<uint32_t>(tick / 48), b,
                               static_cast<uint32_t>(tick % 48)),
           reports);
    } else {
      Emit(EncodeFrameReport23(slot), reports);
    }
  }
}

void ReceiverDevice::Emit(Bytes report, std::vector<Bytes>* reports) const {
  // A length of 0 leaves the report as it is; otherwise it is zero-padded to that length.
  reports->push_back(PaddedTo(std::move(report), options_.input_report_length));
}

std::shared_ptr<SimDevice> MakeReceiverDevice(const Json::Value& device, std::string* error) {
  ReceiverOptions options;
  // The default start tick is turned into seconds for the scene, then rounded back to ticks below.
  double start_seconds = static_cast<double>(options.start_ticks) / kTicksPerSecond;
  int64_t linked_serial = options.linked_serial.value_or(0);
  int64_t firmware = options.version.firmware_version;
  if (!SceneUInt16(device, "product_id", &options.product_id, error) ||
      !SceneString(device, "serial", &options.serial, error) ||
      !SceneString(device, "product", &options.product, error) ||
      !SceneDouble(device, "start_seconds", &start_seconds, error) ||
      !SceneDouble(device, "clock_ppm", &options.clock_ppm, error) ||
      !SceneBool(device, "linked", &options.linked, error) ||
      !SceneBool(device, "versioning", &options.versioning_supported, error) ||
      !SceneIntegerAs(device, "vrc_version", 0, UINT32_MAX, &options.vrc_version, error) ||
      !SceneIntegerAs(device, "radio_version", 0, UINT32_MAX, &options.radio_version, error) ||
      !SceneIntegerAs(device, "peripheral_version", 0, UINT32_MAX, &options.peripheral_version,
                      error) ||
      !SceneIntegerAs(device, "keepalive_stamp", 0, UINT32_MAX, &options.keepalive_stamp, error) ||
      !SceneDouble(device, "imu_rate_hz", &options.imu_rate_hz, error) ||
      !SceneVector3(device, "accel", &options.accel, error) ||
      !SceneVector3(device, "gyro", &options.gyro, error) ||
      !SceneIntegerAs(device, "accel_range", 0, 3, &options.accel_range, error) ||
      !SceneIntegerAs(device, "gyro_range", 0, 3, &options.gyro_range, error) ||
      !SceneIntegerAs(device, "frame_report", 0x23, 0x27, &options.frame_report_id, error) ||
      !SceneIntegerAs(device, "input_mode", 0, 1, &options.input_mode, error) ||
      !SceneInteger(device, "firmware_version", 0, UINT32_MAX, &firmware, error)) {
    return nullptr;
  }
  // An explicit null clears the linked serial. A missing key keeps the default.
  if (device.isMember("linked_serial")) {
    if (device["linked_serial"].isNull()) {
      options.linked_serial.reset();
    } else if (!SceneInteger(device, "linked_serial", 0, UINT32_MAX, &linked_serial, error)) {
      return nullptr;
    } else {
      options.linked_serial = static_cast<uint32_t>(linked_serial);
    }
  }
  options.start_ticks = std::llround(start_seconds * kTicksPerSecond);
  options.version.firmware_version = static_cast<uint32_t>(firmware);
  // The scene check lets frame_report be 0x25 or 0x26, but the constructor refuses those two.
  return MakeSceneModel<ReceiverDevice>(error, std::move(options));
}

}  // namespace hidsim
