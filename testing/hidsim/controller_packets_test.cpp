/*
 * Checks the controller encoders byte by byte against expected report prefixes. It covers the
 * common header, the field offsets, the trigger replacing byte 4 of the button word, the order of
 * the controller id halves, the splitting of an axis block into fragments, and both lengths of the
 * headset status packet.
 */
#include "testing/hidsim/controller_packets.h"

#include <gtest/gtest.h>

namespace hidsim {
namespace controller_packets_test {

// Copies the first `count` bytes; `count` must not exceed the report's size.
Bytes Head(const Bytes& report, size_t count) {
  return Bytes(report.begin(), report.begin() + count);
}

TEST(ControllerPackets, ButtonsPacketsCarryWordTriggerJoystickAndId) {
  ControllerButtons buttons;
  buttons.sequence = 0x01020304;
  buttons.word = 0xFF00'0000'0000'2001;  // byte 4 gives way to the trigger
  buttons.trigger = 0x40;
  buttons.joystick_x = -2;
  buttons.joystick_y = 0x1234;
  const Bytes report = EncodeButtonsPacket(buttons, 0xAABBCCDD);
  ASSERT_EQ(report.size(), 64u);
  // The header is 01 00, then type 1 and length 20. Each payload offset P is report byte P+4.
  EXPECT_EQ(Head(report, 24), (Bytes{0x01, 0x00, 0x01, 20,                            // header
                                     0x04, 0x03, 0x02, 0x01,                          // sequence
                                     0x01, 0x20, 0x00, 0x00, 0x40, 0x00, 0x00, 0xFF,  // W
                                     0xBB, 0xAA, 0xDD, 0xCC,                          // id
                                     0xFE, 0xFF, 0x34, 0x12}));                       // x, y
  // The byte just after the 20-byte payload stays zero.
  EXPECT_EQ(report[24], 0);

  const Bytes analog = EncodeButtonsAnalogPacket(buttons, {0, 0x41, 2, 3, 4, 5, 6, 7});
  EXPECT_EQ(Head(analog, 4), (Bytes{0x01, 0x00, 0x07, 24}));
  // Report bytes 16..27 are payload bytes 12..23: the joystick x and y, then the eight analog
  // bytes.
  EXPECT_EQ(Bytes(analog.begin() + 16, analog.begin() + 28),
            (Bytes{0xFE, 0xFF, 0x34, 0x12, 0, 0x41, 2, 3, 4, 5, 6, 7}));
}

TEST(ControllerPackets, BatteryAxisHeadsetAndRawPackets) {
  const Bytes battery = EncodeBatteryPacket(0x80 | 55);
  EXPECT_EQ(Head(battery, 4), (Bytes{1, 0, 4, 11}));
  // Payload byte 10 sits at report byte 14.
  EXPECT_EQ(battery[14], 0x80 | 55);

  std::vector<int16_t> values(70);
  for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<int16_t>(-i);
  const std::vector<Bytes> fragments = EncodeAxisBlock(2, values);
  ASSERT_EQ(fragments.size(), 3u);
  // In the second fragment, P1 is the start 28, P2 the total 70 and P3 block 2. The first value,
  // -28 (0xFFE4), follows as E4 FF.
  EXPECT_EQ(Head(fragments[1], 10), (Bytes{1, 0, 5, 60, 0, 28, 70, 2, 0xE4, 0xFF}));  // -28
  EXPECT_EQ(fragments[2][5], 56);
  // The third fragment holds values 56..69. Value 69 is its entry 13, at report byte 8 + 26, and
  // the low byte of -69 (0xFFBB) is BB.
  EXPECT_EQ(fragments[2][8 + 2 * 13], 0xBB);  // -69, the last value
  EXPECT_EQ(fragments[2][8 + 2 * 14], 0);     // past the block

  ControllerHeadsetStatus status;
  status.status_word = 1u << 13;
  status.ipd = 0x1234;
  status.proximity = 0xFFFF;
  status.proximity_flag = true;
  EXPECT_EQ(Head(EncodeHeadsetStatusPacket(status), 24),
            (Bytes{1,    0,    8,    17,   0x00, 0x20, 0, 0, 0, 0, 0, 0,
                   0x34, 0x12, 0xFF, 0xFF, 0,    0,    0, 0, 1, 0, 0, 0}));
  status.vsync_to_photons_us = 11000;  // 0x2AF8
  const Bytes with_vsync = EncodeHeadsetStatusPacket(status);
  // The length is now 20, and report bytes 21..23 hold the vsync flag 1 followed by F8 2A.
  EXPECT_EQ(Bytes(with_vsync.begin() + 3, with_vsync.begin() + 24),
            (Bytes{20,   0x00, 0x20, 0, 0, 0, 0, 0, 0,    0x34, 0x12,
                   0xFF, 0xFF, 0,    0, 0, 0, 1, 1, 0xF8, 0x2A}));

  EXPECT_EQ(Head(EncodeRawInputPacket({9, 8}), 7), (Bytes{1, 0, 9, 2, 9, 8, 0}));
  // A payload of 61 bytes is over the 60-byte limit.
  EXPECT_THROW(EncodeRawInputPacket(Bytes(61, 0)), std::invalid_argument);
}

}  // namespace controller_packets_test
}  // namespace hidsim
