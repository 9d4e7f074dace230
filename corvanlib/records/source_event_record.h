#pragma once

#include <cstdint>

namespace corvan {

// A status event as the data sources queue it: device errors and the disambiguators' events.
struct SourceEventRecord {
  double time = 0.0;  // device seconds
  int32_t code = 0;
  int32_t data = 0;  // meaning depends on the code
};

}  // namespace corvan
