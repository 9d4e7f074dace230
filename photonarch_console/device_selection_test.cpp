/*
 * Tests serial selection, counting and listing against simulated HID devices. Each test adds
 * devices, then calls the functions directly. Selections go through Select, which captures the
 * match count and standard output together. ScopedSimulator gives every test its own device set.
 */
#include "photonarch_console/device_selection.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "testing/hidsim/hidsim_gtest.h"

namespace corvan {
namespace device_selection_test {

// Plain simulated devices: the table's rows are all these functions read.
class DeviceSelectionTest : public ::testing::Test {
 protected:
  // A device of `interfaces` interfaces that all carry `serial`.
  void Add(uint16_t vendor_id, uint16_t product_id, const std::string& serial, int interfaces = 1) {
    // One spec per interface. Each one becomes its own row in the attached-device table, which is
    // how the tests produce repeated serials.
    std::vector<hidsim::InterfaceSpec> specs;
    for (int i = 0; i < interfaces; ++i) {
      hidsim::InterfaceSpec iface_spec;
      iface_spec.vendor_id = vendor_id;
      iface_spec.product_id = product_id;
      iface_spec.interface_number = i;
      // Widens each byte to a wide character. This is only correct for the ASCII serials the tests
      // use.
      iface_spec.serial = std::wstring(serial.begin(), serial.end());
      specs.push_back(iface_spec);
    }
    hidsim::AddDevice(specs);
  }

  // SelectDeviceSerial's result, match count and standard output.
  struct Selection {
    std::string serial;
    // Starts at -1, so a test can tell that SelectDeviceSerial really wrote the count.
    int32_t count = -1;
    std::string printed;
  };
  static Selection Select(const std::string& filter) {
    Selection selection;
    // Output is captured around the call alone, so `printed` holds only this selection's lines.
    testing::internal::CaptureStdout();
    selection.serial = SelectDeviceSerial(filter, &selection.count);
    selection.printed = testing::internal::GetCapturedStdout();
    return selection;
  }

