/*
 * Drives the motorised fixture over HID as three digital signals, with each exchange being one
 * 65-byte report written and one 64-byte text reply read. GetSignalState sends a query and reads
 * the reply, and SetSignalState writes the new state and reads the fixture's echo.
 * WaitUntilSignalState polls GetSignalState, and StartOrbitcageMotion chains sets and waits into
 * the start handshake. The only state is the caller's handle, which OpenOrbitcage must fill before
 * any other call; opening and closing take the shared hidapi lock.
 */
#include "pxcalib/driver/clients/orbitcage.h"

#include <hidapi/hidapi.h>

#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>

#include "corvanlib/devices/hidapi_lock.h"
#include "corvanlib/platform/time_utils.h"

namespace corvan {

// Indexed by OrbitcageSignal: index 2 is 0x0100, so it is an output whose number on the fixture is
// 0.
const uint16_t OrbitcageSignals[kOrbitcageSignalCount] = {0x0000, 0x0001, 0x0100};

namespace {

// A nonzero high byte marks an output: 0x0100 gives true, 0x0001 gives false.
bool IsOutput(uint16_t code) { return code >= 0x100; }
uint8_t SignalNumber(uint16_t code) { return static_cast<uint8_t>(code & 0xFF); }

// The command depends on the signal's direction; the value byte is sent as 0 because a query
// carries no state.
bool SendQuery(hid_device* fixture, uint16_t code) {
  const uint8_t command = IsOutput(code) ? kOrbitcageQueryOutput : kOrbitcageQueryInput;
  return WriteSignalReport(fixture, command, code, 0);
}

}  // namespace

bool OpenOrbitcage(hid_device** fixture) {
  {
    // The inner scope releases the lock once hid_open returns, so the exchange below runs without
    // it.
    CScopedLock hidapi(HidApi_Lock());
    *fixture = hid_open(kOrbitcageVendorId, kOrbitcageProductId, nullptr);
  }
  if (*fixture == nullptr) {
    std::printf("ERROR:  Could not open orbitcage device.\n");
    return false;
  }
  // Lowering output 0 puts the fixture in a known state before any handshake; on failure *fixture
  // stays open for the caller to close.
  if (!SetSignalState(*fixture, kOrbitcageStartRequest, false, kOrbitcageReadTimeoutMs)) {
    std::printf("ERROR:  Orbitcage communication failure.\n");
    return false;
  }
  std::printf("Orbitcage initialization complete.\n");
  return true;
}

// The handle is cleared even when it was already null, so a second call does nothing.
void CloseOrbitcage(hid_device** fixture) {
  if (*fixture != nullptr) {
    CScopedLock hidapi(HidApi_Lock());
    hid_close(*fixture);
  }
  *fixture = nullptr;
}

bool WriteSignalReport(hid_device* fixture, uint8_t command, uint16_t code, uint8_t value) {
  if (fixture == nullptr) return false;
  // Byte 0 is the report id; aggregate initialisation zeroes the last 61 bytes, so raising output
  // 0 sends {0, 4, 0, 1, 0, ...}.
  unsigned char report[kOrbitcageReportSize] = {0, command, SignalNumber(code), value};
  // Only a write of all 65 bytes counts; a short write or -1 fails.
  return hid_write(fixture, report, sizeof(report)) == kOrbitcageReportSize;
}

bool ReadSignalStateReply(hid_device* fixture, int signal, bool* state, int readTimeoutMs) {
  if (fixture == nullptr || signal < 0 || signal >= kOrbitcageSignalCount) return false;
  unsigned char reply[kOrbitcageReplySize];
  // A time-out (0), an error (-1) or a short reply all fail before any parsing.
  if (hid_read_timeout(fixture, reply, sizeof(reply), readTimeoutMs) != kOrbitcageReplySize) {
    return false;
  }
  // The text ends at the first NUL, or with the report when there is none.
  const char* text = reinterpret_cast<const char*>(reply);
  // strnlen stops at 64 bytes, so a reply that fills the report without a NUL is read as the whole
  // report.
  std::istringstream parts(std::string(text, strnlen(text, sizeof(reply))));
  std::string word;
  int number = -1;
  std::string value;
  // The reply needs three whitespace-separated words, the second a number; any further words are
  // ignored.
  if (!(parts >> word >> number >> value)) return false;
  const uint16_t code = OrbitcageSignals[signal];
  // For index 2 the reply must start "ouput 0", so a reply naming another signal or direction is
  // refused; any state word other than "true" reads as off.
  if (word != (IsOutput(code) ? "ouput" : "input") || number != SignalNumber(code)) return false;
  *state = value == "true";
  return true;
}

bool GetSignalState(hid_device* fixture, int signal, bool* state, int readTimeoutMs) {
  *state = false;
  // The index is checked before it is used on OrbitcageSignals, and *state has already been set to
  // off.
  if (signal < 0 || signal >= kOrbitcageSignalCount) return false;
  // If the query write fails, no read is attempted.
  return SendQuery(fixture, OrbitcageSignals[signal]) &&
         ReadSignalStateReply(fixture, signal, state, readTimeoutMs);
}

bool SetSignalState(hid_device* fixture, int signal, bool state, int readTimeoutMs) {
  if (signal < 0 || signal >= kOrbitcageSignalCount) return false;
  const uint16_t code = OrbitcageSignals[signal];
  if (!IsOutput(code)) {
    std::printf("ERROR:  Attempted to SetSignalState() on an input signal.\n");
    return false;
  }
  // The set is confirmed only by a reply parsed like a query's, naming this output.
  bool echoed = false;
  if (!WriteSignalReport(fixture, kOrbitcageSetOutput, code, state ? 1 : 0) ||
      !ReadSignalStateReply(fixture, signal, &echoed, readTimeoutMs)) {
    return false;
  }
  // A well-formed echo that shows the other state means the fixture did not apply it.
  if (echoed != state) {
    std::printf("ERROR:  SetSignalState() failed to set the state.\n");
    return false;
  }
  return true;
}

bool WaitUntilSignalState(hid_device* fixture, int signal, bool wanted, double timeoutSeconds,
                          int readTimeoutMs) {
  // The elapsed time is checked after each poll, so at least one poll runs even with a limit of 0,
  // and a state seen on that poll wins.
  const int64_t start = Time_GetTicks();
  for (;;) {
    bool state = false;
    // A failed exchange ends the wait at once, without the timed-out message.
    if (!GetSignalState(fixture, signal, &state, readTimeoutMs)) return false;
    if (state == wanted) return true;
    if (Time_TicksToSeconds(Time_GetTicks() - start) >= timeoutSeconds) break;
  }
  std::printf("ERROR:  WaitUntilSignalState() timed out waiting.\n");
  return false;
}

bool StartOrbitcageMotion(hid_device* fixture, double readySeconds, double startSeconds) {
  // Lowering first lets the later raise work as a start request; the fixture reports ready only
  // after this step.
  if (!SetSignalState(fixture, kOrbitcageStartRequest, false, kOrbitcageReadTimeoutMs)) {
    std::printf("ERROR:  Orbitcage communication failure.\n");
    return false;
  }
  if (!WaitUntilSignalState(fixture, kOrbitcageReady, true, readySeconds,
                            kOrbitcageReadTimeoutMs)) {
    std::printf("ERROR:  Orbitcage timeout.\n");
    return false;
  }
  // The raise is the start request itself; waiting for ready beforehand keeps a start from being
  // requested while the fixture is not ready.
  if (!SetSignalState(fixture, kOrbitcageStartRequest, true, kOrbitcageReadTimeoutMs)) {
    std::printf("ERROR:  Orbitcage communication failure.\n");
    return false;
  }
  if (!WaitUntilSignalState(fixture, kOrbitcageMotionRunning, true, startSeconds,
                            kOrbitcageReadTimeoutMs)) {
    std::printf("ERROR:  Orbitcage timeout.\n");
    return false;
  }
  return true;
}

// Motion is done when input 0 reads off; on a failed exchange *done is left unchanged.
bool IsOrbitcageMotionDone(hid_device* fixture, bool* done) {
  bool running = false;
  if (!GetSignalState(fixture, kOrbitcageMotionRunning, &running, kOrbitcageReadTimeoutMs)) {
    std::printf("ERROR:  Orbitcage communication failure.\n");
    return false;
  }
  *done = !running;
  return true;
}

}  // namespace corvan
