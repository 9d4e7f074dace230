/*
 * Models the wired tracked device. The constructor checks the options, installs the IMU schedule,
 * loads the configuration store and builds a user-data area padded with 0xFF. Test threads feed
 * pulses and input reports into multimaps keyed by tick, all under `mutex_`. Each simulator poll
 * converts host time to a device tick, then sends IMU samples, ended pulses and fed reports due by
 * that tick, and returns when to poll next. Feature and output reports on the IMU interface update
 * the recorded host state, the config store, the user-data read address and the FPGA registers,
 * while the controller interface is handed to `controller_`. `MakeTrackedDevice` fills the options
 * from a scene object.
 */
#include "testing/hidsim/tracked_device.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "testing/hidsim/hidsim.h"
#include "testing/hidsim/le_bytes.h"
#include "testing/hidsim/scene.h"
#include "testing/hidsim/scene_values.h"

namespace hidsim {
namespace {

// With nothing scheduled the model still asks to be polled this often, so that data a test
// feeds from its own thread goes out within a millisecond.
constexpr int64_t kNoTick = ImuStream::kNoTick;
constexpr size_t kFullReportBytes = 63;  // data bytes of a full 64-byte report

// Copies the characters as bytes with no terminator; used for the default user-data file.
Bytes TextBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Compact JSON with the ids in decimal, e.g. product 0x2012 gives "device_pid":8210 and the vendor
// 0xC0DE gives "device_vid":49374.
std::string DefaultConfig(const TrackedDeviceOptions& options) {
  return "{\"device_class\":\"generic_tracker\",\"device_pid\":" +
         std::to_string(options.product_id) + ",\"device_serial_number\":\"" + options.serial +
         "\",\"device_vid\":" + std::to_string(kCorvanVendorId) + "}";
}

// Shared by the constructor and SetRangeModes, so a bad mode throws before any state changes.
void CheckRangeMode(int mode) {
  if (mode < 0 || mode > 3) throw std::invalid_argument("hidsim: range modes are 0 to 3");
}

// The scene's "imu_schedule": an array of steps, each an object with "seconds" and, optionally,
// "accel", "gyro" and "jitter".
bool ReadImuSchedule(const Json::Value& device, std::vector<ImuMotionStep>* steps,
                     std::string* error) {
  // An absent member is success and leaves the steps untouched.
  if (!device.isMember("imu_schedule")) return true;
  const Json::Value& schedule = device["imu_schedule"];
  if (!schedule.isArray()) {
    *error = "\"imu_schedule\" must be an array of steps";
    return false;
  }
  // Steps are appended in array order; the first bad step stops the read with `*error` set.
  for (const Json::Value& entry : schedule) {
    ImuMotionStep step;
    // "seconds" is checked here, so it is the one required member of a step.
    if (!entry.isObject() || !entry["seconds"].isNumeric()) {
      *error = "an \"imu_schedule\" step must be an object with \"seconds\"";
      return false;
    }
    if (!SceneDouble(entry, "seconds", &step.seconds, error) ||
        !SceneVector3(entry, "accel", &step.accel, error) ||
        !SceneVector3(entry, "gyro", &step.gyro, error) ||
        !SceneDouble(entry, "jitter", &step.jitter, error)) {
      return false;
    }
    steps->push_back(step);
  }
  return true;
}

}  // namespace

// Base classes are built before members, so the base reads `options` before it is moved. The
// members after `options_` read from `options_`, which works because it is declared before them.
TrackedDevice::TrackedDevice(TrackedDeviceOptions options)
    : ImuTickDevice(options.start_ticks, options.clock_ppm, options.imu_rate_hz, options.accel,
                    options.gyro),
      options_(std::move(options)),
      accel_range_(options_.accel_range),
      gyro_range_(options_.gyro_range),
      controller_(options_.controller),
      config_(options_.config_chunk_bytes) {
  if (!IsTrackedProduct(options_.product_id)) {
    throw std::invalid_argument("hidsim: not a wired tracked-device product");
  }
  // The floor is kTicksPerSecond, i.e. 48,000,000 ticks.
  if (options_.start_ticks < kTicksPerSecond) {
    throw std::invalid_argument("hidsim: a device counter starts at 1 s or later");
  }
  if (options_.imu_report_id != 0x20 && options_.imu_report_id != 0x2A) {
    throw std::invalid_argument("hidsim: IMU reports are 0x20 or 0x2A");
  }
  if (options_.pulse_report_id != 0x21 && options_.pulse_report_id != 0x25) {
    throw std::invalid_argument("hidsim: pulse reports are 0x21 or 0x25");
  }
  CheckRangeMode(options_.accel_range);
  CheckRangeMode(options_.gyro_range);
  for (const ImuMotionStep& step : options_.imu_schedule) {
    // Written as a negated range test so that a NaN duration fails too.
    if (!(step.seconds >= 0.0 && step.seconds <= 3600.0)) {
      throw std::invalid_argument("hidsim: a scheduled IMU step lasts 0 to 3600 seconds");
    }
  }
  imu_.SetSchedule(options_.imu_schedule);
  // nullopt leaves the store empty, an empty string loads DefaultConfig, and any other text is
  // stored as given.
  if (options_.config_json) {
    config_.SetText(options_.config_json->empty() ? DefaultConfig(options_)
                                                  : *options_.config_json);
  }
  // With no files given, the image holds "device_info.txt" containing e.g. "serial PX-00000001".
  std::vector<UserDataFile> files = options_.user_data_files;
  if (files.empty()) files.push_back({"device_info.txt", TextBytes("serial " + options_.serial)});
  user_data_ = BuildUserDataImage(files, options_.user_data_version);
  // An image that fits is padded with 0xFF to exactly `user_data_size` bytes, 0x8000 by default.
  if (user_data_.size() > options_.user_data_size) {
    throw std::invalid_argument("hidsim: the user-data image exceeds its area");
  }
  user_data_.resize(options_.user_data_size, 0xFF);
}

bool TrackedDevice::IsTrackedProduct(uint16_t product_id) {
  return product_id == 0x2000 || HasControllerInterface(product_id);
}

bool TrackedDevice::HasControllerInterface(uint16_t product_id) {
  return product_id == 0x2012 || product_id == 0x2022 || product_id == 0x2150 ||
         product_id == 0x2300;
}

// Two interfaces for product 0x2000 and three for the others. The specs differ only in
// interface_number. FeedInputReport uses the count to check its interface.
std::vector<InterfaceSpec> TrackedDevice::Interfaces() const {
  InterfaceSpec iface_spec;
  iface_spec.vendor_id = kCorvanVendorId;
  iface_spec.product_id = options_.product_id;
  iface_spec.serial = WideFromUtf8(options_.serial);
  iface_spec.product = WideFromUtf8(options_.product);
  const int count = HasControllerInterface(options_.product_id) ? 3 : 2;
  std::vector<InterfaceSpec> specs;
  for (int number = 0; number < count; ++number) {
    specs.push_back(iface_spec);
    specs.back().interface_number = number;
  }
  return specs;
}

// Both modes are checked before the lock is taken, so a bad pair changes neither. New modes apply
// to later sample conversions and to feature report 1.
void TrackedDevice::SetRangeModes(int accel_mode, int gyro_mode) {
  CheckRangeMode(accel_mode);
  CheckRangeMode(gyro_mode);
  std::lock_guard<std::mutex> lock(mutex_);
  accel_range_ = accel_mode;
  gyro_range_ = gyro_mode;
}

// Pulses are keyed by their end tick. Start 1000 with width 48 goes out on the first optical poll
// at tick 1048 or later. A pulse with no width is keyed at its start tick and carries kNoWidth as
// its width.
void TrackedDevice::FeedPulse(int sensor_code, int64_t start_tick, int64_t width_ticks) {
  if (sensor_code < 0 || sensor_code > 255) {
    throw std::invalid_argument("hidsim: a sensor code is one byte");
  }
  if (width_ticks != kNoWidthTicks && (width_ticks < 0 || width_ticks >= kNoWidth)) {
    throw std::invalid_argument("hidsim: a pulse width is 0 to 0xFFFE ticks");
  }
  const bool no_width = width_ticks == kNoWidthTicks;
  std::lock_guard<std::mutex> lock(mutex_);
  pulses_.emplace(start_tick + (no_width ? 0 : width_ticks),
                  PendingPulse{start_tick, static_cast<uint8_t>(sensor_code),
                               no_width ? kNoWidth : static_cast<uint16_t>(width_ticks)});
}

// Ids 0..7 become sensor codes 254..247. Width 0 makes the pulse due at `tick` itself.
void TrackedDevice::FeedAuxPulse(int aux_id, int64_t tick) {
  if (aux_id < 0 || aux_id > 7) throw std::invalid_argument("hidsim: aux pulse ids are 0 to 7");
  FeedPulse(254 - aux_id, tick, 0);
}

void TrackedDevice::FeedSampleData(const std::vector<SampleEntry>& entries, uint16_t demod_count,
                                   int64_t send_tick) {
  FeedInputReport(kOpticalInterface, EncodeSampleDataReport(entries, demod_count), send_tick);
}

// All reports share one send tick. A multimap inserts equal keys after the existing ones, so they
// go out in encoded order.
void TrackedDevice::FeedEventStream(const std::vector<StreamItem>& items, int64_t send_tick) {
  for (Bytes& report : EncodeEventStreamReports(items)) {
    FeedInputReport(kOpticalInterface, report, send_tick);
  }
}

// Bounds come from the product's interface count, so interface 2 is refused on 0x2000 even though
// `pending_` has three queues.
void TrackedDevice::FeedInputReport(int iface, const Bytes& report, int64_t send_tick) {
  if (iface < 0 || iface >= static_cast<int>(Interfaces().size())) {
    throw std::invalid_argument("hidsim: the device has no such interface");
  }
  std::lock_guard<std::mutex> lock(mutex_);
  pending_[iface].emplace(send_tick, report);
}

// Returns a copy, so callers read it without holding the lock; the upload count is taken from the
// store at the time of the call.
TrackedDeviceHostState TrackedDevice::HostState() const {
  std::lock_guard<std::mutex> lock(mutex_);
  TrackedDeviceHostState state = host_;
  state.config_uploads = config_.uploads();
  return state;
}

void TrackedDevice::SetConfigText(const std::string& json) {
  std::lock_guard<std::mutex> lock(mutex_);
  config_.SetText(json);
}

void TrackedDevice::ClearConfig() {
  std::lock_guard<std::mutex> lock(mutex_);
  config_.Clear();
}

std::optional<std::string> TrackedDevice::ConfigText() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return config_.Text();
}