  // Keeps the simulated device set alive for the whole test.
  hidsim::ScopedSimulator sim_;
};

TEST_F(DeviceSelectionTest, WithoutFilterListsEverySerialAndPrefersTheReceiverBoard) {
  // Two interfaces give two rows. Together with the next two devices the table has 4 rows, which
  // is the number printed even though only 2 serials are accepted.
  Add(0xC0DE, 0x2000, "pxr-0000000a", 2);
  Add(0xC0DE, 0x2101, "RCV-00000002");
  Add(0x0A1D, 0x0001, "HEADSET-1");  // counted in the rows, not accepted
  const Selection selection = Select("");
  // Chosen in upper case because it holds "PXR", even though the table spells it in lower case.
  // The printed list keeps the table's spelling.
  EXPECT_EQ(selection.serial, "PXR-0000000A");
  EXPECT_EQ(selection.count, 2);
  EXPECT_EQ(selection.printed,
            "Attached photonarch receiver devices: 4\n"
            "\tpxr-0000000a\n"
            "\tRCV-00000002\n");
}

TEST_F(DeviceSelectionTest, WithoutReceiverBoardTheLastSerialIsChosen) {
  // Neither serial holds "PXR", so the last row wins: RCV-A.
  Add(0xC0DE, 0x2101, "RCV-B");
  Add(0xC0DE, 0x2102, "RCV-A");
  EXPECT_EQ(Select("").serial, "RCV-A");
}

TEST_F(DeviceSelectionTest, FilterPicksTheLastSerialContainingItAndPrintsNothing) {
  Add(0xC0DE, 0x2000, "PXR-11");
  Add(0xC0DE, 0x2300, "PXR-12", 3);
  Add(0xC0DE, 0x2000, "PXR-20");
  struct Case {
    const char* filter;
    const char* serial;
    int32_t count;
  };
  // "PXR-1" is found in PXR-11 and PXR-12, so the count is 2 and the last match is PXR-12. "PXR"
  // is in all three, so PXR-20 wins. A filter prints nothing.
  const Case kCases[] = {
      {"PXR-1", "PXR-12", 2}, {"PXR-2", "PXR-20", 1},
      {"PXR", "PXR-20", 3},   {"pxr-1", "", 0},  // the filter is not converted
      {"NONE", "", 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.filter);
    const Selection selection = Select(c.filter);
    EXPECT_EQ(selection.serial, c.serial);
    EXPECT_EQ(selection.count, c.count);
    EXPECT_EQ(selection.printed, "");
  }
}

TEST_F(DeviceSelectionTest, OnlyTheAcceptedProductsOfTheVendorAreTaken) {
  const uint16_t kAccepted[] = {0x2000, 0x2012, 0x2022, 0x2101, 0x2102, 0x2150, 0x2300};
  // std::to_string writes the id in decimal, so 0x2300 becomes "OK-8960".
  for (uint16_t product : kAccepted) Add(0xC0DE, product, "OK-" + std::to_string(product));
  Add(0xC0DE, 0x2010, "NO-WIRED-CONTROLLER");
  Add(0xC0DE, 0x9000, "NO-FIXTURE");
  Add(0x0A1D, 0x2000, "NO-OTHER-VENDOR");
  // Every accepted serial holds "-", so all 7 are counted. The three rejected rows would match
  // too, which shows they were dropped before matching.
  const Selection selection = Select("-");
  EXPECT_EQ(selection.count, 7);
  EXPECT_EQ(selection.serial, "OK-8960");  // 0x2300, the last accepted row
  // The "NO-" serials are never in the list, so nothing matches.
  EXPECT_EQ(Select("NO-").count, 0);
}

TEST_F(DeviceSelectionTest, ASerialOnSeveralInterfacesIsTakenOnce) {
  // Three rows with the same serial are counted and printed once, while the row count still says
  // 3.
  Add(0xC0DE, 0x2000, "PXR-3", 3);
  const Selection selection = Select("");
  EXPECT_EQ(selection.count, 1);
  EXPECT_EQ(selection.printed, "Attached photonarch receiver devices: 3\n\tPXR-3\n");
}

TEST_F(DeviceSelectionTest, NothingAttachedSelectsNothing) {
  // Starts non-zero to show that SelectDeviceSerial resets it.
  int32_t count = 5;
  testing::internal::CaptureStdout();
  EXPECT_EQ(SelectDeviceSerial("PXR", &count), "");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(count, 0);
  EXPECT_EQ(Select("").printed, "Attached photonarch receiver devices: 0\n");
  testing::internal::CaptureStdout();
  // A null match_count must be accepted. The captured output is thrown away.
  EXPECT_EQ(SelectDeviceSerial("", nullptr), "");
  testing::internal::GetCapturedStdout();
}

TEST_F(DeviceSelectionTest, UnsafeSerialsAreRefusedAndNeverChosen) {
  Add(0xC0DE, 0x2000, "PXR-1");
  // Two interfaces, but the duplicate check comes before the safety check, so only one refusal
  // line is printed for them.
  Add(0xC0DE, 0x2000, "PXR-\x1b[2J", 2);
  // Holds "PXR" but is refused, so it cannot take the receiver-board choice from PXR-1.
  Add(0xC0DE, 0x2101, "../PXR");
  const Selection selection = Select("");
  EXPECT_EQ(selection.serial, "PXR-1");
  EXPECT_EQ(selection.count, 1);
  // The refusals are printed in table order after PXR-1's list line. The expected text shows the
  // product in hex and the escape byte written out.
  EXPECT_EQ(selection.printed,
            "Attached photonarch receiver devices: 4\n"
            "\tPXR-1\n"
            "Ignoring device of product 2000: its serial number \"PXR-\\x1B[2J\" is not a safe "
            "name\n"
            "Ignoring device of product 2101: its serial number \"../PXR\" is not a safe name\n");
}

TEST_F(DeviceSelectionTest, ListingGivesUpperCaseSerialsOfOneProductInByteOrder) {
  Add(0xC0DE, 0x2101, "RCV-C");
  // Two interfaces and a lower-case spelling still give the single entry "RCV-B".
  Add(0xC0DE, 0x2101, "rcv-b", 2);
  Add(0xC0DE, 0x2102, "RCV-0");
  Add(0xC0DE, 0x2101, "RCV-A");
  // Differs from RCV-A only in case, so the set keeps one entry.
  Add(0xC0DE, 0x2101, "Rcv-A");
  Add(0x0A1D, 0x2101, "RCV-OTHER-VENDOR");
  testing::internal::CaptureStdout();
  EXPECT_EQ(ListSerialsByVidPid(0xC0DE, 0x2101),
            (std::set<std::string>{"RCV-A", "RCV-B", "RCV-C"}));
  EXPECT_EQ(ListSerialsByVidPid(0xC0DE, 0x2102), (std::set<std::string>{"RCV-0"}));
  // No device has this product, so the set is empty.
  EXPECT_TRUE(ListSerialsByVidPid(0xC0DE, 0x2103).empty());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST_F(DeviceSelectionTest, ListingLeavesOutUnsafeSerials) {
  Add(0xC0DE, 0x2101, "RCV-A");
  // Two interfaces but one message, because the refused set remembers the spelling.
  Add(0xC0DE, 0x2101, "RCV/B", 2);
  testing::internal::CaptureStdout();
  EXPECT_EQ(ListSerialsByVidPid(0xC0DE, 0x2101), (std::set<std::string>{"RCV-A"}));
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Ignoring device of product 2101: its serial number \"RCV/B\" is not a safe name\n");
}

}  // namespace device_selection_test
}  // namespace corvan
