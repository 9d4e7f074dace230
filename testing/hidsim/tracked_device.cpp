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
constexpr double kIdlePollSeconds = 0.001;
// A due time a little past the tick's first moment, so the counter reads the tick by then.
constexpr double kDueSlackSeconds = 1e-8;
// hidraw keeps this many reports per reader; a backlog of more is not worth encoding.
constexpr int64_t kMaxBacklogSamples = 64;
constexpr int64_t kNoTick = INT64_MAX;

int64_t ImuPeriodTicks(double rate_hz) {
  return rate_hz > 0.0 ? std::max<int64_t>(1, std::llround(kTicksPerSecond / rate_hz)) : 0;
}

void CheckRangeMode(int mode) {
  if (mode < 0 || mode > 3) throw std::invalid_argument("hidsim: range modes are 0 to 3");
}

}  // namespace

TrackedDevice::TrackedDevice(TrackedDeviceOptions options)
    : options_(std::move(options)),
      clock_(options_.start_ticks, Now(), options_.clock_ppm),
      accel_(options_.accel),
      gyro_(options_.gyro),
      imu_rate_hz_(options_.imu_rate_hz),
      accel_range_(options_.accel_range),
      gyro_range_(options_.gyro_range) {
  if (!IsTrackedProduct(options_.product_id)) {
    throw std::invalid_argument("hidsim: not a wired tracked-device product");
  }
  if (options_.start_ticks < kTicksPerSecond) {
    throw std::invalid_argument("hidsim: a device counter starts at 1 s or later");
  }
  if (options_.imu_report_id != 0x20 && options_.imu_report_id != 0x2A) {
    throw std::invalid_argument("hidsim: IMU reports are 0x20 or 0x2A");
  }
  if (options_.pulse_report_id != 0x21 && options_.pulse_report_id != 0x25) {
    throw std::invalid_argument("hidsim: pulse reports are 0x21 or 0x25");
  }
  if (options_.imu_rate_hz < 0.0 || options_.imu_rate_hz > 100000.0) {
    throw std::invalid_argument("hidsim: IMU rate out of range");
  }
  CheckRangeMode(options_.accel_range);
  CheckRangeMode(options_.gyro_range);
  next_imu_tick_ = options_.start_ticks + ImuPeriodTicks(imu_rate_hz_);
}

bool TrackedDevice::IsTrackedProduct(uint16_t product_id) {
  return product_id == 0x2000 || HasControllerInterface(product_id);
}

bool TrackedDevice::HasControllerInterface(uint16_t product_id) {
  return product_id == 0x2012 || product_id == 0x2022 || product_id == 0x2150 ||
         product_id == 0x2300;
}

std::vector<InterfaceSpec> TrackedDevice::Interfaces() const {
  InterfaceSpec spec;
  spec.vendor_id = kCorvanVendorId;
  spec.product_id = options_.product_id;
  spec.serial = WideFromUtf8(options_.serial);
  spec.product = WideFromUtf8(options_.product);
  const int count = HasControllerInterface(options_.product_id) ? 3 : 2;
  std::vector<InterfaceSpec> specs;
  for (int number = 0; number < count; ++number) {
    specs.push_back(spec);
    specs.back().interface_number = number;
  }
  return specs;
}

int64_t TrackedDevice::TicksAt(double host_seconds) const { return clock_.TicksAt(host_seconds); }

int64_t TrackedDevice::TicksNow() const { return clock_.TicksAt(Now()); }

double TrackedDevice::HostSecondsAt(int64_t ticks) const { return clock_.HostSecondsAt(ticks); }

void TrackedDevice::SetImuMotion(const std::array<double, 3>& accel,
                                 const std::array<double, 3>& gyro) {
  std::lock_guard<std::mutex> lock(mutex_);
  accel_ = accel;
  gyro_ = gyro;
}

