/*
 * Visits every attached receiver of either product ID, one CDongle at a time, to pair, unpair,
 * reset or describe it. Failures go through MessagePrintf and the loop goes on to the next
 * receiver. Every function enumerates the receivers again and returns 0.
 */
#include "photonarch_console/all_dongles.h"

#include <set>

#include "corvanlib/devices/attached_hid_table.h"
#include "corvanlib/devices/imu_thread.h"
#include "corvanlib/platform/message_sink.h"
#include "photonarch_console/device_selection.h"
#include "photonarch_console/dongle.h"

namespace corvan {
namespace {

std::set<std::string> AttachedDongleSerials() {
  std::set<std::string> serials = ListSerialsByVidPid(kPhotonarchVendorId, kReceiverProductId);
  std::set<std::string> others = ListSerialsByVidPid(kPhotonarchVendorId, kDongleProductId);
  // The std::set merges both lists in ascending order, and a serial listed under both product IDs
  // is visited once.
  serials.insert(others.begin(), others.end());
  return serials;
}

}  // namespace

int PairAllDongles(uint32_t timeout, bool force) {
  for (const std::string& serial : AttachedDongleSerials()) {
    CDongle dongle(serial);
    // With force, the open and connection checks are skipped, so SetPairing is the first contact
    // and nothing is asked of the receiver beforehand.
    if (!force) {
      if (!dongle.EnsureOpen()) {
        MessagePrintf("Can't communicate with dongle %s. Skipping\n", serial.c_str());
        continue;
      }
      if (dongle.HasConnectedDevice()) {
        MessagePrintf("Skipping connected dongle %s\n", serial.c_str());
        continue;
      }
    }
    if (dongle.SetPairing(1, timeout) != kDongleOk) {
      MessagePrintf("Could not pair dongle %s\n", serial.c_str());
    }
  }
  return 0;
}

int UnpairAllDongles() {
  for (const std::string& serial : AttachedDongleSerials()) {
    CDongle dongle(serial);
    // Unpairing and resetting differ only in Wipe's flag: false here, true in ResetAllDongles.
    if (dongle.Wipe(false) != kDongleOk) {
      MessagePrintf("Could not unpair dongle %s\n", serial.c_str());
    }
  }
  return 0;
}

int ResetAllDongles() {
  for (const std::string& serial : AttachedDongleSerials()) {
    CDongle dongle(serial);
    if (dongle.Wipe(true) == kDongleOk) {
      MessagePrintf(
          "Dongle %s reset to factory defaults. On next power cycle, automatic pairing will "
          "begin.\n",
          serial.c_str());
    } else {
      MessagePrintf("Could not reset dongle %s\n", serial.c_str());
    }
  }
  return 0;
}

int GetAllDongleInfo(std::string* out) {
  std::string text = "Dongles:";
  bool first = true;
  for (const std::string& serial : AttachedDongleSerials()) {
    // The separator goes before every entry except the first, so a failing receiver's empty entry
    // still leaves its ";".
    if (!first) text += ";";
    first = false;
    CDongle dongle(serial);
    std::string entry;
    // GetInfo's result is not checked. Whatever it leaves in entry is appended, and that is an
    // empty text for a receiver that fails.
    dongle.GetInfo(&entry);
    text += entry;
  }
  *out = text;
  return 0;
}

}  // namespace corvan
