/*
 * Checks the attached-device table against a simulated hidapi. It covers which interfaces become
 * rows and in what order, how serials are trimmed or replaced by paths, the 64-row cap,
 * case-insensitive lookups and the deduplicated device list. Each test starts from a scoped
 * simulator and a message capture, adds devices, then refreshes and reads back.
 */
#include "corvanlib/devices/attached_hid_table.h"

#include <gtest/gtest.h>

#include "testing/hidsim/hidsim_gtest.h"
#include "testing/support/message_capture.h"

namespace corvan {
namespace attached_hid_table_test {

// Builds one simulated interface; a nullopt serial or product leaves that string out, so the table
// falls back to the path or to an empty product.
hidsim::InterfaceSpec Interface(uint16_t vid, uint16_t pid, std::optional<std::wstring> serial,
                                std::optional<std::wstring> product, int number = 0) {
  hidsim::InterfaceSpec iface_spec;
  iface_spec.vendor_id = vid;
  iface_spec.product_id = pid;
  iface_spec.serial = std::move(serial);
  iface_spec.product = std::move(product);
  iface_spec.interface_number = number;
  return iface_spec;
}

class AttachedHidTableTest : public ::testing::Test {
 protected:
  hidsim::ScopedSimulator sim_;
  MessageCapture messages_;
};

TEST_F(AttachedHidTableTest, ListsOurVendorFirstOneRowPerInterface) {
  // Added first yet listed last, because the own vendor is enumerated before the headset vendor.
  hidsim::AddDevice({Interface(0x0A1D, 0x2C10, L"HS01", L"Headset Board")});  // /dev/hidraw0
  hidsim::AddDevice({Interface(0xC0DE, 0x2000, L"PX-AB12", L"Tracker", 0),    // /dev/hidraw1
                     Interface(0xC0DE, 0x2000, L"PX-AB12", L"Tracker", 1)});  // /dev/hidraw2
  // A serial holding only the language id counts as missing, so this row takes its path,
  // /dev/hidraw3.
  hidsim::AddDevice({Interface(0xC0DE, 0x2101, std::wstring(1, 0x0409), L"Receiver")});
  hidsim::AddDevice({Interface(0xC0DE, 0x2300, L"ABC  ", L"Test Tracker")});   // /dev/hidraw4
  hidsim::AddDevice({Interface(0xC0DE, 0x2300, std::nullopt, std::nullopt)});  // /dev/hidraw5
  // Belongs to neither vendor and is never enumerated; the other five devices give six rows,
  // because the tracker has two interfaces.
  hidsim::AddDevice({Interface(0x1234, 0x0001, L"OTHER", L"Keyboard")});

  EXPECT_EQ(AttachedHid_Refresh(true), 6);
  EXPECT_EQ(messages_.Take(),
            "Attached HID Devices:\n"
            "    C0DE, 2000: s/n PX-AB12: Tracker (interface 0)\n"
            "    C0DE, 2000: s/n PX-AB12: Tracker (interface 1)\n"
            "    C0DE, 2101: s/n /dev/hidraw3: Receiver (interface 0)\n"
            "    C0DE, 2300: s/n ABC: Test Tracker (interface 0)\n"
            "    C0DE, 2300: s/n /dev/hidraw5:  (interface 0)\n"
            "    A1D, 2C10: s/n HS01: Headset Board (interface 0)\n");
  EXPECT_EQ(AttachedHid_GetCount(), 6);

  uint32_t vid = 0;
  uint32_t pid = 0;
  char product[64];
  char serial[4];
  // Row 5 is the headset, the last row; the four-byte serial buffer shows the cut.
  ASSERT_TRUE(AttachedHid_GetRow(5, &vid, &pid, product, sizeof(product), serial, sizeof(serial)));
  EXPECT_EQ(vid, 0x0A1Du);
  EXPECT_EQ(pid, 0x2C10u);
  EXPECT_STREQ(product, "Headset Board");
  EXPECT_STREQ(serial, "HS0");  // cut to size - 1
  // All outputs may be null at once and the call still succeeds.
  EXPECT_TRUE(AttachedHid_GetRow(0, nullptr, nullptr, nullptr, 0, nullptr, 0));
  // 6 is one past the last row; a negative index fails too.
  EXPECT_FALSE(AttachedHid_GetRow(6, &vid, &pid, nullptr, 0, nullptr, 0));
  EXPECT_FALSE(AttachedHid_GetRow(-1, &vid, &pid, nullptr, 0, nullptr, 0));
}

TEST_F(AttachedHidTableTest, EmptyEnumerationPrintsNoDevices) {
  EXPECT_EQ(AttachedHid_Refresh(true), 0);
  EXPECT_EQ(messages_.Take(), "Attached HID Devices:\n    No devices\n");
  EXPECT_EQ(AttachedHid_Refresh(false), 0);
  EXPECT_EQ(messages_.Take(), "");
}

TEST_F(AttachedHidTableTest, KeepsTheFirst64InterfacesOurVendorFirst) {
  std::vector<hidsim::InterfaceSpec> headsets;
  for (int i = 0; i < 10; ++i) {
    headsets.push_back(Interface(0x0A1D, 0x2C10, L"HS" + std::to_wstring(i), L"Headset"));
  }
  // The headsets are added before the trackers, yet the 60 own-vendor trackers take rows 0..59,
  // and only HS0..HS3 fit into rows 60..63.
  hidsim::AddDevice(headsets);
  std::vector<hidsim::InterfaceSpec> trackers;
  for (int i = 0; i < 60; ++i) {
    trackers.push_back(Interface(0xC0DE, 0x2000, L"T" + std::to_wstring(i), L"Tracker"));
  }
  hidsim::AddDevice(trackers);

  // 70 interfaces in all, capped at 64 rows.
  EXPECT_EQ(AttachedHid_Refresh(false), 64);
  char serial[16];
  uint32_t vid = 0;
  ASSERT_TRUE(AttachedHid_GetRow(59, &vid, nullptr, nullptr, 0, serial, sizeof(serial)));
  EXPECT_EQ(vid, 0xC0DEu);
  EXPECT_STREQ(serial, "T59");
  ASSERT_TRUE(AttachedHid_GetRow(63, &vid, nullptr, nullptr, 0, serial, sizeof(serial)));
  EXPECT_EQ(vid, 0x0A1Du);
  EXPECT_STREQ(serial, "HS3");
  EXPECT_FALSE(AttachedHid_GetRow(64, &vid, nullptr, nullptr, 0, nullptr, 0));
}

TEST_F(AttachedHidTableTest, SerialLookupsIgnoreCase) {
  hidsim::AddDevice({Interface(0xC0DE, 0x2300, L"ABC  ", L"Test Tracker")});
  AttachedHid_Refresh(false);

  uint32_t vid = 0;
  uint32_t pid = 0;
  EXPECT_TRUE(AttachedHid_FindBySerial(&vid, &pid, "abc"));
  EXPECT_EQ(vid, 0xC0DEu);
  EXPECT_EQ(pid, 0x2300u);
  EXPECT_TRUE(AttachedHid_FindBySerial(nullptr, nullptr, "ABC"));
  // The stored serial was trimmed but the query is not, so its trailing blanks make it differ.
  EXPECT_FALSE(AttachedHid_FindBySerial(&vid, &pid, "ABC  "));
  // A null serial matches no row.
  EXPECT_FALSE(AttachedHid_FindBySerial(&vid, &pid, nullptr));

  EXPECT_EQ(AttachedHid_GetPid(0xC0DE, "aBc", 0x2000), 0x2300u);
  // The serial matches but the vendor does not, so the default comes back.
  EXPECT_EQ(AttachedHid_GetPid(0x0A1D, "ABC", 0x2000), 0x2000u);  // another vendor's serial
  EXPECT_EQ(AttachedHid_GetPid(0xC0DE, "ABD", 0x2000), 0x2000u);
}

TEST_F(AttachedHidTableTest, ListsEachTrackedDeviceOnceForFilterZero) {
  // Two interfaces of one tracker must give one entry.
  hidsim::AddDevice({Interface(0xC0DE, 0x2000, L"PX-1001", L"Tracker", 0),
                     Interface(0xC0DE, 0x2000, L"PX-1001", L"Tracker", 1)});
  hidsim::AddDevice({Interface(0xC0DE, 0x2300, L"PX-2301", L"Test Tracker")});
  hidsim::AddDevice({Interface(0xC0DE, 0x2101, L"RCV-1", L"Receiver")});
  // Neither the receiver's product nor product 0x2000 under the headset vendor qualifies.
  hidsim::AddDevice({Interface(0x0A1D, 0x2000, L"HS-1", L"Headset")});

  const std::vector<AttachedDeviceInfo> listed = AttachedHid_ListDevices(0, true, true);
  EXPECT_EQ(messages_.Take(), "");  // quiet
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].productId, 0x2000u);
  EXPECT_EQ(listed[0].serial, "PX-1001");
  EXPECT_EQ(listed[1].productId, 0x2300u);
  EXPECT_EQ(listed[1].serial, "PX-2301");

  // A nonzero filter lists nothing even with devices present.
  EXPECT_TRUE(AttachedHid_ListDevices(1, true, false).empty());

  // Without a refresh the table is as it was, even when the devices are gone.
  hidsim::Reset();
  hidsim::SetStrict(true);
  // Reads only the rows left by the earlier refresh, and prints nothing because no refresh runs.
  EXPECT_EQ(AttachedHid_ListDevices(0, false, false).size(), 2u);
  EXPECT_EQ(messages_.Take(), "");
  // This refresh runs with quiet false, so it prints the header and the empty-table line.
  EXPECT_TRUE(AttachedHid_ListDevices(0, false, true).empty());
  EXPECT_EQ(messages_.Take(), "Attached HID Devices:\n    No devices\n");
}

}  // namespace attached_hid_table_test
}  // namespace corvan