std::optional<Bytes> TrackedDevice::ConfigCompressed() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return config_.Compressed();
}

// The read address is left as it is; a later report 9 get clamps it to the new size.
void TrackedDevice::SetUserDataArea(const Bytes& image, uint32_t maximum_address) {
  if (image.size() > maximum_address) {
    throw std::invalid_argument("hidsim: the user-data image exceeds its area");
  }
  std::lock_guard<std::mutex> lock(mutex_);
  user_data_ = image;
  user_data_.resize(maximum_address, 0xFF);
}

Bytes TrackedDevice::UserDataArea() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return user_data_;
}

void TrackedDevice::SetFpgaRegister(uint8_t address, uint16_t value) {
  std::lock_guard<std::mutex> lock(mutex_);
  fpga_[address] = value;
}

// A uint8_t index always falls inside the 256-entry array.
uint16_t TrackedDevice::FpgaRegister(uint8_t address) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return fpga_[address];
}

void TrackedDevice::FailFpgaReads(bool fail) {
  std::lock_guard<std::mutex> lock(mutex_);
  fpga_reads_fail_ = fail;
}

void TrackedDevice::SetControllerButtons(const ControllerButtons& state) {
  std::lock_guard<std::mutex> lock(mutex_);
  controller_.SetButtons(state);
}

