/*
 * Checks the headset board's byte encoders against fixed vectors, then drives a board through the
 * simulated hidapi calls and loads it from scene text. The encoding tests call the free functions
 * directly. The model test registers a board with AddDevice inside a ScopedSimulator and talks to
 * it only through enumeration, open, feature transfers and reads. Status reports appear only after
 * the polling command, so the order of the reads matters.
 */
#include "testing/hidsim/headset_board.h"

#include <gtest/gtest.h>
#include <hidapi/hidapi.h>

#include "testing/hidsim/hidsim.h"
#include "testing/hidsim/hidsim_gtest.h"
#include "testing/hidsim/scene.h"

namespace hidsim {
namespace headset_board_test {

Bytes Head(const Bytes& bytes, size_t count) { return Bytes(bytes.begin(), bytes.begin() + count); }

TEST(HeadsetBoardEncoding, InfoReplyWithOwnAndDefaultIds) {
  HeadsetBoardInfo info;
  const Bytes reply = EncodeHeadsetInfo(info);
  ASSERT_EQ(reply.size(), 63u);
  // Each multi-byte field is little-endian: vendor 0x0A1D appears as 1D 0A at 3, product 0x2C10 as
  // 10 2C at 5, value2 0x00020003 as 03 00 02 00 at 7, and byte 2 stays 0.
  EXPECT_EQ(Head(reply, 18), (Bytes{0x87, 0x29, 0x00, 0x1D, 0x0A, 0x10, 0x2C, 0x03, 0x00, 0x02,
                                    0x00, 0x70, 0x00, 0x21, 0x00, 4, 5, 6}));
  EXPECT_EQ(Bytes(reply.begin() + 47, reply.begin() + 55),
            (Bytes{0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01}));
  EXPECT_EQ(reply[62], 7);
  info.default_ids = true;
  const Bytes defaults = EncodeHeadsetInfo(info);
  // With default_ids the ten bytes from 3 replace the vendor, product and value2 fields with the
  // fixed block, and the uint32 at 11 starts FF 1A.
  EXPECT_EQ(Bytes(defaults.begin() + 3, defaults.begin() + 13),
            (Bytes{0x22, 0xD2, 0x01, 0xAA, 0, 0, 0, 0, 0xFF, 0x1A}));
}

TEST(HeadsetBoardEncoding, StatusReportsOfBothForms) {
  HeadsetBoardStatus status;
  status.button = true;
  status.proximity = 151;
  status.ipd_metres = 0.06;
  status.flags = 5;
  // 0.06 m gives 3975 = 0x0F87 at bytes 4..5; flags 5 is not carried in the short form, so byte 9
  // stays 0.
  EXPECT_EQ(Head(EncodeHeadsetStatusShort(status), 16),
            (Bytes{3, 0xD0, 0x2C, 16, 0x87, 0x0F, 0, 0, 1, 0, 0, 0, 0, 0, 151, 0}));
  // 0.001 m below 0.06 is about 349.5 counts above 3975, so the expected 4324 pins the rounding of
  // a value that lands near a half count.
  EXPECT_EQ(ShortFormIpdCount(0.059), 4324u);
  status.ipd_metres = 0.0635;  // 6350 = 0x18CE
  const Bytes long_form = EncodeHeadsetStatusLong(status);
  ASSERT_EQ(long_form.size(), 63u);
  EXPECT_EQ(Head(long_form, 18),
            (Bytes{3, 0xD0, 0x2C, 60, 0, 0, 0, 0, 1, 5, 0, 0, 0, 0, 151, 0, 0xCE, 0x18}));
  const Bytes command = HeadsetPollingCommand();
  ASSERT_EQ(command.size(), 59u);
  EXPECT_EQ(Head(command, 4), (Bytes{0x78, 0x29, 0x38, 0x01}));
  EXPECT_EQ(command[9] + command[11] + command[44], 0x02 + 0x01 + 0x7A);
}

TEST(HeadsetBoardModel, StatusFlowsOnlyAfterThePollingCommand) {
  ScopedSimulator sim;
  HeadsetBoard::Options options;
  options.status_rate_hz = 100;
  auto board = std::make_shared<HeadsetBoard>(options);
  const std::string path = PathsOf(AddDevice(board))[0];
  hid_device_info* list = hid_enumerate(0x0A1D, 0x2C10);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->serial_number, nullptr);
  hid_free_enumeration(list);

  hid_device* dev = hid_open_path(path.c_str());
  ASSERT_NE(dev, nullptr);
  unsigned char buffer[64];
  // Before the polling command the board sends nothing, so a short read times out with 0.
  EXPECT_EQ(hid_read_timeout(dev, buffer, sizeof(buffer), 30), 0);
  Bytes command(64, 0);  // sent at the board's minimum length of 63
  command[0] = 4;
  const Bytes polling = HeadsetPollingCommand();
  std::copy(polling.begin(), polling.end(), command.begin() + 1);
  ASSERT_EQ(hid_send_feature_report(dev, command.data(), command.size()), 64);
  EXPECT_TRUE(board->polling());
  // long_form defaults to true, so the first status report has 60 in byte 3.
  ASSERT_EQ(hid_read_timeout(dev, buffer, sizeof(buffer), 200), 63);
  EXPECT_EQ(Bytes(buffer, buffer + 4), (Bytes{3, 0xD0, 0x2C, 60}));

  HeadsetBoardStatus pressed;
  pressed.button = true;
  board->SetStatus(pressed);
  bool seen = false;
  // Reports queued before SetStatus may still carry the released button, so several reads are
  // allowed before the pressed one shows.
  for (int i = 0; i < 10 && !seen; ++i) {
    ASSERT_EQ(hid_read_timeout(dev, buffer, sizeof(buffer), 200), 63);
    seen = buffer[8] == 1;
  }
  EXPECT_TRUE(seen);

  unsigned char info[65] = {4};
  // The 63-byte reply plus the report id fits the 65-byte buffer, so 64 comes back.
  EXPECT_EQ(hid_get_feature_report(dev, info, sizeof(info)), 64);
  EXPECT_EQ(info[1] | info[2] << 8, 0x2987);
  hid_close(dev);
}

TEST(HeadsetBoardModel, LoadsFromAScene) {
  ScopedSimulator sim;
  std::string error;
  ASSERT_TRUE(LoadSceneText(R"({"devices": [{"model": "headset_board", "default_ids": true,
      "long_form": false, "proximity": 200, "ipd_metres": 0.059}]})",
                            &error))
      << error;
  // An IPD of one metre makes the scene loader refuse the device.
  EXPECT_FALSE(
      LoadSceneText(R"({"devices": [{"model": "headset_board", "ipd_metres": 1.0}]})", &error));
}

}  // namespace headset_board_test
}  // namespace hidsim
