#pragma once

// What the capture flows share: the operator's prompt and the observation file names.

#include <cstdint>
#include <istream>
#include <string>

namespace corvan {

// "Press <enter> key to begin:", then one whole line of `input`, its text ignored; end of
// input counts as a line.
void WaitForEnter(std::istream& input);

// prefix + the base's 8 hex digits + "_" + device serial + ".json".
std::string CaptureFileName(const char* prefix, uint32_t base, const std::string& device);

}  // namespace corvan
