/*
 * Turns the typed-in "%OD" text into a base station's info and dynamic state, and through
 * ApplyPreloadText hands them to ApplyPreloadedCalibration. DecodePreloadText parses the three
 * words, unpacks the hex into bytes with HexBytes, feeds each bit to a BdxVoteBits and lets it
 * decode the frame. ApplyPreloadText turns each failure into its printed message.
 */
#include "pxcalib/preload_text.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <vector>

#include "corvanlib/sync/bdx_vote_bits.h"
#include "pxcalib/driver/program_state.h"

namespace corvan {
namespace {

constexpr int32_t kMinimumBits = 20;

// Two hexadecimal digits a byte; a last odd digit is a byte of its own.
std::vector<uint8_t> HexBytes(const std::string& hex) {
  std::vector<uint8_t> bytes;
  for (size_t at = 0; at < hex.size(); at += 2) {
    const std::string piece = hex.substr(at, 2);
    // strtoul stops at the first character that is not a hex digit, so a piece with no hex digit
    // gives 0.
    bytes.push_back(static_cast<uint8_t>(std::strtoul(piece.c_str(), nullptr, 16)));
  }
  return bytes;
}

}  // namespace

PreloadResult DecodePreloadText(const std::string& text, BaseStationInfo* info,
                                BaseDynamicState* dynamic) {
  std::istringstream stream(text);
  std::string word;
  int32_t bit_count = 0;
  std::string hex;
  stream >> word >> bit_count >> hex;
  // A count that is not a number leaves bit_count at 0 and stops the stream, so that text fails
  // here too.
  if (word != "%OD" || bit_count < kMinimumBits || hex.empty()) return PreloadResult::kUnparsed;
  const std::vector<uint8_t> bytes = HexBytes(hex);
  // A count beyond the bytes given would have the votes read past them.
  if (static_cast<uint64_t>(bit_count) > 8 * static_cast<uint64_t>(bytes.size())) {
    return PreloadResult::kUnparsed;
  }

  BdxVoteBits votes;
  votes.Init(bit_count);
  for (int32_t i = 0; i < bit_count; ++i) {
    // Bit i lies in byte i / 8, most significant bit first: bit 10 is byte 1 shifted right by 5.
    votes.Vote((bytes[i / 8] >> (7 - i % 8)) & 1);
  }
  BaseStationInfo decoded_info;
  BaseDynamicState decoded_dynamic;
  // Decoding into locals first keeps *info and *dynamic unchanged when the frame is rejected.
  if (!votes.Decode(&decoded_info, &decoded_dynamic)) return PreloadResult::kNotDecoded;
  *info = decoded_info;
  *dynamic = decoded_dynamic;
  return PreloadResult::kDecoded;
}

bool ApplyPreloadText(const std::string& text) {
  BaseStationInfo info;
  BaseDynamicState dynamic;
  switch (DecodePreloadText(text, &info, &dynamic)) {
    case PreloadResult::kDecoded: ApplyPreloadedCalibration(info, dynamic); return true;
    case PreloadResult::kUnparsed:
      std::printf("ERROR:  Could not parse preload configuration \"%s\"\n", text.c_str());
      return false;
    case PreloadResult::kNotDecoded:
      std::printf("ERROR:  BDX decode of preload configuration failed \"%s\"\n", text.c_str());
      return false;
  }
  // Reached only for a value outside the three results.
  return false;
}

}  // namespace corvan
