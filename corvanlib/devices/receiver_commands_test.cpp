/*
 * Checks the receiver reply parsers and the dongle role rule against hand-built replies. InfoReply
 * lays out a 0x83 reply padded to 62 bytes, with a length byte that is either derived or forced,
 * so tests can make it disagree with the data. Table cases cover linked-serial precedence, version
 * fields, the capability bit and truncation.
 */
#include "corvanlib/devices/receiver_commands.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvan {
namespace receiver_commands_test {

using Bytes = std::vector<uint8_t>;

struct Entry {
  uint8_t type;
  uint32_t value;
};

// A 62-byte 0x83 reply: code, length byte, then 5-byte entries {type, 32-bit LE value}.
Bytes InfoReply(const std::vector<Entry>& entries, int length_byte = -1) {
  // A negative length_byte means it is derived, so two entries give 10. A forced value lets the
  // length byte claim less or more than is present.
  Bytes reply = {0x83, static_cast<uint8_t>(length_byte >= 0 ? length_byte : 5 * entries.size())};
  for (const Entry& e : entries) {
    reply.push_back(e.type);
    for (int i = 0; i < 4; ++i) reply.push_back(static_cast<uint8_t>(e.value >> (8 * i)));
  }
  // The padding is zero bytes, which would read as type 0 entries if a forced length byte reached
  // past the real ones.
  reply.resize(62, 0);
  return reply;
}

TEST(ReceiverCommands, ParsesReceiverInfoEntries) {
  struct Case {
    const char* name;
    Bytes reply;
    const char* receiver_serial;
    const char* linked;
    bool linked_device_seen;
    uint32_t vrc, radio, mcu;
    bool versioning;
  };
  // Length byte 0 or 4 holds no whole entry, so the type 11 entry present is ignored. Type 9
  // changes nothing, and 0xF7 leaves bit 3 clear, so versioning stays off.
  const Case kCases[] = {
      {"length byte 0 names nothing", InfoReply({{11, 0x1234}}, 0), "RCV-1", "", false, 0, 0, 0,
       false},
      {"length byte 4: less than one entry", InfoReply({{11, 0x1234}}, 4), "RCV-1", "", false, 0, 0,
       0, false},
      {"no paired device: the receiver's own name", InfoReply({{0, 0}}), "RCV-1", "VRC-RCV-1",
       false, 0, 0, 0, false},
      {"type 0 then type 11", InfoReply({{0, 0}, {11, 0xAB12}}), "RCV-1", "PXR-0000AB12", true, 0,
       0, 0, false},
      {"type 11 then type 0", InfoReply({{11, 0xDEADBEEF}, {0, 0}}), "RCV-1", "PXR-DEADBEEF", true,
       0, 0, 0, false},
      {"long receiver serial cut to 15 characters", InfoReply({{0, 0}}), "ABCDEFGHIJKLMNOP",
       "VRC-ABCDEFGHIJK", false, 0, 0, 0, false},
      {"versions and the versioning bit",
       InfoReply({{4, 1500000000}, {5, 1518226596}, {13, 77}, {2, 0x08}, {9, 5}}), "RCV-1", "",
       false, 1500000000, 1518226596, 77, true},
      {"capability bits without versioning", InfoReply({{2, 0xF7}}), "RCV-1", "", false, 0, 0, 0,
       false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const ReceiverInfo info = ParseReceiverInfo(c.reply.data(), c.reply.size(), c.receiver_serial);
    EXPECT_EQ(info.linkedSerial, c.linked);
    EXPECT_EQ(info.linkedDeviceSeen, c.linked_device_seen);
    EXPECT_EQ(info.vrcVersion, c.vrc);
    EXPECT_EQ(info.radioVersion, c.radio);
    EXPECT_EQ(info.peripheralMcuVersion, c.mcu);
    EXPECT_EQ(info.protocolVersioning, c.versioning);
  }
}

TEST(ReceiverCommands, ReadsOnlyEntriesWithinTheReply) {
  // Twelve entries fill the 62 bytes; a length byte of 255 must not lead past them.
  std::vector<Entry> entries(11, Entry{9, 0});
  // The twelfth entry is the only type 11, so finding its serial proves the walk reached the last
  // whole entry: 2 + 12 × 5 = 62 bytes.
  entries.push_back({11, 0x42});
  Bytes reply = InfoReply(entries, 255);
  ASSERT_EQ(reply.size(), 62u);
  // Length byte 255 allows 51 entries, but 62 bytes allow only (62 - 2) / 5 = 12.
  EXPECT_EQ(ParseReceiverInfo(reply.data(), reply.size(), "R").linkedSerial, "PXR-00000042");
  // Cut the reply inside the last entry: it is not read.
  EXPECT_EQ(ParseReceiverInfo(reply.data(), 61, "R").linkedSerial, "");
  // With size 1 there is no length byte, so nothing is parsed.
  EXPECT_EQ(ParseReceiverInfo(reply.data(), 1, "R").linkedSerial, "");
}

TEST(ReceiverCommands, FindsTheFirstSettingOfAType) {
  // Length byte 9 covers three entries: type 1 = 1, type 3 = 0x0102, type 3 = 5.
  const Bytes reply = {0x89, 9, 1, 1, 0, 3, 0x02, 0x01, 3, 0x05, 0x00, 0, 0};
  uint16_t value = 0;
  ASSERT_TRUE(FindReceiverSetting(reply.data(), reply.size(), 3, &value));
  EXPECT_EQ(value, 0x0102);
  ASSERT_TRUE(FindReceiverSetting(reply.data(), reply.size(), 1, &value));
  EXPECT_EQ(value, 1);
  EXPECT_FALSE(FindReceiverSetting(reply.data(), reply.size(), 2, &value));
  // The third entry lies beyond the length byte.
  const Bytes short_length = {0x89, 3, 1, 1, 0, 3, 0x02, 0x01};
  EXPECT_FALSE(FindReceiverSetting(short_length.data(), short_length.size(), 3, &value));
}

TEST(ReceiverCommands, TakesTheControllerRoleFromADongleSerial) {
  struct Case {
    uint32_t product_id;
    const char* serial;
    int role;
  };
  // The role is read from the character at length - 3 and the last character, and c1 is never
  // looked at. Of these product ids, only 0x2102 yields a role.
  const Case kCases[] = {
      {0x2102, "DNG-L1B", kRoleLeft + kRoleB},  // 6
      {0x2102, "DNG-X1M", kRoleM},              // 1
      {0x2102, "XX-R2B", kRoleRight + kRoleB},  // 10
      {0x2102, "-L1B", 0},                      // four characters or fewer
      {0x2102, "DNGL1B", 0},                    // no hyphen fourth from the end
      {0x2102, "DNG-l1b", 0},                   // case matters
      {0x2101, "DNG-L1B", 0},                   // receivers have no role
      {0x2000, "DNG-R1M", 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.serial);
    EXPECT_EQ(ControllerRoleFromSerial(c.product_id, c.serial), c.role);
  }
}

}  // namespace receiver_commands_test
}  // namespace corvan
