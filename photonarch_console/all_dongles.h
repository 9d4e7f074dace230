#pragma once

#include <cstdint>
#include <string>

namespace corvan {

// Maintenance of every attached wireless receiver (products 0x2101 and 0x2102), visited in
// ascending order of their upper-case serials, each on a handle of its own that is closed when
// its turn ends. Receivers are enumerated afresh at each call. A receiver that fails is
// reported (through MessagePrintf) and the next is tried; each returns 0. Main thread only.

// Starts pairing on every receiver. Unless `force`, receivers that do not open or already have
// a connected device are skipped.
int PairAllDongles(uint32_t timeout, bool force);
// Makes every receiver forget its paired device.
int UnpairAllDongles();
// Resets every receiver to factory defaults.
int ResetAllDongles();
// "Dongles:" and the receivers' CDongle::GetInfo texts, separated by ";" (empty for a receiver
// that fails).
int GetAllDongleInfo(std::string* out);

}  // namespace corvan
