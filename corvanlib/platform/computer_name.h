#pragma once

#include <cstddef>
#include <string>

namespace corvan {

// The computer's name as result files record it. Never fails: a name the system cannot give
// is an empty text. Safe to call from any thread.

// Room for a NetBIOS computer name, the name our files have always carried.
constexpr size_t kComputerNameMaxLength = 15;

// The host name, cut by CutComputerName.
std::string GetComputerName(size_t max_length = kComputerNameMaxLength);

// The first max_length bytes of the name; a cut never splits a UTF-8 sequence, so the text
// stays valid for a JSON file.
std::string CutComputerName(const std::string& name, size_t max_length);

}  // namespace corvan