void TrackedDevice::FeedControllerPacket(const Bytes& packet) {
  std::lock_guard<std::mutex> lock(mutex_);
  controller_.FeedPacket(packet);
}

std::vector<ReceiverCommand> TrackedDevice::ControllerCommands() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return controller_.commands();
}

// Only the controller and IMU interfaces react to an open. The IMU open starts the base class's
// schedule handling.
void TrackedDevice::OnOpen(int iface) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (iface == kControllerInterface) controller_.OnOpen(Now());
  if (iface != kImuInterface) return;
  OnImuInterfaceOpened();
}

// Output order within one poll: IMU reports, then ended pulses, then fed reports due by the same
// tick.
double TrackedDevice::PollInput(int iface, double now, std::vector<Bytes>* reports) {
  std::lock_guard<std::mutex> lock(mutex_);
  const int64_t tick = clock_.TicksAt(now);
  if (iface == kImuInterface) {
    imu_.Drain(tick, [&](const ImuSample& sample) { PushImuSample(sample, reports); });
  }
  if (iface == kOpticalInterface) EmitPulses(tick, reports);
  EmitPending(iface, tick, reports);
  const int64_t due = NextDueTick(iface);
  double idle = now + kIdlePollSeconds;
  // The controller port may ask for an earlier poll than the idle deadline.
  if (iface == kControllerInterface) idle = std::min(idle, controller_.PollInput(now, reports));
  return PollAt(due, idle);
}

