#pragma once

// The motorised fixture that moves tracked devices for multi-device captures: vendor 0xC0DE,
// product 0x9000, one interface.
//
// The host writes 65-byte output reports {0, command, signal number, value, zeros}: command 4
// sets an output, 5 queries an output, 6 queries an input. Each command is answered by one
// 64-byte input report holding text, NUL-padded: "ouput N true" or "input N false" (the word
// is the fixture's own spelling), with the state after the command. Unknown commands and
// signals get no reply.
//
// Signals: output 0 requests a motion; input 0 is on while a motion runs; input 1 is on when
// the fixture is ready. The fixture is ready once output 0 has been off for `ready_delay`
// and no motion runs. Switching output 0 on while ready starts a motion: input 0 rises
// `start_delay` after the switch and falls `motion_seconds` later.
//
// Thread-safe: the simulator calls in under its lock, tests call the setters from their own
// threads. Scene model "fixture": {"model": "fixture", "ready_delay": 0.2,
// "start_delay": 0.05, "motion_seconds": 0.5, "serial": "FIX-0001"}.

#include <json/json.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "testing/hidsim/sim_device.h"

namespace hidsim {

constexpr uint16_t kFixtureProductId = 0x9000;

struct FixtureOptions {
  std::string serial = "FIX-0001";
  double ready_delay = 0.2;
  double start_delay = 0.05;
  double motion_seconds = 0.5;
};

// What the fixture does wrong, to the next `count` commands (or all of them).
enum class FixtureFault {
  kNone,
  kNoReply,      // the command is taken but not answered
  kWrongWord,    // "output" for an output signal, "ouput" for an input one
  kWrongNumber,  // the signal number plus one
  kDigitState,   // "1" or "0" for the state
};

class FixtureDevice : public SimDevice {
 public:
  explicit FixtureDevice(FixtureOptions options);  // throws std::invalid_argument

  std::vector<InterfaceSpec> Interfaces() const override;
  bool Write(int iface, const Bytes& report) override;
  double PollInput(int iface, double now, std::vector<Bytes>* reports) override;

  static constexpr int kForever = -1;
  void SetFault(FixtureFault fault, int count = kForever);
  // Called, under the simulator's lock, when a motion starts (counted from 0). It must not
  // block; moving a scene's devices (corvan::scene::OpticalScene::SetTrajectory) is fine.
  void SetMotionHook(std::function<void(int motion)> hook);

  struct Command {
    uint8_t command = 0;
    uint8_t signal = 0;
    uint8_t value = 0;
  };
  std::vector<Command> Commands() const;
  int MotionsStarted() const;
  // The signal states at `now` (hidsim::Now() seconds).
  bool Output0() const;
  bool InputState(int signal, double now) const;

 private:
  bool InputLocked(int signal, double now) const;
  std::string ReplyText(bool is_output, int signal, bool state);

  const FixtureOptions options_;
  mutable std::mutex mutex_;
  bool output0_ = false;
  double output0_changed_ = 0;  // when output 0 last switched
  double motion_start_ = 0;     // input 0 rises here; 0: no motion yet
  std::vector<Bytes> replies_;
  std::vector<Command> commands_;
  int motions_ = 0;
  FixtureFault fault_ = FixtureFault::kNone;
  int fault_count_ = 0;
  std::function<void(int)> motion_hook_;
};

std::shared_ptr<SimDevice> MakeFixtureDevice(const Json::Value& device, std::string* error);

}  // namespace hidsim
