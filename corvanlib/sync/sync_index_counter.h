#pragma once

#include <cstdint>

namespace corvan {

// Numbers the syncs of one base station from a reference sync and a rate, so that BDX bits
// can be placed by index even across missed syncs.
struct SyncIndexCounter {
  // The index of the sync nearest `t`; 0 while the counter is unset.
  int32_t IndexAt(double t) const;
  // Moves the reference to `t` when it lies at a later index. An unset counter starts at 0.
  void Advance(double t);

  int32_t index = -1;    // -1: not set
  double refTime = 0.0;  // time of the sync numbered `index`
  double rate = 0.0;     // syncs per second
};

}  // namespace corvan