// The first sample fills every slot. Later ones overwrite slot `samples_sent_ % size`; with three
// slots, samples 1, 2 and 3 land in slots 1, 2 and 0.
void TrackedDevice::PushImuSample(const ImuSample& sample, std::vector<Bytes>* reports) {
  const RawImuSample raw = RawImuFromPhysical(sample, accel_range_, gyro_range_);
  if (samples_sent_ == 0) {
    ring_.fill(raw);  // a device that just started repeats its first sample
  } else {
    ring_[samples_sent_ % ring_.size()] = raw;
  }
  ++samples_sent_;
  if (options_.imu_report_id == 0x2A) {
    // Ticks divided by 48,000 give milliseconds, so tick 96,000,000 gives 2000. The 16-bit cast
    // wraps every 65,536 ms.
    const auto milliseconds = static_cast<uint16_t>(sample.tick / (kTicksPerSecond / 1000));
    Emit(EncodeImuReport2A(ring_, raw.tick, milliseconds), reports);
  } else {
    Emit(EncodeImuReport20(ring_), reports);
  }
}

// Ended pulses leave the map in end-tick order. The stable sort orders them by start and keeps end
// order for equal starts. For example, nine ended pulses with report 0x21 give one report of seven
// and one of two. Only the low 32 bits of each start tick are sent.
void TrackedDevice::EmitPulses(int64_t tick, std::vector<Bytes>* reports) {
  std::vector<PendingPulse> ended;
  while (!pulses_.empty() && pulses_.begin()->first <= tick) {
    ended.push_back(pulses_.begin()->second);
    pulses_.erase(pulses_.begin());
  }
  std::stable_sort(ended.begin(), ended.end(), [](const PendingPulse& a, const PendingPulse& b) {
    return a.start_tick < b.start_tick;
  });
  const size_t per_report =
      options_.pulse_report_id == 0x25 ? kPulsesPerReport25 : kPulsesPerReport21;
  for (size_t first = 0; first < ended.size(); first += per_report) {
    std::vector<Pulse> pulses;
    for (size_t i = first; i < std::min(ended.size(), first + per_report); ++i) {
      pulses.push_back(
          {ended[i].sensor, static_cast<uint32_t>(ended[i].start_tick), ended[i].width});
    }
    Emit(options_.pulse_report_id == 0x25 ? EncodePulseReport25(pulses)
                                          : EncodePulseReport21(pulses),
         reports);
  }
}

// `at` throws std::out_of_range for an interface above 2. Reports due at the same tick go out in
// the order they were fed.
void TrackedDevice::EmitPending(int iface, int64_t tick, std::vector<Bytes>* reports) {
  auto& pending = pending_.at(iface);
  while (!pending.empty() && pending.begin()->first <= tick) {
    Emit(pending.begin()->second, reports);
    pending.erase(pending.begin());
  }
}

// The result is kNoTick when no queue on this interface has anything scheduled.
int64_t TrackedDevice::NextDueTick(int iface) const {
  int64_t due = pending_.at(iface).empty() ? kNoTick : pending_.at(iface).begin()->first;
  if (iface == kImuInterface) due = std::min(due, imu_.NextDueTick());
  if (iface == kOpticalInterface && !pulses_.empty()) due = std::min(due, pulses_.begin()->first);
  return due;
}

// Every report, fed ones included, is zero-padded to the configured length; a length of 0 leaves
// it as is.
void TrackedDevice::Emit(Bytes report, std::vector<Bytes>* reports) const {
  reports->push_back(PaddedTo(std::move(report), options_.input_report_length));
}

// The optical interface has no feature reports.
bool TrackedDevice::GetFeature(int iface, uint8_t report_id, Bytes* data) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (iface == kImuInterface) return GetImuFeature(report_id, data);
  if (iface == kControllerInterface) return controller_.GetFeature(report_id, data);
  return false;
}

bool TrackedDevice::SetFeature(int iface, const Bytes& report) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Checked here because SetImuFeature reads report[0] unconditionally.
  if (report.empty()) return false;
  if (iface == kImuInterface) return SetImuFeature(report);
  if (iface == kControllerInterface) return controller_.SetFeature(report);
  return false;
}

