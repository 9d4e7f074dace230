#pragma once

#include <cstdint>
#include <set>
#include <string>

namespace corvan {

// Picks the device the console connects to from the attached-device table (refreshed first):
// vendor 0xC0DE, products 0x2000, 0x2012, 0x2022, 0x2101, 0x2102, 0x2150 and 0x2300, each serial
// once, compared in upper case. With a filter: the last serial, in table order, that contains
// it (the filter is not converted, so a lower-case filter matches nothing). Without one: the
// last receiver-board serial (one holding "PXR"), else the last serial; the rows' count and
// the serials, as the table holds them, are printed first. Empty when nothing matches.
// *match_count (may be null) gets the number of serials that contain the filter.
// A serial that fails IsSafeDeviceSerial is refused with a message and never chosen.
// Main thread only.
std::string SelectDeviceSerial(const std::string& filter, int32_t* match_count);

// The number of serials SelectDeviceSerial counts for `filter`, leaving out the wired
// controllers (products 0x2010 and 0x2012): the pucks that "associatecontroller" may give a
// controller to, so that one puck with one controller attached counts 1. Refreshes the table;
// prints nothing. Main thread only.
int32_t CountMatchingPucks(const std::string& filter);

// The upper-case serials of every attached interface with exactly these ids, once each, in
// ascending byte order. Unsafe serials are left out with a message.
std::set<std::string> ListSerialsByVidPid(uint32_t vendor_id, uint32_t product_id);

}  // namespace corvan
