#pragma once

#include <cstdint>

#include "corvanlib/devices/vrc_decode_tagged.h"
#include "corvanlib/devices/wireless_decoder.h"

namespace corvan {

// The sectioned wireless frame format (protocol version 1). After the sequence byte a flag
// byte says whether an IMU block and a status, input and optical section follow; the device
// announces in its status section how the input and optical sections are encoded, and those
// announcements hold from frame to frame. Until both have come every frame is malformed.
class CWirelessDecoderWv2 : public CWirelessDecoder {
 public:
  static constexpr int32_t kModeUnannounced = 255;
  // Section modes: the input section as tagged inputs or raw bytes; the optical section as
  // tagged hits or a channel event stream.
  static constexpr int32_t kTaggedSection = 0;
  static constexpr int32_t kRawInputSection = 1;
  static constexpr int32_t kEventStreamSection = 1;

  bool Decode(uint8_t msb, const uint8_t* payload, int length) override;
  // Also forgets both section modes.
  void Reset() override;
  void ResetSectionModes();

  uint32_t demodTick = 0;  // device time of the demodulated-pulse count
  int32_t inputSectionMode = kModeUnannounced;
  int32_t opticalSectionMode = kModeUnannounced;

 private:
  bool DecodeStatus(uint8_t msb, uint8_t sequence, const uint8_t* section, int length);
  // Decodes a section as a tagged frame of the sequence byte and the section.
  bool DecodeTaggedSection(uint8_t msb, uint8_t sequence, const uint8_t* section, int length);
  bool DecodeEventStream(const uint8_t* section, int length);

  CVrcDecodeTagged sectionDecoder_;
};

}  // namespace corvan
