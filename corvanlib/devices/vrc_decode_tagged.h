#pragma once

#include <cstdint>

#include "corvanlib/devices/wireless_decoder.h"

namespace corvan {

// The tagged wireless frame format (protocol version 0). After the sequence byte an optional
// status tag (0xE0..0xE7) announces battery and version bytes; a second tag byte then says
// whether controller inputs (0xF0..0xFF) and an IMU block (0xE8..0xEF, 0xF8..0xFF) follow;
// whatever remains is the hit section.
class CVrcDecodeTagged : public CWirelessDecoder {
 public:
  bool Decode(uint8_t msb, const uint8_t* payload, int length) override;

  // Decodes a hit section of `length` bytes into `hits`, with 24-bit start times. The section
  // holds the newest pulse edge time in its last three bytes, the gaps to older edges as
  // varints read backwards before it, and one byte per hit from the front (sensor << 3 |
  // edges to the partner - 1). Hits come out in the reverse order of the front bytes.
  bool DecodeHits(const uint8_t* data, int length);
};

}  // namespace corvan
