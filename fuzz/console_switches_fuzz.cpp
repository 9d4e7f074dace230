// The console's command line: the input's NUL-separated texts are the arguments after the
// program's name. With no device attached, the switches are read and acted on (those that
// need a receiver say so), the words between them queued, and the run ends without a device
// to connect to.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <sstream>

#include "fuzz/fuzz_support.h"
#include "photonarch_console/photonarch_console.h"
#include "testing/hidsim/hidsim.h"

namespace corvan {
namespace {

// No device ever arrives.
class NoDeviceEvents : public IDeviceEventSource {
 public:
  void WaitForEvents(uint32_t timeout_ms) override {
    std::unique_lock<std::mutex> lock(mutex_);
    woken_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [this] { return wake_; });
    wake_ = false;
  }
  bool TakeEvent(DeviceEventKind*) override { return false; }
  void Wake() override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      wake_ = true;
    }
    woken_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable woken_;
  bool wake_ = false;
};

}  // namespace
}  // namespace corvan

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  corvan::fuzz::QuietLibraryMessages();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace corvan;
  fuzz::CommandLine line("photonarch_console", data, size);

  hidsim::Reset();
  hidsim::SetJournalLimit(0);
  ConsoleOptions options;
  options.deviceEvents = [] { return std::make_unique<NoDeviceEvents>(); };
  options.settleMs = 0;
  std::istringstream input;
  CPhotonarchConsole console(options);
  console.RunConsole(line.argc(), line.argv(), input);
  return 0;
}
