#pragma once

#include <cstdint>
#include <string>

#include "corvanlib/devices/hid_device.h"

namespace corvan {

// Results of the CDongle operations. 0 is success; the console reports these numbers as its
// last result, so a value never changes meaning.
constexpr int kDongleOk = 0;
constexpr int kDongleOpenFailed = 2;
constexpr int kDongleRequestFailed = 3;
constexpr int kDongleNotConnected = 4;

// The console's own handle on one wireless receiver, found by its serial, over the receiver's
// command channel (feature report 255 of interface 1). It is separate from the handles of the
// library's report threads, which may use the receiver at the same time.
//
// Each operation first makes sure the handle is open (opening it again, not quietly, when it
// is closed) and returns kDongleOpenFailed when it cannot be. Messages go through
// MessagePrintf. Main thread only; nothing is cached between calls.
class CDongle {
 public:
  // Targets vendor 0xC0DE, the product id the attached-device table gives for `serial`, and
  // interface 1, then opens quietly: a failure here shows at the first operation. `serial` is
  // matched ignoring case against the table, which the caller has refreshed.
  explicit CDongle(const std::string& serial);
  ~CDongle();  // closes the handle
  CDongle(const CDongle&) = delete;
  CDongle& operator=(const CDongle&) = delete;

  // Starts (enable 1) or stops (enable 0) pairing; the receiver gets the low 16 bits of
  // `timeout`, in its own unit.
  int SetPairing(uint8_t enable, uint32_t timeout);
  // Forgets the paired device, or with `factoryReset` resets the receiver to factory defaults.
  int Wipe(bool factoryReset);
  // "<serial>,<firmware stamp>," and, with a wireless device connected, "VRC-<serial>". On a
  // failure *out is left as it was.
  int GetInfo(std::string* out);
  // "VRC-<serial>" while a wireless device is connected; else kDongleNotConnected and "".
  int GetConnectedDeviceName(std::string* out);

  // The open check of every operation: true when the handle is open or opens (not quietly).
  bool EnsureOpen();
  // A wireless device is connected: the receiver answers feature report 5.
  bool HasConnectedDevice();
  // Sends receiver command `code` with `length` payload bytes (at most 61) as the 63 bytes
  // {code, length, payload, zeros} of feature report 255. True when the set went through.
  bool SendCommand(uint8_t code, const uint8_t* payload, size_t length, int32_t tries);

  std::string serial;  // as the caller gave it (the console passes upper-case serials)
  CHidDevice device;
};

}  // namespace corvan
