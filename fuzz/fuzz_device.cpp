/*
 * Builds the simulated HID device for the HID-reading targets, plus the two ways an input reaches
 * the code under test: feature-report replies handed out by a closure in request order, and input
 * reports queued between poller passes. The simulator is reset both when a device is made and
 * after it has been checked on destruction, so each input starts from an empty simulator.
 */
#include "fuzz/fuzz_device.h"

#include <cstdio>
#include <memory>

#include "corvanlib/devices/photonarch_thread_base.h"
#include "corvanlib/devices/usb_poller.h"
#include "corvanlib/platform/time_utils.h"
#include "fuzz/fuzz_support.h"

namespace corvan {
namespace fuzz {
namespace {

constexpr uint16_t kVendorId = 0xC0DE;
constexpr uint8_t kStall = 255;
constexpr int kMaxStalls = 2;

}  // namespace

FuzzDevice::FuzzDevice(uint16_t product_id, const std::string& serial, int interface_count) {
  hidsim::Reset();
  hidsim::SetStrict(true);
  hidsim::SetJournalLimit(0);
  std::vector<hidsim::InterfaceSpec> interfaces;
  for (int i = 0; i < interface_count; ++i) {
    hidsim::InterfaceSpec iface;
    iface.vendor_id = kVendorId;
    iface.product_id = product_id;
    iface.interface_number = i;
    // Each byte becomes one wide character, so only ASCII serials come through unchanged.
    iface.serial = std::wstring(serial.begin(), serial.end());
    iface.product = L"Fuzz Device";
    interfaces.push_back(iface);
  }
  paths_ = hidsim::PathsOf(hidsim::AddDevice(std::move(interfaces)));
  const auto accept = [](const hidsim::Bytes&) { return true; };
  for (const std::string& path : paths_) {
    hidsim::SetSetFeatureHandler(path, hidsim::kAnyReport, accept);
    hidsim::SetWriteHandler(path, hidsim::kAnyReport, accept);
  }
}

FuzzDevice::~FuzzDevice() {
  // Violations and leaks are gathered and all printed before the check, so a saved crash shows
  // every problem, not just the first.
  std::vector<std::string> problems = hidsim::TakeViolations();
  for (const std::string& leak : hidsim::LeakReport()) problems.push_back(leak);
  for (const std::string& problem : problems) std::fprintf(stderr, "hidsim: %s\n", problem.c_str());
  FUZZ_CHECK(problems.empty());
  // Reached only when there were no problems, since the check above aborts otherwise.
  hidsim::Reset();
}

const std::string& FuzzDevice::Path(int interface_number) const {
  // Interface 1 is paths_[0]; at() throws for any number outside 1 to interface_count, such as 0.
  return paths_.at(static_cast<size_t>(interface_number - 1));
}

void FuzzDevice::AnswerFeatures(int interface_number, hidsim::GetFeatureHandler answer) {
  hidsim::SetGetFeatureHandler(Path(interface_number), hidsim::kAnyReport, std::move(answer));
}

void FuzzDevice::AnswerFeaturesFrom(int interface_number, InputCursor* input, int max_replies) {
  AnswerFeatures(interface_number, RepliesFrom(input, max_replies));
}

hidsim::GetFeatureHandler RepliesFrom(InputCursor* input, int max_replies) {
  // The counters sit behind shared pointers so every copy of the returned handler advances the
  // same tallies.
  auto replies = std::make_shared<int>(0);
  auto stalls = std::make_shared<int>(0);
  return [input, max_replies, replies, stalls](uint8_t) -> std::optional<hidsim::Bytes> {
    if (input->empty() || *replies >= max_replies) return hidsim::Bytes();
    ++*replies;
    const uint8_t length = input->Byte();
    // A stall still counts as a reply. With max_replies 3 and input bytes 255, 255, 255, 1, 9, the
    // first two requests stall, and the third reads 255 as a length and takes the last two bytes.
    if (length == kStall && ++*stalls <= kMaxStalls) return std::nullopt;
    return input->Take(length);
  };
}

void PollReports(CPhotonarchThreadBase* thread, const std::string& path, InputCursor* input) {
  CUsbPoller poller;
  poller.Add(thread);
  const int64_t step = Time_SecondsToTicks(0.002);
  int64_t now = Time_GetTicks();
  // Nothing is queued before this first pass.
  poller.Pass(now);
  while (!input->empty()) {
    std::vector<hidsim::Bytes> reports;
    while (reports.size() < CUsbPoller::kMaxReadsPerPass && !input->empty()) {
      reports.push_back(input->Run());
    }
    hidsim::QueueInput(path, reports);
    now += step;
    poller.Pass(now);
  }
  // These passes come 1.5, 3 and 4.5 seconds after the last batch.
  for (int pass = 0; pass < 3; ++pass) {
    now += Time_SecondsToTicks(1.5);
    poller.Pass(now);
  }
  poller.Remove(thread);
}

}  // namespace fuzz
}  // namespace corvan
