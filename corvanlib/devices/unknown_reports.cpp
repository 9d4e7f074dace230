/*
 * Counts reports with unrecognised IDs in one counter per first byte, shared by every report
 * thread, and prints a notice on the 1st, 1001st, 2001st and later occurrences of each ID.
 */
#include <atomic>

#include "corvanlib/devices/photonarch_thread_base.h"
#include "corvanlib/platform/message_sink.h"

namespace corvan {
namespace {

constexpr uint32_t kUnknownReportPrintEvery = 1000;

// Zero before any code runs (constant initialisation); counted across all report threads.
std::atomic<uint32_t> unknown_report_counts[256];

}  // namespace

void CPhotonarchThreadBase::CountUnknownReport(const uint8_t* report, int32_t length) {
  // An empty report has no ID byte, so nothing is counted.
  if (length < 1) return;
  const uint8_t id = report[0];
  const uint32_t before = unknown_report_counts[id].fetch_add(1);
  // fetch_add returns the count before this report, so printing happens when before is 0, 1000,
  // 2000 and so on, and the printed total is before + 1.
  if (before % kUnknownReportPrintEvery != 0) return;
  MessagePrintf("%s: %s thread: Unknown USB report ID %d (vid %04x pid %04x). %d total\n",
                device.serial.c_str(), Name(), id, device.vendorId, device.productId,
                static_cast<int>(before + 1));
}

}  // namespace corvan
