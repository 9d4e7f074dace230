#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/input_cursor.h"
#include "testing/hidsim/hidsim.h"

namespace corvan {

class CPhotonarchThreadBase;

namespace fuzz {

// The one simulated device of a target that reads through the HID layer. Made per input: the
// simulator starts afresh and strict, with its journal off, and holds a plain device of vendor
// 0xC0DE whose interfaces accept every output and set-feature report. When it goes, the code
// under test must have misused no handle (two calls at once, a use after close) and left none
// open; otherwise the run stops there. Declare it before the objects under test.
class FuzzDevice {
 public:
  FuzzDevice(uint16_t product_id, const std::string& serial, int interface_count);
  ~FuzzDevice();
  FuzzDevice(const FuzzDevice&) = delete;
  FuzzDevice& operator=(const FuzzDevice&) = delete;

  // The path of an interface counted from 1, as the library counts them.
  const std::string& Path(int interface_number) const;
  // Every get of a feature report on the interface is answered by `answer`.
  void AnswerFeatures(int interface_number, hidsim::GetFeatureHandler answer);
  // Every get on the interface takes the next reply of the input (RepliesFrom).
  void AnswerFeaturesFrom(int interface_number, InputCursor* input, int max_replies);

 private:
  std::vector<std::string> paths_;
};

// Feature-report replies cut from the input in request order: a length byte L, then L bytes
// (fewer at the input's end; the simulator cuts a reply to the caller's buffer). L = 255 stalls
// the request instead, as a device that does not know the report does, so the caller's retry
// takes the next reply; to keep every input fast only the first two stalls of an input count.
// Past the input's end, or after `max_replies`, every request gets an empty reply.
hidsim::GetFeatureHandler RepliesFrom(InputCursor* input, int max_replies);

// Serves `thread` as the USB polling thread does, with one CUsbPoller on this thread and pass
// times 2 ms apart: the first pass opens the thread's device (its open sequence runs), then
// the input's reports (each a length byte, then that many bytes) are queued on `path` ten at
// a time, a pass reading each batch; the last passes come late enough for keepalives.
void PollReports(CPhotonarchThreadBase* thread, const std::string& path, InputCursor* input);

}  // namespace fuzz
}  // namespace corvan
