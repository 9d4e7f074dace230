/*
 * Checks each encoder against byte images built by hand: the slot layouts of reports 0x21, 0x25
 * and 0x27, the bit packing of each stream item kind, the throws for too many pulses or an
 * out-of-range sensor, and the splitting of a long event stream across two 0x28 reports.
 */
#include "testing/hidsim/pulse_reports.h"

#include <gtest/gtest.h>

namespace hidsim {
namespace pulse_reports_test {

TEST(PulseReports, Report21PutsPulsesInEightByteSlotsAndEmptiesTheRest) {
  Bytes expected(58, 0xFF);
  expected[0] = 0x21;
  // Sensor 3, a zero byte, width 0x0150 as 50 01, then tick 0x12345678 in little-endian order.
  const Bytes slot0 = {0x03, 0x00, 0x50, 0x01, 0x78, 0x56, 0x34, 0x12};
  std::copy(slot0.begin(), slot0.end(), expected.begin() + 1);
  expected[57] = 0x00;
  EXPECT_EQ(EncodePulseReport21({{3, 0x12345678, 0x0150}}), expected);
  // Eight pulses exceed the seven slots of report 0x21.
  EXPECT_THROW(EncodePulseReport21(std::vector<Pulse>(8)), std::invalid_argument);
}

TEST(PulseReports, Report25PutsPulsesInSevenByteSlots) {
  Bytes expected(64, 0xFF);
  expected[0] = 0x25;
  // 40 is 0x28, and 24000 is 0x5DC0, written C0 5D. The second slot is code 0xFA, width 00 00,
  // then tick 0x100 as 00 01 00 00.
  const Bytes slots = {0x28, 0xC0, 0x5D, 0xF0, 0xDE, 0xBC, 0x0A,   // sensor 40, 24000 ticks
                       0xFA, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00};  // aux code 250, width 0
  std::copy(slots.begin(), slots.end(), expected.begin() + 1);
  EXPECT_EQ(EncodePulseReport25({{40, 0x0ABCDEF0, 24000}, {250, 0x100, 0}}), expected);
}

TEST(PulseReports, SampleDataReportCarriesEntriesCountAndMarker) {
  Bytes expected(59, 0);
  expected[0] = 0x27;
  // 0x85 is sensor 5 with channel 1 in bit 7. Then come tick 04 03 02 01, bits F0 × 4 and mask FF
  // FF 00 00.
  const Bytes entry0 = {0x85, 0x04, 0x03, 0x02, 0x01, 0xF0, 0xF0,
                        0xF0, 0xF0, 0xFF, 0xFF, 0x00, 0x00};
  std::copy(entry0.begin(), entry0.end(), expected.begin() + 1);
  // The empty entries 1 to 3 start at 1 + 13k, which is 14, 27 and 40.
  expected[14] = expected[27] = expected[40] = 0xFF;  // empty entries
  // Count 0x0102 written as 02 01, then the marker's four bytes in little-endian order.
  const Bytes tail = {0x02, 0x01, 0xAA, 0x0D, 0xE4, 0x0D};
  std::copy(tail.begin(), tail.end(), expected.begin() + 53);
  const SampleEntry entry{5, 1, 0x01020304, 0xF0F0F0F0, 0x0000FFFF};
  EXPECT_EQ(EncodeSampleDataReport({entry}, 0x0102), expected);

  const Bytes unmarked = EncodeSampleDataReport({entry}, 0x0102, /*marker=*/false);
  EXPECT_EQ(Bytes(unmarked.begin() + 55, unmarked.end()), Bytes(4, 0));
}

TEST(PulseReports, StreamItemsEncodeAsMarkersAndWords) {
  struct Case {
    const char* name;
    StreamItem item;
    Bytes bytes;
  };
  const Case kCases[] = {
      {"channel 2 marker", StreamItem::Channel(2), {0x21}},
      {"channel 3 conflict", StreamItem::Conflict(3), {0x35}},
      // 2 << 28 | 0xABCDEF << 4 | 3
      {"aux 2 keeps 24 tick bits", StreamItem::Aux(2, 0x12ABCDEF), {0xF3, 0xDE, 0xBC, 0x2A}},
      // 17 << 27 | 0xABCDEF << 3 | 1 << 2 | 2
      {"hit with half tick", StreamItem::Hit(17, 0xABCDEF, true), {0x7E, 0x6F, 0x5E, 0x8D}},
      // 1 << 26 | 0x123456 << 2
      {"sync o", StreamItem::Sync(0x123456, true, false), {0x58, 0xD1, 0x48, 0x04}},
      // 1 << 27 | 0xFFFFFF << 2
      {"sync g", StreamItem::Sync(0x01FFFFFF, false, true), {0xFC, 0xFF, 0xFF, 0x0B}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(EncodeStreamItem(c.item), c.bytes);
  }
  EXPECT_THROW(EncodeStreamItem(StreamItem::Hit(32, 0)), std::invalid_argument);
}

// The marker plus 15 four-byte hits is 61 bytes. A 16th hit would make 65, more than the 62
// allowed.
TEST(PulseReports, LongStreamsSplitBetweenItemsAndRepeatTheChannel) {
  std::vector<StreamItem> items = {StreamItem::Channel(1)};
  for (int i = 0; i < 16; ++i) items.push_back(StreamItem::Hit(i, 1000 + i));
  const std::vector<Bytes> reports = EncodeEventStreamReports(items);
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].size(), 2u + 61u);  // the marker and 15 hits
  EXPECT_EQ(reports[0][0], 0x28);
  EXPECT_EQ(reports[0][1], 61);
  EXPECT_EQ(reports[0][2], 0x11);
  // The second report restarts with the channel 1 marker 0x11, so its length is 1 + 4 = 5.
  Bytes second = {0x28, 5, 0x11};
  const Bytes last_hit = EncodeStreamItem(StreamItem::Hit(15, 1015));
  second.insert(second.end(), last_hit.begin(), last_hit.end());
  EXPECT_EQ(reports[1], second);
}

}  // namespace pulse_reports_test
}  // namespace hidsim