// Report 1 sends gyro before accel. Report 5 sends the first kShortVersionBlockBytes bytes of the
// block. Report 8 places the address and the area size as LE32 at offsets 0 and 4 of 63 zero
// bytes.
bool TrackedDevice::GetImuFeature(uint8_t report_id, Bytes* data) {
  switch (report_id) {
    case 1:
      *data = {static_cast<uint8_t>(gyro_range_), static_cast<uint8_t>(accel_range_)};
      return true;
    case 5: {
      const Bytes block = EncodeVersionBlock(options_.version);
      data->assign(block.begin(), block.begin() + kShortVersionBlockBytes);
      return true;
    }
    case 19:
      if (!options_.has_version_report_19) return false;
      *data = EncodeVersionBlock(options_.version);
      return true;
    case 12: *data = {static_cast<uint8_t>(host_.isp_divider)}; return true;
    case 13: *data = {static_cast<uint8_t>(host_.scheduling)}; return true;
    case 16: *data = config_.GetSizeReport(); return true;
    case 17: *data = config_.GetChunkReport(); return true;
    case 8:
      *data = Bytes(kFullReportBytes, 0);
      PutLe32(data, 0, user_data_at_);
      PutLe32(data, 4, static_cast<uint32_t>(user_data_.size()));
      return true;
    case 9: {
      // The address is clamped to the area. With size 0x8000 and address 0x7FF0, this read returns
      // 16 bytes and sets the address to 0x8000, so the next read returns no bytes.
      const size_t at = std::min<size_t>(user_data_at_, user_data_.size());
      const size_t count = std::min(kFullReportBytes, user_data_.size() - at);
      data->assign(user_data_.begin() + at, user_data_.begin() + at + count);
      user_data_at_ = static_cast<uint32_t>(at + count);
      return true;
    }
    // Starts as the failure reply; a working read sets byte 0 to 0 and bytes 1 and 2 to the
    // selected register, little-endian.
    case 11:
      *data = {0xFF, 0, 0};
      if (!fpga_reads_fail_) {
        (*data)[0] = 0;
        PutLe16(data, 1, fpga_[fpga_selected_]);
      }
      return true;
    case 3:
      data->clear();
      // Twelve counters at four bytes each make a 48-byte reply.
      for (uint32_t counter : options_.error_counters) AppendLe32(data, counter);
      return true;
    default: return false;
  }
}

bool TrackedDevice::SetImuFeature(const Bytes& report) {
  // Byte 0 is the report id; SetFeature has already refused empty reports.
  const uint8_t id = report[0];
  if (id == 5) {  // keepalive: any content
    ++host_.keepalives;
    return true;
  }
  // Every other id needs at least one value byte after the id.
  if (report.size() < 2) return false;
  switch (id) {
    case 4: host_.sync_mode_byte = report[1]; return true;
    case 6: host_.pairing_requests.push_back(report[1]); return true;
    case 7: host_.report7_byte = report[1]; return true;
    case 12: host_.isp_divider = report[1]; return true;
    case 13: host_.scheduling = report[1]; return true;
    case 16: return config_.SetSizeReport(report);
    case 17: return config_.SetChunkReport(report);
    case 8:
      // Expects the id followed by a little-endian uint32 address; the address is only clamped
      // when report 9 is read.
      if (report.size() < 5) return false;
      user_data_at_ = GetLe32(report, 1);
      return true;
    case 10:
      // Layout is {10, register, value as LE16}.
      if (report.size() < 4) return false;
      fpga_[report[1]] = static_cast<uint16_t>(GetLe16(report, 2));
      return true;
    case 11: fpga_selected_ = report[1]; return true;
    case 22:
      if (report.size() < 5) return false;
      host_.reboot_modes.push_back(static_cast<int32_t>(GetLe32(report, 1)));
      return true;
    default: return false;
  }
}

bool TrackedDevice::Write(int iface, const Bytes& report) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Anything other than report 1 on the IMU interface is accepted and dropped.
  if (iface != kImuInterface || report.empty() || report[0] != 1) return true;
  // A simple message: {1, command, length <= 61, payload}; anything else is refused.
  if (report.size() < 3 || report[2] > 61 || 3u + report[2] > report.size()) return false;
  // {1, 0x07, 2, a, b, ...} is recorded as {0x07, a, b}; bytes past the stated length are ignored.
  Bytes message{report[1]};
  message.insert(message.end(), report.begin() + 3, report.begin() + 3 + report[2]);
  host_.simple_messages.push_back(std::move(message));
  return true;
}

