// Decode cost of one input report on the polling thread: the IMU thread's report 0x20 (three
// samples, each new, to one IMU-sample listener) and the optical thread's reports 0x21 (seven
// pulses), 0x25 (nine pulses) and 0x28 (an event stream of hits and syncs). Items processed
// are reports, so the rate reads as reports per second on one core.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "corvanlib/devices/attached_hid_table.h"
#include "corvanlib/devices/device_clock.h"
#include "corvanlib/devices/imu_thread.h"
#include "corvanlib/devices/optical_thread.h"
#include "corvanlib/platform/message_sink.h"
#include "testing/hidsim/hidsim.h"
#include "testing/hidsim/imu_reports.h"
#include "testing/hidsim/pulse_reports.h"
#include "testing/hidsim/tracked_device.h"

namespace corvan {
namespace {

// Sums what it is given, so that the decoding cannot be optimised away.
class SummingListener : public CPhotonarchIMUThread::IImuCallback,
                        public CPhotonarchOpticalThread::ICallback {
 public:
  void OnImuSample(double time, double ax, double, double, double, double, double gz,
                   unsigned) override {
    sum += time + ax + gz;
  }
  void OnOpticalSample(int sensor, double time, double width) override {
    sum += sensor + time + width;
  }
  void OnSampleData(int, int, double time, uint32_t, uint32_t) override { sum += time; }
  void OnDemodPulses(double time, int) override { sum += time; }
  void OnChannelSync(int channel, int, int, double time) override { sum += channel + time; }
  void OnChannelHit(int channel, int sensor, double time) override {
    sum += channel + sensor + time;
  }
  void OnError(int code, int, double) override { sum += code; }

  double sum = 0.0;
};

void PutU32(uint32_t value, uint8_t* at) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

// A simulated tracker serves the range modes once; the reports are then decoded from memory.
struct Tracker {
  Tracker() {
    MessageSink_SetListener(0, [](const char*) {});  // keep the fetch message off the output
    hidsim::Reset();
    hidsim::TrackedDeviceOptions options;
    options.serial = "BENCH-1";
    options.imu_rate_hz = 0.0;
    hidsim::AddDevice(std::make_shared<hidsim::TrackedDevice>(options));
    AttachedHid_Refresh(false);
  }
  ~Tracker() {
    MessageSink_SetListener(0, nullptr);
    hidsim::Reset();
  }
};

void BM_ImuReport(benchmark::State& state) {
  Tracker tracker;
  DeviceClock clock;
  CPhotonarchIMUThread thread(&clock, "BENCH-1", 1, 0, 0);
  if (!thread.device.Open(true)) {
    state.SkipWithError("the simulated tracker did not open");
    return;
  }
  SummingListener listener;
  thread.AddImuCallback(&listener, &listener);
  hidsim::ImuRing ring{};
  for (auto& slot : ring) slot.accel = {10, 20, 4000};
  hidsim::Bytes report = hidsim::EncodeImuReport20(ring);
  uint32_t tick = 48000000;
  for (auto _ : state) {
    for (int slot = 0; slot < 3; ++slot) PutU32(tick += 48000, report.data() + 13 + 17 * slot);
    thread.OnReport(report.data(), static_cast<int32_t>(report.size()), 1.0, true);
  }
  benchmark::DoNotOptimize(listener.sum);
  state.SetItemsProcessed(state.iterations());
  thread.device.Close();
}
BENCHMARK(BM_ImuReport);

// Pulses of report 0x21 or 0x25, every slot used, ticks moving on by 0.1 ms a report.
void BM_PulseReport(benchmark::State& state) {
  const bool short_pulses = state.range(0) == 0x25;
  DeviceClock clock;
  CPhotonarchOpticalThread thread(&clock, "BENCH-1", 2, 0, 0);
  SummingListener listener;
  thread.callback.Set(&listener, &listener);
  const size_t count = short_pulses ? hidsim::kPulsesPerReport25 : hidsim::kPulsesPerReport21;
  std::vector<hidsim::Pulse> pulses(count);
  for (size_t i = 0; i < count; ++i) pulses[i] = {static_cast<uint8_t>(i), 0, 600};
  hidsim::Bytes report =
      short_pulses ? hidsim::EncodePulseReport25(pulses) : hidsim::EncodePulseReport21(pulses);
  const size_t size = short_pulses ? 7 : 8;
  const size_t tick_at = short_pulses ? 3 : 4;
  uint32_t tick = 48000000;
  for (auto _ : state) {
    tick = (tick + 4800) & 0x0FFFFFFF;
    for (size_t i = 0; i < count; ++i)
      PutU32(tick + 100 * i, report.data() + 1 + size * i + tick_at);
    thread.OnReport(report.data(), static_cast<int32_t>(report.size()), 1.0, true);
  }
  benchmark::DoNotOptimize(listener.sum);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PulseReport)->Arg(0x21)->Arg(0x25);

// A full event stream: a channel marker, then hits and syncs, 62 bytes.
void BM_EventStreamReport(benchmark::State& state) {
  DeviceClock clock;
  CPhotonarchOpticalThread thread(&clock, "BENCH-1", 2, 0, 0);
  SummingListener listener;
  thread.callback.Set(&listener, &listener);
  std::vector<hidsim::StreamItem> items = {hidsim::StreamItem::Channel(3),
                                           hidsim::StreamItem::Sync(1000, true, false)};
  for (int i = 0; i < 14; ++i) items.push_back(hidsim::StreamItem::Hit(i, 1100 + 10 * i));
  const hidsim::Bytes report = hidsim::EncodeEventStreamReport(hidsim::EncodeStream(items));
  for (auto _ : state) {
    thread.OnReport(report.data(), static_cast<int32_t>(report.size()), 1.0, true);
  }
  benchmark::DoNotOptimize(listener.sum);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EventStreamReport);

}  // namespace
}  // namespace corvan
