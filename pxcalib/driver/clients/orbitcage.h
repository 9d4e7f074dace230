#pragma once

#include <cstdint>

// hidapi's opaque device handle.
typedef struct hid_device_ hid_device;

namespace corvan {

// The motorised fixture that turns tracked devices for multi-device captures, seen as a few
// digital signals over HID (vendor 0xC0DE, product 0x9000). Each call writes one 65-byte
// output report {0, command, signal number, value, 61 zeros} and reads one 64-byte reply of
// text: "input" or "ouput" (the fixture's spelling), the signal number and "true" or "false".
// Messages go to standard output. Main thread only; the client keeps nothing but the handle.

constexpr uint16_t kOrbitcageVendorId = 0xC0DE;
constexpr uint16_t kOrbitcageProductId = 0x9000;
constexpr int kOrbitcageReportSize = 65;
constexpr int kOrbitcageReplySize = 64;
// The read time-out every caller passes.
constexpr int kOrbitcageReadTimeoutMs = 20;

enum OrbitcageCommand : uint8_t {
  kOrbitcageSetOutput = 4,
  kOrbitcageQueryOutput = 5,
  kOrbitcageQueryInput = 6,
};

// Indexes into OrbitcageSignals. A code's high byte is 1 for an output, 0 for an input; its low
// byte is the signal number on the fixture.
enum OrbitcageSignal {
  kOrbitcageMotionRunning = 0,  // input 0: on while a motion runs
  kOrbitcageReady = 1,          // input 1: on when a motion may start
  kOrbitcageStartRequest = 2,   // output 0: lowered, then raised to start a motion
};
constexpr int kOrbitcageSignalCount = 3;
extern const uint16_t OrbitcageSignals[kOrbitcageSignalCount];

// How long the start handshake waits for the fixture to be ready, then for the motion to run.
constexpr double kOrbitcageReadySeconds = 5.0;
constexpr double kOrbitcageStartSeconds = 1.0;

// Opens the fixture into *fixture and switches output 0 off. The handle stays open on failure
// of the switch; the caller closes it.
bool OpenOrbitcage(hid_device** fixture);
// Closes a set handle and clears it.
void CloseOrbitcage(hid_device** fixture);

// True when hid_write took the whole report.
bool WriteSignalReport(hid_device* fixture, uint8_t command, uint16_t code, uint8_t value);
// Queries the signal and reads the reply; *state is off unless the reply says "true".
bool GetSignalState(hid_device* fixture, int signal, bool* state, int readTimeoutMs);
// Reads one reply and checks that it names the signal with its own word.
bool ReadSignalStateReply(hid_device* fixture, int signal, bool* state, int readTimeoutMs);
// Sets an output and checks the state the fixture echoes.
bool SetSignalState(hid_device* fixture, int signal, bool state, int readTimeoutMs);
// Polls back to back until the signal reads `wanted` (true) or `timeoutSeconds` have passed.
bool WaitUntilSignalState(hid_device* fixture, int signal, bool wanted, double timeoutSeconds,
                          int readTimeoutMs);

// The start handshake: lower output 0, wait for "ready", raise output 0, wait for the motion.
// True once the motion runs. Tests shorten the two waits.
bool StartOrbitcageMotion(hid_device* fixture, double readySeconds = kOrbitcageReadySeconds,
                          double startSeconds = kOrbitcageStartSeconds);
// *done is true once input 0 has fallen.
bool IsOrbitcageMotionDone(hid_device* fixture, bool* done);

}  // namespace corvan
