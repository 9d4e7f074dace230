/*
 * ControllerPort holds one controller's behaviour without locking. SetFeature parses report-0
 * commands and prepares the reply that GetFeature then serves, and PollInput hands out fed packets
 * and the periodic buttons packets. WiredController exposes the port as a one-interface SimDevice
 * and takes its mutex around every call, so feeds from test threads and polls from the simulator
 * do not interleave. The scene helpers read the serial and options from JSON and build the device.
 */
#include "testing/hidsim/wired_controller.h"

#include <algorithm>
#include <stdexcept>

#include "testing/hidsim/hidsim.h"
#include "testing/hidsim/le_bytes.h"
#include "testing/hidsim/scene.h"
#include "testing/hidsim/scene_values.h"

namespace hidsim {
namespace {

constexpr size_t kReplyBytes = 63;
constexpr uint8_t kRecordedCommands[] = {0x8F, 0x9F, 0xA7, 0xA8, 0xB2};

}  // namespace

ControllerPort::ControllerPort(ControllerOptions options) : options_(std::move(options)) {
  // Written negated so that NaN, for which every comparison is false, is rejected too.
  if (!(options_.button_rate_hz >= 0.0 && options_.button_rate_hz <= 10000.0)) {
    throw std::invalid_argument("hidsim: controller button rate must be 0 to 10000 per second");
  }
}

bool ControllerPort::GetFeature(uint8_t report_id, Bytes* data) {
  // Before any command has been accepted there is no reply, so the get stalls.
  if (report_id != 0 || reply_.empty()) return false;
  *data = reply_;
  return true;
}

bool ControllerPort::SetFeature(const Bytes& report) {
  if (report.size() < 3 || report[0] != 0) return false;
  const uint8_t code = report[1];
  const size_t length = report[2];
  // A length byte reaching past the report's end rejects it unrecorded.
  if (3 + length > report.size()) return false;
  // Recorded before the code is checked, so refused codes still appear in Commands().
  commands_.push_back({code, Bytes(report.begin() + 3, report.begin() + 3 + length)});
  if (code == 0x83) {
    std::vector<std::pair<uint8_t, uint32_t>> entries = options_.info_entries;
    if (entries.empty()) {
      entries = {{4, options_.vrc_version},
                 {5, options_.radio_version},
                 {13, options_.peripheral_version}};
    }
    // Caps at (63 - 2) / 5 = 12 entries, which with the two leading bytes fills 62 reply bytes.
    entries.resize(std::min<size_t>(entries.size(), (kReplyBytes - 2) / 5));
    // The length byte is 5 per entry; the three defaults give 15.
    reply_ = {0x83, static_cast<uint8_t>(5 * entries.size())};
    for (const auto& [type, value] : entries) {
      reply_.push_back(type);
      AppendLe32(&reply_, value);
    }
    reply_.resize(kReplyBytes, 0);
    return true;
  }
  if (std::find(std::begin(kRecordedCommands), std::end(kRecordedCommands), code) ==
      std::end(kRecordedCommands)) {
    return false;
  }
  // Other accepted codes get a zeroed reply that echoes the code.
  reply_ = Bytes(kReplyBytes, 0);
  reply_[0] = code;
  return true;
}

double ControllerPort::PollInput(double now, std::vector<Bytes>* reports) {
  // Every fed packet goes out before the periodic one.
  for (; !fed_.empty(); fed_.pop_front()) reports->push_back(fed_.front());
  if (options_.button_rate_hz > 0.0 && next_buttons_ <= now) {
    reports->push_back(EncodeButtonsPacket(state_, options_.controller_id));
    const double period = 1.0 / options_.button_rate_hz;
    // Taking the max with now avoids a catch-up burst. For example, at 100 Hz with next 1.00 and
    // now 1.35, next becomes 1.35 rather than 1.01.
    next_buttons_ = std::max(next_buttons_ + period, now);
  }
  const double idle = now + kIdlePollSeconds;
  // With the rate at 0, only the idle interval bounds the next poll.
  return options_.button_rate_hz > 0.0 ? std::min(idle, next_buttons_) : idle;
}

void ControllerPort::SetButtons(const ControllerButtons& state) {
  // The caller's sequence is ignored; each change takes the previous one plus one.
  const uint32_t sequence = state_.sequence + 1;
  state_ = state;
  state_.sequence = sequence;
  fed_.push_back(EncodeButtonsPacket(state_, options_.controller_id));
}

WiredController::WiredController(std::string serial, ControllerOptions options)
    : serial_(std::move(serial)), port_(std::move(options)) {}

std::vector<InterfaceSpec> WiredController::Interfaces() const {
  InterfaceSpec iface_spec;
  iface_spec.vendor_id = 0xC0DE;
  iface_spec.product_id = 0x2010;
  // There is one interface, so the interface argument of the methods below is unused.
  iface_spec.serial = WideFromUtf8(serial_);
  iface_spec.product = L"Wired Controller";
  return {iface_spec};
}

bool WiredController::GetFeature(int, uint8_t report_id, Bytes* data) {
  std::lock_guard<std::mutex> lock(mutex_);
  return port_.GetFeature(report_id, data);
}

bool WiredController::SetFeature(int, const Bytes& report) {
  std::lock_guard<std::mutex> lock(mutex_);
  return port_.SetFeature(report);
}

double WiredController::PollInput(int, double now, std::vector<Bytes>* reports) {
  std::lock_guard<std::mutex> lock(mutex_);
  return port_.PollInput(now, reports);
}

void WiredController::OnOpen(int) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Makes the first periodic buttons packet due at open time.
  port_.OnOpen(Now());
}

void WiredController::SetButtons(const ControllerButtons& state) {
  std::lock_guard<std::mutex> lock(mutex_);
  port_.SetButtons(state);
}

void WiredController::FeedPacket(const Bytes& packet) {
  std::lock_guard<std::mutex> lock(mutex_);
  port_.FeedPacket(packet);
}

std::vector<ReceiverCommand> WiredController::Commands() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return port_.commands();
}

bool ReadControllerOptions(const Json::Value& object, ControllerOptions* options,
                           std::string* error) {
  // Stops at the first member that fails, leaving that member's error.
  return SceneIntegerAs(object, "controller_id", 0, UINT32_MAX, &options->controller_id, error) &&
         SceneDouble(object, "button_rate_hz", &options->button_rate_hz, error) &&
         SceneIntegerAs(object, "vrc_version", 0, UINT32_MAX, &options->vrc_version, error) &&
         SceneIntegerAs(object, "radio_version", 0, UINT32_MAX, &options->radio_version, error) &&
         SceneIntegerAs(object, "peripheral_version", 0, UINT32_MAX, &options->peripheral_version,
                        error);
}

std::shared_ptr<SimDevice> MakeWiredController(const Json::Value& device, std::string* error) {
  std::string serial = "CTL-00000001";
  ControllerOptions options;
  if (!SceneString(device, "serial", &serial, error) ||
      !ReadControllerOptions(device, &options, error)) {
    return nullptr;
  }
  return MakeSceneModel<WiredController>(error, std::move(serial), std::move(options));
}

}  // namespace hidsim
