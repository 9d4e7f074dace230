#pragma once

// What the capture flows share: the operator's prompt and the observation file names.

#include <cstdint>
#include <istream>
#include <optional>
#include <string>

namespace corvan {

class CTrackedObjectSession;

// "Press <enter> key to begin:", then one whole line of `input`, its text ignored; end of
// input counts as a line.
void WaitForEnter(std::istream& input);

// prefix + the base's 8 hex digits + "_" + device serial + ".json".
std::string CaptureFileName(const char* prefix, uint32_t base, const std::string& device);

// The serial of the base a capture's files will be named after, as soon as it can be known:
// once the tracked object holds its bases (waited for as the flows wait), the smallest of
// them, which the store takes as its primary. With one base, that base. Empty without a
// source. Commands move their earlier files aside by it before the operator starts.
std::optional<uint32_t> WaitForFileBase(CTrackedObjectSession* tracked);

}  // namespace corvan
