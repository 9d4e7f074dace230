/*
 * Decodes the sectioned wireless frame: sequence and flag bytes, an optional 13-byte IMU block,
 * then up to two of the status, input and optical sections in that order. Status sections set the
 * section modes, which outlive each frame, and those modes choose how later input and optical
 * sections are read. A frame succeeds only once both modes are known, apart from short IMU-flagged
 * handshakes.
 */
#include "corvanlib/devices/wireless_decoder_wv2.h"

namespace corvan {
namespace {

constexpr uint8_t kImuFlag = 0x80;
constexpr uint8_t kStatusFlag = 0x40;
constexpr uint8_t kInputFlag = 0x20;
constexpr uint8_t kOpticalFlag = 0x10;
// Only the first of two sections has a length on the wire: flags 0x61 give a status section of 1 +
// 1 = 2 bytes.
constexpr uint8_t kFirstLengthMask = 0x0F;  // length of the first of two sections, less 1

// Frames with the IMU flag that are too short for the block are handshakes and link chatter.
constexpr int kFirstSectionWithImu = 2 + 13;
constexpr uint8_t kVersionFlags = 0xE2;
constexpr int kVersionFrameLength = 3;

constexpr uint8_t kDemodStatus = 0x40;
constexpr uint8_t kBatteryStatus = 0x80;
constexpr uint8_t kOpticalModeStatus = 0x20;
constexpr uint8_t kInputModeStatus = 0x10;

}  // namespace

void CWirelessDecoderWv2::Reset() {
  CWirelessDecoder::Reset();
  ResetSectionModes();
}

void CWirelessDecoderWv2::ResetSectionModes() {
  inputSectionMode = kModeUnannounced;
  opticalSectionMode = kModeUnannounced;
}

bool CWirelessDecoderWv2::Decode(uint8_t msb, const uint8_t* payload, int length) {
  // The base reset, not the override, so the section modes survive from frame to frame while this
  // frame's flags and lists start empty.
  CWirelessDecoder::Reset();
  if (length < 2 || length > kMaxWirelessPayload) return false;
  const uint8_t sequence = payload[0];
  const uint8_t flags = payload[1];
  // Handshake branch: it returns success before the mode check at the end, so a version frame
  // decodes even while nothing is announced.
  if ((flags & kImuFlag) && length < kFirstSectionWithImu) {
    if (length == kVersionFrameLength && flags == kVersionFlags) {
      hasVersion = true;
      version = payload[2];
    }
    return true;
  }
  const bool has_status = flags & kStatusFlag;
  const bool has_input = flags & kInputFlag;
  const bool has_optical = flags & kOpticalFlag;
  // The flags carry only one section length, so three sections could not be split apart.
  if (has_status && has_input && has_optical) return false;

  int pos = 2;
  if (flags & kImuFlag) {
    ReadImuBlock(msb, sequence, payload + pos);
    pos = kFirstSectionWithImu;
  }
  // With two sections the first is as long as the flags say; any other runs to the end.
  const bool two_sections = has_status + has_input + has_optical == 2;
  bool first = true;
  // Each call hands out the next section and moves pos past it; with flags 0x61 the status section
  // is bytes 2..4 and the input section runs from 4 to the end.
  auto next_section = [&](int* begin, int* end) {
    *begin = pos;
    *end = two_sections && first ? pos + (flags & kFirstLengthMask) + 1 : length;
    first = false;
    pos = *end;
    return *end <= length;
  };

  if (has_status) {
    int begin = 0;
    int end = 0;
    if (!next_section(&begin, &end) || end <= begin) return false;
    if (!DecodeStatus(msb, sequence, payload + begin, end - begin)) return false;
  }
  if (has_input) {
    int begin = 0;
    int end = 0;
    if (!next_section(&begin, &end) || end <= begin) return false;
    const uint8_t* section = payload + begin;
    const int section_length = end - begin;
    if (inputSectionMode == kTaggedSection) {
      if (!DecodeTaggedSection(msb, sequence, section, section_length)) return false;
      // The fields are copied out at once because a tagged optical section decodes through the
      // same member decoder.
      const CVrcDecodeTagged& inputs = sectionDecoder_;
      hasButtons = inputs.hasButtons;
      buttons = inputs.buttons;
      hasTrigger = inputs.hasTrigger;
      trigger = inputs.trigger;
      hasJoystick = inputs.hasJoystick;
      joystick[0] = inputs.joystick[0];
      joystick[1] = inputs.joystick[1];
      hasAnalog = inputs.hasAnalog;
      for (int i = 0; i < 8; ++i) analog[i] = inputs.analog[i];
    } else if (inputSectionMode == kRawInputSection) {
      hasRawInput = true;
      rawInput.assign(section, section + section_length);
    } else if (inputSectionMode == kModeUnannounced) {
      return false;
    }
  }
  if (has_optical) {
    const uint8_t* section = payload + pos;
    const int section_length = length - pos;
    if (opticalSectionMode == kTaggedSection) {
      if (!DecodeTaggedSection(msb, sequence, section, section_length)) return false;
      // This frame's hits list was emptied at the start, so the swap moves the hits over and
      // leaves an empty list behind.
      hits.swap(sectionDecoder_.hits);
    } else if (opticalSectionMode == kEventStreamSection) {
      if (!DecodeEventStream(section, section_length)) return false;
    } else if (opticalSectionMode == kModeUnannounced) {
      return false;
    }
  }
  // A frame counts only once both modes are known, which also lets the announcing frame itself
  // succeed.
  return inputSectionMode != kModeUnannounced && opticalSectionMode != kModeUnannounced;
}

bool CWirelessDecoderWv2::DecodeStatus(uint8_t msb, uint8_t sequence, const uint8_t* section,
                                       int length) {
  int pos = 0;
  // Reads one status byte, failing once the section is used up: status 0xC0 with one following
  // byte decodes the demod count, then fails on the battery.
  auto take = [&](uint8_t* value) {
    if (pos >= length) return false;
    *value = section[pos++];
    return true;
  };
  uint8_t status = 0;
  if (!take(&status)) return false;
  if (status & kDemodStatus) {
    if (!take(&demodCount)) return false;
    hasDemod = true;
    // The IMU block is read before the status section, so hasImu refers to this frame; without a
    // block, msb 5 and sequence 0x22 give 0x05220000.
    demodTick = hasImu ? imuTick : uint32_t{msb} << 24 | uint32_t{sequence} << 16;
  }
  if (status & kBatteryStatus) {
    if (!take(&battery)) return false;
    hasBattery = true;
  }
  uint8_t mode = 0;
  if (status & kOpticalModeStatus) {
    if (!take(&mode)) return false;
    opticalSectionMode = mode;
  }
  if (status & kInputModeStatus) {
    if (!take(&mode)) return false;
    inputSectionMode = mode;
  }
  return true;  // later bytes are for newer readers
}

bool CWirelessDecoderWv2::DecodeTaggedSection(uint8_t msb, uint8_t sequence, const uint8_t* section,
                                              int length) {
  if (length > kMaxWirelessPayload - 1) return false;
  uint8_t frame[kMaxWirelessPayload] = {sequence};
  for (int i = 0; i < length; ++i) frame[1 + i] = section[i];
  return sectionDecoder_.Decode(msb, frame, 1 + length);
}

bool CWirelessDecoderWv2::DecodeEventStream(const uint8_t* section, int length) {
  int32_t channel = -1;
  int pos = 0;
  // Bytes with bit 0 set are markers; event words always have bit 0 clear, so an even byte starts
  // a four-byte little-endian word, and one cut short stops the loop and fails the final length
  // check.
  while (pos < length) {
    const uint8_t byte = section[pos];
    if (byte & 1) {
      // Marker bytes: a low nibble of 1 names the channel of the words that follow.
      if ((byte & 0x0F) == 1) channel = byte >> 4;
      ++pos;
      continue;
    }
    if (length - pos < 4) break;
    if (channel < 0) return false;
    const uint32_t word = uint32_t{section[pos]} | uint32_t{section[pos + 1]} << 8 |
                          uint32_t{section[pos + 2]} << 16 | uint32_t{section[pos + 3]} << 24;
    pos += 4;
    WirelessOpticalEvent event;
    event.channel = channel;
    if (word & 2) {
      event.kind = WirelessOpticalEvent::kHit;
      // A marker 0x31 followed by HitWord(17, 0xABCDEF, true) gives channel 3, sensor 17, time
      // 0xABCDEF and the half-tick flag.
      event.sensor = static_cast<int32_t>(word >> 27);
      event.time = (word >> 3) & 0xFFFFFF;
      event.halfTick = (word >> 2) & 1;
    } else {
      event.kind = WirelessOpticalEvent::kSync;
      event.sensor = -1;
      event.time = (word >> 2) & 0xFFFFFF;
      event.syncBitA = (word >> 26) & 1;
      event.syncBitB = (word >> 27) & 1;
    }
    channelEvents.push_back(event);
  }
  return pos == length;
}

}  // namespace corvan
