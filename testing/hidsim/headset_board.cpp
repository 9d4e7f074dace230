/*
 * Simulates a headset board. Feature report 4 returns an info block, and a set-feature report 4
 * that carries the exact polling command switches on periodic status reports. PollInput first
 * drains the reports queued by FeedReport or SetStatus. Then, while polling at a positive rate, it
 * emits one status report each time next_status_ has passed, in the short or long form the options
 * choose. The free encoders lay out these reports and convert an IPD in metres to each form's
 * count, throwing when the value does not fit; a mutex guards the board's state.
 */
#include "testing/hidsim/headset_board.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "testing/hidsim/le_bytes.h"
#include "testing/hidsim/scene.h"
#include "testing/hidsim/scene_values.h"

namespace hidsim {
namespace {

constexpr uint16_t kStatusTag = 0x2CD0;
constexpr uint16_t kInfoTag = 0x2987;
constexpr double kShortFormCentreMetres = 0.06;
constexpr uint32_t kShortFormCentreCount = 3975;
constexpr double kShortFormMetresPerCount = 2.8612308e-6;

// Both status forms share this layout: byte 0 is 3, the tag is at bytes 1..2, the length at byte 3
// and the button at byte 8.
Bytes StatusHeader(uint8_t length, bool button) {
  Bytes report(kHeadsetReportBytes, 0);
  report[0] = 3;
  PutLe16(&report, 1, kStatusTag);
  report[3] = length;
  report[8] = button ? 1 : 0;
  return report;
}

}  // namespace

// These 59 bytes must follow report id 4 exactly in SetFeature. Any other bytes are still
// acknowledged but do not start polling.
Bytes HeadsetPollingCommand() {
  Bytes command(59, 0);
  command[0] = 0x78;
  command[1] = 0x29;
  command[2] = 0x38;
  command[3] = 0x01;
  command[9] = 0x02;
  command[11] = 0x01;
  command[44] = 0x7A;
  return command;
}

Bytes EncodeHeadsetInfo(const HeadsetBoardInfo& info) {
  Bytes reply(kHeadsetReportBytes, 0);
  PutLe16(&reply, 0, kInfoTag);
  // default_ids writes a fixed id block in place of the vendor, product, value2 and value3 fields.
  // The remaining fields are written in either case.
  if (info.default_ids) {
    const Bytes ids = {0x22, 0xD2, 0x01, 0xAA, 0, 0, 0, 0};
    std::copy(ids.begin(), ids.end(), reply.begin() + 3);
    PutLe16(&reply, 11, 0x1AFF);
  } else {
    PutLe16(&reply, 3, info.vendor_id);
    PutLe16(&reply, 5, info.product_id);
    PutLe32(&reply, 7, info.value2);
    PutLe32(&reply, 11, info.value3);
  }
  reply[15] = info.value4;
  reply[16] = info.value5;
  reply[17] = info.value6;
  PutLe64(&reply, 47, info.value1);
  reply[62] = info.value7;
  return reply;
}

uint32_t ShortFormIpdCount(double metres) {
  const double count =
      kShortFormCentreCount + (kShortFormCentreMetres - metres) / kShortFormMetresPerCount;
  if (!(count >= 0.0 && count <= 4294967295.0)) {
    throw std::invalid_argument("hidsim: IPD outside the short form's range");
  }
  return static_cast<uint32_t>(std::llround(count));
}

// Counts are hundredths of a millimetre, so 0.0635 m gives 6350. Negative values, NaN or anything
// over 0.65535 m throws.
uint16_t LongFormIpdCount(double metres) {
  const double count = metres * 1e5;
  if (!(count >= 0.0 && count <= 65535.0)) {
    throw std::invalid_argument("hidsim: IPD outside the long form's range");
  }
  return static_cast<uint16_t>(std::lround(count));
}

// The short form has length 16, the 32-bit IPD count at byte 4 and proximity at byte 14.
Bytes EncodeHeadsetStatusShort(const HeadsetBoardStatus& status) {
  Bytes report = StatusHeader(16, status.button);
  PutLe32(&report, 4, ShortFormIpdCount(status.ipd_metres));
  PutLe16(&report, 14, status.proximity);
  return report;
}

Bytes EncodeHeadsetStatusLong(const HeadsetBoardStatus& status) {
  Bytes report = StatusHeader(60, status.button);
  // Only the low three bits of the flags are kept.
  report[9] = status.flags & 0x07;
  PutLe16(&report, 14, status.proximity);
  PutLe16(&report, 16, LongFormIpdCount(status.ipd_metres));
  return report;
}

HeadsetBoard::HeadsetBoard(Options options) : options_(std::move(options)) {
  if (!(options_.status_rate_hz >= 0.0 && options_.status_rate_hz <= 10000.0)) {
    throw std::invalid_argument("hidsim: status rate must be 0 to 10000 per second");
  }
  // Encoding once at construction means an IPD the form cannot carry throws here, not during
  // polling.
  StatusReport();  // an IPD the form cannot carry is refused here
}

std::vector<InterfaceSpec> HeadsetBoard::Interfaces() const {
  InterfaceSpec iface_spec;
  iface_spec.vendor_id = kHeadsetVendorId;
  iface_spec.product_id = kHeadsetProductId;
  if (options_.serial) iface_spec.serial = WideFromUtf8(*options_.serial);
  iface_spec.product = L"HMD Board";
  return {iface_spec};
}

// Only report id 4 is served; any other id returns false.
bool HeadsetBoard::GetFeature(int, uint8_t report_id, Bytes* data) {
  if (report_id != 4) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  *data = EncodeHeadsetInfo(options_.info);
  return true;
}

bool HeadsetBoard::SetFeature(int, const Bytes& report) {
  // Ids other than 4 are refused. Report 4 is always accepted, whether or not it carries the
  // polling command.
  if (report.empty() || report[0] != 4) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  const Bytes command = HeadsetPollingCommand();
  if (report.size() >= 1 + command.size() &&
      std::equal(command.begin(), command.end(), report.begin() + 1)) {
    ++polling_commands_;
    // next_status_ is reset only on the first polling command, which makes the first status report
    // due at the next poll. Later polling commands keep the current schedule.
    if (!polling_) next_status_ = 0.0;
    polling_ = true;
  }
  return true;
}

double HeadsetBoard::PollInput(int, double now, std::vector<Bytes>* reports) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Queued reports go out first, in order, whether or not polling is on.
  for (; !fed_.empty(); fed_.pop_front()) reports->push_back(fed_.front());
  const double idle = now + kIdlePollSeconds;
  // When not polling, or when the rate is 0, the board only asks to be polled again after
  // kIdlePollSeconds.
  if (!polling_ || options_.status_rate_hz <= 0.0) return idle;
  if (next_status_ <= now) {
    reports->push_back(StatusReport());
    // Advances the schedule by one period but never leaves it behind `now`, so a stall produces
    // one report rather than a burst. Example at 100 Hz: due at 1.00 and polled at 1.50, the next
    // status is due at max(1.01, 1.50) = 1.50.
    next_status_ = std::max(next_status_ + 1.0 / options_.status_rate_hz, now);
  }
  // The next poll is the earlier of the idle time and the next status time.
  return std::min(idle, next_status_);
}

