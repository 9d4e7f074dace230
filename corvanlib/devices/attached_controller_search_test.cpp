/*
 * Checks both controller searches against simulated controllers: which serial a search returns,
 * which candidates print a message and with which ending, how answers are counted, and that no
 * handle stays open. Each test adds devices to a scoped simulator, refreshes the table once, and
 * reads the printed messages back through a capture.
 */
#include "corvanlib/devices/attached_controller_search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "corvanlib/devices/attached_hid_table.h"
#include "testing/devices/controller_test_packets.h"
#include "testing/hidsim/hidsim_gtest.h"
#include "testing/support/message_capture.h"

namespace corvan {
namespace attached_controller_search_test {

using controller_test::AddSimController;
using controller_test::IdPacket;
using controller_test::Packet;
using hidsim::Bytes;

class ControllerSearchTest : public ::testing::Test {
 protected:
  hidsim::ScopedSimulator sim_;
  MessageCapture messages_;
};

// CTL-A is added last, so the first search asks every other controller before it matches, and the
// puck is never asked.
TEST_F(ControllerSearchTest, FindsTheControllerThatReportsTheId) {
  Bytes version2 = IdPacket(7);
  // Byte 0 is the low byte of the report version, so this packet carries version 2 and fails the
  // version check.
  version2[0] = 2;
  AddSimController({"CTL-B", 0x2010, Packet(4, Bytes(11, 0x40))});  // battery first: passed over
  // The expected messages show this controller failing at the attribute request.
  AddSimController({"CTL-D", 0x2010, IdPacket(7), false});
  AddSimController({"CTL-E", 0x2010, version2});
  AddSimController({"CTL-G", 0x2010, Packet(9, Bytes(20, 1))});
  AddSimController({"CTL-H", 0x2010, Packet(9, Bytes{1})});    // 5 bytes and zeros: long enough
  AddSimController({"PUCK-C", 0x2012, IdPacket(0x00030004)});  // another product: not searched
  AddSimController({"CTL-A", 0x2010, IdPacket(0x00010002)});
  AttachedHid_Refresh(false);

  EXPECT_EQ(FindAttachedController(0x00010002), "CTL-A");
  EXPECT_EQ(messages_.Take(),
            "GetAttributes failed from from vid 0xC0DE pid 0x2010 serial CTL-D when looking for "
            "controller id 10002\n"
            "Invalid report version 2 in first packet from vid 0xC0DE pid 0x2010 serial CTL-E when "
            "looking for controller id 10002\n"
            "Invalid report type 9 in first packet from vid 0xC0DE pid 0x2010 serial CTL-G when "
            "looking for controller id 10002\n"
            "Invalid report type 9 in first packet from vid 0xC0DE pid 0x2010 serial CTL-H when "
            "looking for controller id 10002\n");
  // The puck reports this id, but only controllers are searched; every one of them is asked.
  EXPECT_EQ(FindAttachedController(0x00030004), "");
  const std::string printed = messages_.Take();
  // Four messages: CTL-D, CTL-E, CTL-G and CTL-H fail again, CTL-B is passed over silently, and
  // CTL-A answers with another id, which prints nothing.
  EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 4);
  size_t lines = 0;
  for (size_t at = printed.find("controller id 30004\n"); at != std::string::npos;
       at = printed.find("controller id 30004\n", at + 1)) {
    ++lines;
  }
  EXPECT_EQ(lines, 4u);
  // Every handle opened by both searches has been released.
  EXPECT_EQ(hidsim::OpenHandleCount(), 0);
}

TEST_F(ControllerSearchTest, CountsEveryController) {
  AddSimController({"CTL-B", 0x2010, Packet(4, Bytes(11, 0x40))});
  AddSimController({"PUCK-C", 0x2012, IdPacket(0x00030004)});
  AddSimController({"CTL-F", 0x2010, std::nullopt});  // silent: waited for 1 s
  AddSimController({"CTL-A", 0x2010, IdPacket(0x00010002)});
  AddSimController({"RCV-1", 0x2101, IdPacket(5)});  // a receiver: not a controller
  AttachedHid_Refresh(false);

  uint32_t id = 0;
  int count = 0;
  FindAttachedControllers(&id, &count);
  // The puck, asked on its own interface, and CTL-A are the two answers.
  EXPECT_EQ(count, 2);
  EXPECT_EQ(id, 0x00010002u);  // the last that answered
  // This search does not skip CTL-B's battery packet, so CTL-B gets the invalid-type message with
  // that search's own ending.
  EXPECT_EQ(messages_.Take(),
            "Invalid report type 4 in first packet from vid 0xC0DE pid 0x2010 serial CTL-B when "
            "looking for all controllersX\n"
            "Unable to read first packet from vid 0xC0DE pid 0x2010 serial CTL-F when looking for "
            "all controllers\n");
}

}  // namespace attached_controller_search_test
}  // namespace corvan
