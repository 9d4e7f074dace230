/*
 * Picks the serial of an attached receiver or tracker from the attached-device table and lists
 * serials by exact vendor and product. AcceptedSerials refreshes the table and turns its rows into
 * a list with one entry per upper-case serial, kept in table order. SelectDeviceSerial and
 * CountMatchingPucks both walk that list. ListSerialsByVidPid refreshes the table and reads the
 * rows itself. Serials that fail IsSafeDeviceSerial are reported through PrintRefusedSerial and
 * are never returned.
 */
#include "photonarch_console/device_selection.h"

#include <cstdio>
#include <utility>
#include <vector>

#include "corvanlib/devices/attached_hid_table.h"
#include "corvanlib/platform/device_serial_check.h"
#include "corvanlib/platform/text_convert.h"

namespace corvan {
namespace {

// Size of the product and serial buffers handed to AttachedHid_GetRow.
constexpr size_t kTextSize = 1024;
// The only product ids of kPhotonarchVendorId that are taken. Rows of any other product, or of
// another vendor, are skipped before the duplicate check.
constexpr uint32_t kAcceptedProducts[] = {0x2000, 0x2012, 0x2022, 0x2101, 0x2102, 0x2150, 0x2300};
constexpr char kReceiverBoardMark[] = "PXR";
// A tracked device that is itself a wired controller. The separate controllers (0x2010) are
// not accepted at all.
constexpr uint32_t kWiredControllerProductId = 0x2012;

// Linear search of kAcceptedProducts; any id not in the list returns false.
bool IsAcceptedProduct(uint32_t product_id) {
  for (uint32_t accepted : kAcceptedProducts) {
    if (product_id == accepted) return true;
  }
  return false;
}

// One accepted serial of the attached-device table, in table order.
struct AttachedSerial {
  // This spelling is what gets printed and checked for safety. Matching and the returned value use
  // `upper`.
  std::string serial;  // as the table holds it
  std::string upper;
  uint32_t productId;
  bool safe;  // IsSafeDeviceSerial
};

// The accepted serials of the table, refreshed first, each once (compared in upper case).
std::vector<AttachedSerial> AcceptedSerials() {
  std::vector<AttachedSerial> serials;
  // Upper-case serials already seen. A device with several interfaces gives several rows with the
  // same serial, and only the first of them is kept.
  std::set<std::string> taken;
  AttachedHid_Refresh(false);
  const int32_t rows = AttachedHid_GetCount();
  for (int32_t index = 0; index < rows; ++index) {
    uint32_t vendor_id = 0;
    uint32_t product_id = 0;
    char product[kTextSize];
    char serial[kTextSize];
    // A row that cannot be read is skipped, just like a row of the wrong vendor or product.
    if (!AttachedHid_GetRow(index, &vendor_id, &product_id, product, sizeof(product), serial,
                            sizeof(serial)) ||
        vendor_id != kPhotonarchVendorId || !IsAcceptedProduct(product_id)) {
      continue;
    }
    std::string upper = Str_ToUpper(serial);
    // The duplicate check runs before the safety check, so an unsafe serial on three interfaces is
    // refused only once. The first spelling seen is the one kept.
    if (!taken.insert(upper).second) continue;
    serials.push_back({serial, std::move(upper), product_id, IsSafeDeviceSerial(serial)});
  }
  return serials;
}

}  // namespace

std::string SelectDeviceSerial(const std::string& filter, int32_t* match_count) {
  // Reset before anything else, so *match_count is 0 even when nothing is attached.
  if (match_count != nullptr) *match_count = 0;
  std::string last_match;
  std::string last_receiver_board;

  const std::vector<AttachedSerial> serials = AcceptedSerials();
  if (filter.empty()) {
    // Counts every row of the table, including other vendors and every interface. A test with four
    // rows prints 4 even though only two serials are accepted.
    std::printf("Attached photonarch receiver devices: %d\n", AttachedHid_GetCount());
  }
  for (const AttachedSerial& attached : serials) {
    // A refused serial is neither counted nor printed in the list, and it can never become
    // last_match or last_receiver_board.
    if (!attached.safe) {
      PrintRefusedSerial(attached.productId, attached.serial);
      continue;
    }
    if (filter.empty()) std::printf("\t%s\n", attached.serial.c_str());
    // An empty filter is found at position 0 of every string. With no filter, each safe serial
    // therefore matches, and *match_count is the number of safe serials.
    if (attached.upper.find(filter) != std::string::npos) {
      if (match_count != nullptr) ++*match_count;
      last_match = attached.upper;
    }
    if (attached.upper.find(kReceiverBoardMark) != std::string::npos) {
      last_receiver_board = attached.upper;
    }
  }
  // With a filter, the result is the last serial containing it, or "". Without a filter, the last
  // "PXR" serial wins; if there is none, the last safe serial is returned. The filter is not
  // upper-cased, so "pxr-1" matches nothing.
  return !filter.empty() || last_receiver_board.empty() ? last_match : last_receiver_board;
}

int32_t CountMatchingPucks(const std::string& filter) {
  int32_t count = 0;
  for (const AttachedSerial& attached : AcceptedSerials()) {
    // Same test as SelectDeviceSerial's match, minus product 0x2012. Product 0x2010 never reaches
    // the list at all.
    if (attached.safe && attached.productId != kWiredControllerProductId &&
        attached.upper.find(filter) != std::string::npos) {
      ++count;
    }
  }
  return count;
}

std::set<std::string> ListSerialsByVidPid(uint32_t vendor_id, uint32_t product_id) {
  std::set<std::string> serials;
  // Refused spellings that were already reported, so a serial shared by two interfaces prints its
  // message once. The key is the raw spelling, not the upper-case one.
  std::set<std::string> refused;
  AttachedHid_Refresh(false);
  const int32_t rows = AttachedHid_GetCount();
  for (int32_t index = 0; index < rows; ++index) {
    uint32_t row_vendor = 0;
    uint32_t row_product = 0;
    // Only the serial is asked for: a null product buffer of size 0 is passed.
    char serial[kTextSize];
    if (!AttachedHid_GetRow(index, &row_vendor, &row_product, nullptr, 0, serial, sizeof(serial)) ||
        row_vendor != vendor_id || row_product != product_id) {
      continue;
    }
    if (!IsSafeDeviceSerial(serial)) {
      if (refused.insert(serial).second) PrintRefusedSerial(row_product, serial);
      continue;
    }
    // The set merges "RCV-A" and "Rcv-A" into one entry and orders the result by byte value.
    serials.insert(Str_ToUpper(serial));
  }
  return serials;
}

}  // namespace corvan