void TrackedDevice::SetImuRate(double samples_per_second) {
  if (samples_per_second < 0.0 || samples_per_second > 100000.0) {
    throw std::invalid_argument("hidsim: IMU rate out of range");
  }
  std::lock_guard<std::mutex> lock(mutex_);
  imu_rate_hz_ = samples_per_second;
  next_imu_tick_ = clock_.TicksAt(Now()) + ImuPeriodTicks(samples_per_second);
}

void TrackedDevice::SetRangeModes(int accel_mode, int gyro_mode) {
  CheckRangeMode(accel_mode);
  CheckRangeMode(gyro_mode);
  std::lock_guard<std::mutex> lock(mutex_);
  accel_range_ = accel_mode;
  gyro_range_ = gyro_mode;
}

void TrackedDevice::FeedImuSample(const ImuSample& sample) {
  std::lock_guard<std::mutex> lock(mutex_);
  fed_imu_.emplace(sample.tick, sample);
}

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

void TrackedDevice::FeedAuxPulse(int aux_id, int64_t tick) {
  if (aux_id < 0 || aux_id > 7) throw std::invalid_argument("hidsim: aux pulse ids are 0 to 7");
  FeedPulse(254 - aux_id, tick, 0);
}

void TrackedDevice::FeedSampleData(const std::vector<SampleEntry>& entries, uint16_t demod_count,
                                   int64_t send_tick) {
  FeedInputReport(kOpticalInterface, EncodeSampleDataReport(entries, demod_count), send_tick);
}

void TrackedDevice::FeedEventStream(const std::vector<StreamItem>& items, int64_t send_tick) {
  for (Bytes& report : EncodeEventStreamReports(items)) {
    FeedInputReport(kOpticalInterface, report, send_tick);
  }
}

void TrackedDevice::FeedInputReport(int iface, const Bytes& report, int64_t send_tick) {
  if (iface < 0 || iface >= static_cast<int>(Interfaces().size())) {
    throw std::invalid_argument("hidsim: the device has no such interface");
  }
  std::lock_guard<std::mutex> lock(mutex_);
  pending_[iface].emplace(send_tick, report);
}

TrackedDeviceHostState TrackedDevice::HostState() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return host_;
}

void TrackedDevice::OnOpen(int iface) {
  if (iface != kImuInterface) return;
  std::lock_guard<std::mutex> lock(mutex_);
  // Samples made while nobody listened are gone; the stream carries on from now.
  const int64_t period = ImuPeriodTicks(imu_rate_hz_);
  const int64_t now = clock_.TicksAt(Now());
  if (period > 0 && next_imu_tick_ <= now) {
    next_imu_tick_ += ((now - next_imu_tick_) / period + 1) * period;
  }
}

double TrackedDevice::PollInput(int iface, double now, std::vector<Bytes>* reports) {
  std::lock_guard<std::mutex> lock(mutex_);
  const int64_t tick = clock_.TicksAt(now);
  if (iface == kImuInterface) EmitImu(tick, reports);
  if (iface == kOpticalInterface) EmitPulses(tick, reports);
  EmitPending(iface, tick, reports);
  const int64_t due = NextDueTick(iface);
  const double idle = now + kIdlePollSeconds;
  return due == kNoTick ? idle : std::min(idle, clock_.HostSecondsAt(due) + kDueSlackSeconds);
}

void TrackedDevice::EmitImu(int64_t tick, std::vector<Bytes>* reports) {
  const int64_t period = ImuPeriodTicks(imu_rate_hz_);
  if (period > 0 && tick - next_imu_tick_ >= kMaxBacklogSamples * period) {
    next_imu_tick_ += ((tick - next_imu_tick_) / period - (kMaxBacklogSamples - 1)) * period;
  }
  for (;;) {
    const bool synthetic_due = period > 0 && next_imu_tick_ <= tick;
    const bool fed_due = !fed_imu_.empty() && fed_imu_.begin()->first <= tick;
    if (!synthetic_due && !fed_due) break;
    if (fed_due && (!synthetic_due || fed_imu_.begin()->first <= next_imu_tick_)) {
      PushImuSample(fed_imu_.begin()->second, reports);
      fed_imu_.erase(fed_imu_.begin());
    } else {
      ImuSample sample;
      sample.accel = accel_;
      sample.gyro = gyro_;
      sample.tick = next_imu_tick_;
      next_imu_tick_ += period;
      PushImuSample(sample, reports);
    }
  }
}

