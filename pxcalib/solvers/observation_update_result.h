#pragma once

#include <cstdint>
#include <string>

namespace corvan {

// Outcome of handing a frame to an observation store or of one update; captures print it with
// UpdateResultToString. The numbers are stable.
enum ObservationUpdateResult : int32_t {
  UpdateOkay = 0,
  NotFromPrimaryBase = 1,
  NoBaseConfig = 2,
  InsufficientHits = 3,
  SolveFailed = 4,
  NotDifferentEnough = 5,
  IncorrectNumberOfBases = 6,
};

// The result's name, or "ERROR:UnknownResultCode".
std::string UpdateResultToString(int32_t code);

}  // namespace corvan
