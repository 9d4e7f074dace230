/*
 * Simulates the motion fixture as a SimDevice. Write decodes each command report under the mutex,
 * updates output 0, may start a motion, and queues a NUL-padded text reply; PollInput hands the
 * queued replies to the simulator. The input signals are not stored but computed, at the time
 * asked, from output0_, output0_changed_, motion_start_ and motions_. The motion hook, if one is
 * set, runs only after the mutex has been released. SetFault changes the text of the next replies.
 */
#include "testing/hidsim/fixture_device.h"

#include <stdexcept>
#include <utility>

#include "testing/hidsim/hidsim.h"
#include "testing/hidsim/scene.h"
#include "testing/hidsim/scene_values.h"

namespace hidsim {
namespace {

constexpr size_t kReplyBytes = 64;
constexpr uint8_t kSetOutput = 4;
constexpr uint8_t kQueryOutput = 5;
constexpr uint8_t kQueryInput = 6;

}  // namespace

FixtureDevice::FixtureDevice(FixtureOptions options) : options_(std::move(options)) {
  // The negated test also rejects NaN, and motion_seconds must be strictly positive.
  if (!(options_.ready_delay >= 0 && options_.start_delay >= 0 && options_.motion_seconds > 0)) {
    throw std::invalid_argument("hidsim: fixture delays must not be negative");
  }
  // Back-dating the last switch by ready_delay makes input 1 read true as soon as the fixture is
  // built.
  output0_changed_ = Now() - options_.ready_delay;  // ready from the start
}

std::vector<InterfaceSpec> FixtureDevice::Interfaces() const {
  InterfaceSpec iface;
  iface.vendor_id = 0xC0DE;
  iface.product_id = kFixtureProductId;
  iface.serial = WideFromUtf8(options_.serial);
  iface.product = L"Motion Fixture";
  return {iface};
}

void FixtureDevice::SetFault(FixtureFault fault, int count) {
  std::lock_guard<std::mutex> lock(mutex_);
  fault_ = fault;
  fault_count_ = count;
}

void FixtureDevice::SetMotionHook(std::function<void(int motion)> hook) {
  std::lock_guard<std::mutex> lock(mutex_);
  motion_hook_ = std::move(hook);
}

std::vector<FixtureDevice::Command> FixtureDevice::Commands() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return commands_;
}

int FixtureDevice::MotionsStarted() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return motions_;
}

bool FixtureDevice::Output0() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return output0_;
}

bool FixtureDevice::InputState(int signal, double now) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return InputLocked(signal, now);
}

// The caller holds mutex_. Input 0 is on from motion_start_ until motion_seconds later. Any other
// signal is read as the ready input: output 0 is off, no motion is pending or running, and
// ready_delay has passed since output 0 last switched. Example: with start 0.05 and motion 0.2, a
// switch at t puts input 0 on during [t+0.05, t+0.25).
bool FixtureDevice::InputLocked(int signal, double now) const {
  const bool moving =
      motions_ > 0 && now >= motion_start_ && now < motion_start_ + options_.motion_seconds;
  if (signal == 0) return moving;
  const bool motion_pending = motions_ > 0 && now < motion_start_ + options_.motion_seconds;
  return !output0_ && !motion_pending && now >= output0_changed_ + options_.ready_delay;
}

// A fault count of 0 means no fault. A negative count (kForever) applies to every reply without
// counting down. A positive count drops by one for each reply built.
std::string FixtureDevice::ReplyText(bool is_output, int signal, bool state) {
  FixtureFault fault = FixtureFault::kNone;
  if (fault_count_ != 0) {
    fault = fault_;
    if (fault_count_ > 0) --fault_count_;
  }
  const char* word = is_output ? "ouput" : "input";
  // kWrongWord swaps the words: outputs get "output" and inputs get "ouput".
  if (fault == FixtureFault::kWrongWord) word = is_output ? "output" : "ouput";
  const int number = fault == FixtureFault::kWrongNumber ? signal + 1 : signal;
  const char* state_text =
      fault == FixtureFault::kDigitState ? (state ? "1" : "0") : (state ? "true" : "false");
  // The fault has already been used up here, even though no reply is sent.
  if (fault == FixtureFault::kNoReply) return "";
  return std::string(word) + " " + std::to_string(number) + " " + state_text;
}

bool FixtureDevice::Write(int, const Bytes& report) {
  std::function<void(int)> hook;
  int motion = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Reports shorter than 4 bytes, or whose first byte is not zero, are accepted but neither
    // recorded nor answered.
    if (report.size() < 4 || report[0] != 0) return true;  // taken, not understood
    const Command command{report[1], report[2], report[3]};
    // Every well-formed report is recorded, including unknown commands.
    commands_.push_back(command);
    const double now = Now();
    std::string text;
    if (command.command == kSetOutput && command.signal == 0 && command.value <= 1) {
      const bool on = command.value == 1;
      // A motion starts only on a rising edge while the fixture is ready, and readiness is checked
      // before output0_ changes. `motion` takes the count before it is incremented, so the first
      // motion is 0.
      if (on && !output0_ && InputLocked(1, now)) {
        motion_start_ = now + options_.start_delay;
        motion = motions_++;
        hook = motion_hook_;
      }
      // Only a real change restarts the ready delay; writing the same value again leaves
      // output0_changed_ alone.
      if (on != output0_) output0_changed_ = now;
      output0_ = on;
      text = ReplyText(true, 0, output0_);
    } else if (command.command == kQueryOutput && command.signal == 0) {
      text = ReplyText(true, 0, output0_);
    } else if (command.command == kQueryInput && command.signal <= 1) {
      text = ReplyText(false, command.signal, InputLocked(command.signal, now));
    }
    // Unknown commands, other signals, values above 1 and a kNoReply fault all leave `text` empty,
    // so nothing is queued. The first three never reach ReplyText and so do not use up a fault.
    if (!text.empty()) {
      Bytes reply(text.begin(), text.end());
      reply.resize(kReplyBytes, 0);
      replies_.push_back(std::move(reply));
    }
  }
  // Calling the hook after mutex_ is released lets it call the fixture's locking getters without
  // deadlock.
  if (hook) hook(motion);
  return true;
}

// Returns kNever rather than a next poll time, because replies only appear after a Write.
double FixtureDevice::PollInput(int, double, std::vector<Bytes>* reports) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (Bytes& reply : replies_) reports->push_back(std::move(reply));
  replies_.clear();
  return kNever;
}

// Values from the scene replace the FixtureOptions defaults. If any Scene helper returns false,
// the function returns nullptr and leaves the message in `error`.
std::shared_ptr<SimDevice> MakeFixtureDevice(const Json::Value& device, std::string* error) {
  FixtureOptions options;
  if (!SceneString(device, "serial", &options.serial, error) ||
      !SceneDouble(device, "ready_delay", &options.ready_delay, error) ||
      !SceneDouble(device, "start_delay", &options.start_delay, error) ||
      !SceneDouble(device, "motion_seconds", &options.motion_seconds, error)) {
    return nullptr;
  }
  return MakeSceneModel<FixtureDevice>(error, std::move(options));
}

}  // namespace hidsim