void TrackedDevice::PushImuSample(const ImuSample& sample, std::vector<Bytes>* reports) {
  const RawImuSample raw = RawImuFromPhysical(sample, accel_range_, gyro_range_);
  if (samples_sent_ == 0) {
    ring_.fill(raw);  // a device that just started repeats its first sample
  } else {
    ring_[samples_sent_ % ring_.size()] = raw;
  }
  ++samples_sent_;
  if (options_.imu_report_id == 0x2A) {
    const auto milliseconds = static_cast<uint16_t>(sample.tick / (kTicksPerSecond / 1000));
    Emit(EncodeImuReport2A(ring_, raw.tick, milliseconds), reports);
  } else {
    Emit(EncodeImuReport20(ring_), reports);
  }
}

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

void TrackedDevice::EmitPending(int iface, int64_t tick, std::vector<Bytes>* reports) {
  auto& pending = pending_.at(iface);
  while (!pending.empty() && pending.begin()->first <= tick) {
    Emit(pending.begin()->second, reports);
    pending.erase(pending.begin());
  }
}

int64_t TrackedDevice::NextDueTick(int iface) const {
  int64_t due = pending_.at(iface).empty() ? kNoTick : pending_.at(iface).begin()->first;
  if (iface == kImuInterface) {
    if (ImuPeriodTicks(imu_rate_hz_) > 0) due = std::min(due, next_imu_tick_);
    if (!fed_imu_.empty()) due = std::min(due, fed_imu_.begin()->first);
  }
  if (iface == kOpticalInterface && !pulses_.empty()) due = std::min(due, pulses_.begin()->first);
  return due;
}

void TrackedDevice::Emit(Bytes report, std::vector<Bytes>* reports) const {
  reports->push_back(PaddedTo(std::move(report), options_.input_report_length));
}

bool TrackedDevice::GetFeature(int iface, uint8_t report_id, Bytes* data) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (iface == kImuInterface) return GetImuFeature(report_id, data);
  return false;
}

bool TrackedDevice::SetFeature(int iface, const Bytes& report) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (report.empty()) return false;
  if (iface == kImuInterface) return SetImuFeature(report);
  return false;
}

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
    default: return false;
  }
}

bool TrackedDevice::SetImuFeature(const Bytes& report) {
  const uint8_t id = report[0];
  if (id == 5) {  // keepalive: any content
    ++host_.keepalives;
    return true;
  }
  if (report.size() < 2) return false;
  switch (id) {
    case 4: host_.sync_mode_byte = report[1]; return true;
    case 6: host_.pairing_requests.push_back(report[1]); return true;
    case 7: host_.report7_byte = report[1]; return true;
    case 12: host_.isp_divider = report[1]; return true;
    case 13: host_.scheduling = report[1]; return true;
    default: return false;
  }
}

std::shared_ptr<SimDevice> MakeTrackedDevice(const Json::Value& device, std::string* error) {
  TrackedDeviceOptions options;
  double start_seconds = static_cast<double>(options.start_ticks) / kTicksPerSecond;
  int64_t hardware_id = options.version.hardware_id;
  int64_t firmware = options.version.firmware_version;
  int64_t board = options.version.board_model;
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
      !SceneBool(device, "version_report_19", &options.has_version_report_19, error)) {
    return nullptr;
  }
  options.start_ticks = std::llround(start_seconds * kTicksPerSecond);
  options.version.firmware_version = static_cast<uint32_t>(firmware);
  options.version.board_model = static_cast<uint32_t>(board);
  options.version.hardware_id = static_cast<uint32_t>(hardware_id);
  try {
    return std::make_shared<TrackedDevice>(std::move(options));
  } catch (const std::invalid_argument& e) {
    *error = e.what();
    return nullptr;
  }
}

}  // namespace hidsim
