/*
 * Maps each ObservationUpdateResult code to its enumerator's name for printing. Any other integer,
 * such as a negative code or one past IncorrectNumberOfBases, gets the fixed error text.
 */
#include "pxcalib/solvers/observation_update_result.h"

namespace corvan {

std::string UpdateResultToString(int32_t code) {
  switch (code) {
    case UpdateOkay: return "UpdateOkay";
    case NotFromPrimaryBase: return "NotFromPrimaryBase";
    case NoBaseConfig: return "NoBaseConfig";
    case InsufficientHits: return "InsufficientHits";
    case SolveFailed: return "SolveFailed";
    case NotDifferentEnough: return "NotDifferentEnough";
    case IncorrectNumberOfBases: return "IncorrectNumberOfBases";
    default: return "ERROR:UnknownResultCode";
  }
}

}  // namespace corvan