void HeadsetBoard::SetStatus(const HeadsetBoardStatus& status) {
  std::lock_guard<std::mutex> lock(mutex_);
  options_.status = status;
  const Bytes report = StatusReport();
  // The new status is queued at once only while polling. Otherwise it is just used by later status
  // reports.
  if (polling_) fed_.push_back(report);
}

void HeadsetBoard::FeedReport(const Bytes& report) {
  std::lock_guard<std::mutex> lock(mutex_);
  fed_.push_back(report);
}

bool HeadsetBoard::polling() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return polling_;
}

int HeadsetBoard::polling_commands() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return polling_commands_;
}

Bytes HeadsetBoard::StatusReport() const {
  return options_.long_form ? EncodeHeadsetStatusLong(options_.status)
                            : EncodeHeadsetStatusShort(options_.status);
}

std::shared_ptr<SimDevice> MakeHeadsetBoard(const Json::Value& device, std::string* error) {
  HeadsetBoard::Options options;
  // A missing or null serial leaves options.serial empty, so the interface has no serial set.
  if (device.isMember("serial") && !device["serial"].isNull()) {
    options.serial.emplace();
    if (!SceneString(device, "serial", &*options.serial, error)) return nullptr;
  }
  // Each Scene helper that returns false stops the parse with nullptr. Proximity is limited to
  // 0..0xFFFF so that it fits the 16-bit field.
  if (!SceneBool(device, "default_ids", &options.info.default_ids, error) ||
      !SceneDouble(device, "status_rate_hz", &options.status_rate_hz, error) ||
      !SceneBool(device, "long_form", &options.long_form, error) ||
      !SceneBool(device, "button", &options.status.button, error) ||
      !SceneIntegerAs(device, "proximity", 0, 0xFFFF, &options.status.proximity, error) ||
      !SceneDouble(device, "ipd_metres", &options.status.ipd_metres, error)) {
    return nullptr;
  }
  return MakeSceneModel<HeadsetBoard>(error, std::move(options));
}

}  // namespace hidsim
