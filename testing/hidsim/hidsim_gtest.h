#pragma once

// GoogleTest glue for the simulator.

#include <gtest/gtest.h>

#include "testing/hidsim/hidsim.h"

namespace hidsim {

// Gives a test a fresh simulator, strict unless asked otherwise. When the scope ends, every
// violation, and every handle or enumeration list left open, fails the test; then the
// simulator is reset. Declare it before the objects under test, so they are gone first.
class ScopedSimulator {
 public:
  explicit ScopedSimulator(bool strict = true) : strict_(strict) {
    Reset();
    SetStrict(strict);
  }
  ~ScopedSimulator() {
    for (const std::string& violation : TakeViolations()) ADD_FAILURE() << "hidsim: " << violation;
    if (strict_) {
      for (const std::string& leak : LeakReport()) ADD_FAILURE() << "hidsim: " << leak;
    }
    Reset();
  }
  ScopedSimulator(const ScopedSimulator&) = delete;
  ScopedSimulator& operator=(const ScopedSimulator&) = delete;

 private:
  bool strict_;
};

}  // namespace hidsim
