// One pass of the USB polling thread over N devices, with the simulated back end serving the
// reports: the cost the polling thread pays per device and millisecond at 1 kHz.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "corvanlib/devices/photonarch_thread_base.h"
#include "corvanlib/devices/usb_poller.h"
#include "corvanlib/platform/message_sink.h"
#include "corvanlib/platform/time_utils.h"
#include "testing/hidsim/hidsim.h"

namespace corvan {
namespace {

// A report thread that only looks at what it is given.
class CountingReportThread : public CPhotonarchThreadBase {
 public:
  explicit CountingReportThread(const std::string& path)
      : CPhotonarchThreadBase(nullptr, path.c_str(), 1, 0, 0) {}
  ~CountingReportThread() override { Unregister(); }

  void OnReport(const uint8_t* report, int32_t length, double, bool) override {
    bytes_seen += report[0] + length;
  }
  const char* Name() const override { return "IMU"; }
  double PollPeriod() override { return 0.0; }

  uint64_t bytes_seen = 0;
};

// Arguments: devices, input reports per device and pass (1 at 1 kHz, 10 when catching up).
void BM_PollingPass(benchmark::State& state) {
  const int devices = static_cast<int>(state.range(0));
  const int reports_per_pass = static_cast<int>(state.range(1));
  MessageSink_SetListener(0, [](const char*) {});  // no open messages on the console
  hidsim::Reset();
  hidsim::SetJournalLimit(0);

  std::vector<std::string> paths;
  std::vector<std::unique_ptr<CountingReportThread>> handlers;
  CUsbPoller poller;
  for (int i = 0; i < devices; ++i) {
    hidsim::InterfaceSpec iface_spec;
    iface_spec.vendor_id = 0xC0DE;
    iface_spec.product_id = 0x2000;
    iface_spec.serial = L"PX-" + std::to_wstring(i);
    paths.push_back(hidsim::PathsOf(hidsim::AddDevice({iface_spec}))[0]);
    handlers.push_back(std::make_unique<CountingReportThread>(paths.back()));
    poller.Add(handlers.back().get());
  }
  int64_t now = Time_GetTicks();
  for (int i = 0; i < devices; ++i) poller.Pass(now++);  // one open per pass

  const std::vector<hidsim::Bytes> reports(reports_per_pass, hidsim::Bytes(64, 0x20));
  for (auto _ : state) {
    state.PauseTiming();
    for (const std::string& path : paths) hidsim::QueueInput(path, reports);
    state.ResumeTiming();
    poller.Pass(now++);
  }
  state.counters["per_device"] = benchmark::Counter(
      devices, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);

  for (auto& handler : handlers) poller.Remove(handler.get());
  handlers.clear();
  hidsim::Reset();
  MessageSink_SetListener(0, nullptr);
}
BENCHMARK(BM_PollingPass)->ArgsProduct({{1, 8, 32}, {1, 10}});

}  // namespace
}  // namespace corvan
