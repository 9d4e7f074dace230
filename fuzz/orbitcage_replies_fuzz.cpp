// The motorised fixture's replies, as pxcalib's client takes them in a multi-device capture:
// the open (output 0 switched off), then start handshakes, each followed by polls for the
// motion's end, until the input runs out. Each report the client writes must keep the
// protocol's form whatever it has read.
//
// Input: a byte whose bit 0 shortens the wait for "ready" and bit 1 the wait for the motion to
// 0 s (else the program's 5 s and 1 s, which only the input's end stops), then the answers to
// the writes in order. An answer is a byte L, then:
//   L < 128       L bytes of text, NUL-padded to the 64-byte report when shorter;
//   128 <= L < 253  a report of exactly L - 128 bytes, without padding;
//   253           one more answer goes out first (a stale reply; at most four per write);
//   254           the write fails;
//   255           no reply: the read waits out its 20 ms (once per input, to keep runs fast;
//                 later ones reply zeros).
// Past the input's end every write is answered by 64 zero bytes, which no reply parses as.
#include <hidapi/hidapi.h>

#include <memory>
#include <string>
#include <vector>

#include "fuzz/fuzz_device.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/input_cursor.h"
#include "pxcalib/driver/clients/orbitcage.h"
#include "testing/hidsim/hidsim.h"

namespace corvan {
namespace {

constexpr uint8_t kStaleReply = 253;
constexpr uint8_t kFailWrite = 254;
constexpr uint8_t kNoReply = 255;
constexpr uint8_t kRawReport = 128;
constexpr int kMaxStaleReplies = 4;
constexpr int kMaxMotions = 8;
constexpr int kMaxPolls = 16;

hidsim::Bytes Reply(uint8_t length, fuzz::InputCursor* input) {
  if (length >= kRawReport) return input->Take(length - kRawReport);
  hidsim::Bytes text = input->Take(length);
  if (text.size() < static_cast<size_t>(kOrbitcageReplySize)) text.resize(kOrbitcageReplySize, 0);
  return text;
}

// Every write: {0, command, signal number, value, 61 zeros}, a set of output 0 to 0 or 1, or a
// query of output 0 or of input 0 or 1.
void CheckReport(const hidsim::Bytes& report) {
  FUZZ_CHECK(report.size() == static_cast<size_t>(kOrbitcageReportSize));
  FUZZ_CHECK(report[0] == 0);
  const uint8_t command = report[1];
  const uint8_t signal = report[2];
  const uint8_t value = report[3];
  FUZZ_CHECK((command == kOrbitcageSetOutput && signal == 0 && value <= 1) ||
             (command == kOrbitcageQueryOutput && signal == 0 && value == 0) ||
             (command == kOrbitcageQueryInput && signal <= 1 && value == 0));
  for (size_t i = 4; i < report.size(); ++i) FUZZ_CHECK(report[i] == 0);
}

// Answers each write from the input, as the fixture would.
hidsim::ReportHandler AnswerWrites(const std::string& path, fuzz::InputCursor* input) {
  auto waited = std::make_shared<bool>(false);
  return [path, input, waited](const hidsim::Bytes& report) {
    CheckReport(report);
    if (input->empty()) {
      hidsim::QueueInput(path, hidsim::Bytes(kOrbitcageReplySize, 0));
      return true;
    }
    std::vector<hidsim::Bytes> replies;
    uint8_t length = input->Byte();
    while (length == kStaleReply && static_cast<int>(replies.size()) < kMaxStaleReplies) {
      replies.push_back(Reply(input->Byte(), input));
      length = input->Byte();
    }
    if (length == kFailWrite) return false;
    if (length == kNoReply && !*waited) {
      *waited = true;
    } else {
      replies.push_back(length == kNoReply ? hidsim::Bytes(kOrbitcageReplySize, 0)
                                           : Reply(length, input));
    }
    if (!replies.empty()) hidsim::QueueInput(path, replies);
    return true;
  };
}

}  // namespace
}  // namespace corvan

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  corvan::fuzz::QuietLibraryMessages();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace corvan;
  fuzz::InputCursor input(data, size);
  const uint8_t waits = input.Byte();
  const double readySeconds = (waits & 1) ? 0.0 : kOrbitcageReadySeconds;
  const double startSeconds = (waits & 2) ? 0.0 : kOrbitcageStartSeconds;

  fuzz::FuzzDevice simulated(kOrbitcageProductId, "FIX-0001", 1);
  hidsim::SetWriteHandler(simulated.Path(1), hidsim::kAnyReport,
                          AnswerWrites(simulated.Path(1), &input));
  hid_device* fixture = nullptr;
  if (OpenOrbitcage(&fixture)) {
    for (int motion = 0; motion < kMaxMotions && !input.empty(); ++motion) {
      if (!StartOrbitcageMotion(fixture, readySeconds, startSeconds)) continue;
      bool done = false;
      for (int poll = 0; poll < kMaxPolls && !done; ++poll) {
        if (!IsOrbitcageMotionDone(fixture, &done)) break;
      }
    }
  }
  FUZZ_CHECK(fixture != nullptr);
  CloseOrbitcage(&fixture);
  FUZZ_CHECK(fixture == nullptr);
  return 0;
}