std::shared_ptr<SimDevice> MakeTrackedDevice(const Json::Value& device, std::string* error) {
  TrackedDeviceOptions options;
  // Defaults are loaded first so that absent members keep them; the default start gives 1.0 s.
  double start_seconds = static_cast<double>(options.start_ticks) / kTicksPerSecond;
  int64_t hardware_id = options.version.hardware_id;
  int64_t firmware = options.version.firmware_version;
  int64_t board = options.version.board_model;
  // Version fields are read into int64 so the range 0..UINT32_MAX can be checked before they are
  // narrowed below.
  if (!SceneUInt16(device, "product_id", &options.product_id, error) ||
      !SceneString(device, "serial", &options.serial, error) ||
      !SceneString(device, "product", &options.product, error) ||
      !SceneDouble(device, "start_seconds", &start_seconds, error) ||
      !SceneDouble(device, "clock_ppm", &options.clock_ppm, error) ||
      !SceneDouble(device, "imu_rate_hz", &options.imu_rate_hz, error) ||
      !SceneIntegerAs(device, "imu_report", 0x20, 0x2A, &options.imu_report_id, error) ||
      !SceneIntegerAs(device, "accel_range", 0, 3, &options.accel_range, error) ||
      !SceneIntegerAs(device, "gyro_range", 0, 3, &options.gyro_range, error) ||
      !SceneVector3(device, "accel", &options.accel, error) ||
      !SceneVector3(device, "gyro", &options.gyro, error) ||
      !SceneIntegerAs(device, "pulse_report", 0x21, 0x25, &options.pulse_report_id, error) ||
      !SceneIntegerAs(device, "input_report_length", 0, 64, &options.input_report_length, error) ||
      !SceneInteger(device, "firmware_version", 0, UINT32_MAX, &firmware, error) ||
      !SceneInteger(device, "board_model", 0, UINT32_MAX, &board, error) ||
      !SceneInteger(device, "hardware_id", 0, UINT32_MAX, &hardware_id, error) ||
      !SceneBool(device, "version_report_19", &options.has_version_report_19, error) ||
      !SceneIntegerAs(device, "config_chunk_bytes", 1, 62, &options.config_chunk_bytes, error) ||
      !SceneIntegerAs(device, "user_data_size", 24, 0x100000, &options.user_data_size, error)) {
    return nullptr;
  }
  if (device.isMember("controller") &&
      (!device["controller"].isObject() ||
       !ReadControllerOptions(device["controller"], &options.controller, error))) {
    // Keeps the message from ReadControllerOptions and adds this one only when none was set.
    if (error->empty()) *error = "\"controller\" must be an object";
    return nullptr;
  }
  if (!ReadImuSchedule(device, &options.imu_schedule, error)) return nullptr;
  if (device.isMember("config")) {
    const Json::Value& config = device["config"];
    // Null stores no configuration. An absent member keeps the empty default, which becomes
    // DefaultConfig.
    if (config.isNull()) {
      options.config_json.reset();
    } else if (config.isObject()) {
      Json::StreamWriterBuilder writer;
      // An empty indentation makes the writer produce single-line JSON.
      writer["indentation"] = "";
      options.config_json = Json::writeString(writer, config);
    } else {
      *error = "\"config\" must be an object or null";
      return nullptr;
    }
  }
  // On a const value, a missing member reads as null, and a null gives no member names, so the
  // loop below does nothing.
  const Json::Value& files = device["user_data_files"];
  if (!files.isNull() && !files.isObject()) {
    *error = "\"user_data_files\" must map names to texts";
    return nullptr;
  }
  for (const std::string& name : files.getMemberNames()) {
    if (!files[name].isString()) {
      *error = "\"user_data_files\" must map names to texts";
      return nullptr;
    }
    const std::string text = files[name].asString();
    options.user_data_files.push_back({name, Bytes(text.begin(), text.end())});
  }
  // Rounds to the nearest tick, so 1.5 s gives 72,000,000. A value under 1 s makes the constructor
  // throw.
  options.start_ticks = std::llround(start_seconds * kTicksPerSecond);
  options.version.firmware_version = static_cast<uint32_t>(firmware);
  options.version.board_model = static_cast<uint32_t>(board);
  options.version.hardware_id = static_cast<uint32_t>(hardware_id);
  return MakeSceneModel<TrackedDevice>(error, std::move(options));
}

}  // namespace hidsim
