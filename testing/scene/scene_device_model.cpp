/*
 * Puts either a wired tracked device or a receiver model under the scene. Each poll of the optical
 * interface first generates optical windows up to one window past the device's current tick, from
 * the room at the trajectory pose of each window's middle. It then feeds them as pulses and event
 * streams (wired) or as per-millisecond radio packets (receiver). DeviceMotion hands out the
 * trajectory as a shared pointer under a mutex, so a reader keeps its snapshot while a test swaps
 * it. A stall fails requests and swallows input until a given host time, and the IMU callback set
 * in the constructor reads the same motion.
 */
#include "testing/scene/scene_device_model.h"

#include <algorithm>
#include <map>
#include <utility>

namespace corvan {
namespace scene {
namespace {

// A device sends what it saw at most a millisecond later: pulses and events are grouped into
// reports or radio packets by the millisecond in which they end.
constexpr int64_t kBatchTicks = room::kTicksPerSecond / 1000;

// The end of the half-open batch that holds `tick`: a tick of 2.5 batches and a tick of exactly 2
// batches both map to 3 batches.
int64_t BatchEnd(int64_t tick) { return (tick / kBatchTicks + 1) * kBatchTicks; }

// Channel events as the items of event streams, one list per millisecond of sending.
std::map<int64_t, std::vector<hidsim::StreamItem>> EventBatches(
    const std::vector<room::ChannelEvent>& events) {
  std::map<int64_t, std::vector<hidsim::StreamItem>> batches;
  // The channel last announced in each batch. A batch's first event always gets a Channel item,
  // and a new one is added whenever the channel changes within the batch.
  std::map<int64_t, int> channel_of_batch;
  for (const room::ChannelEvent& event : events) {
    const int64_t send = BatchEnd(event.ticks);
    std::vector<hidsim::StreamItem>& items = batches[send];
    auto channel = channel_of_batch.find(send);
    if (channel == channel_of_batch.end() || channel->second != event.channel) {
      items.push_back(hidsim::StreamItem::Channel(event.channel));
      channel_of_batch[send] = event.channel;
    }
    // Stream items carry 32-bit ticks, so the high bits are dropped here.
    const auto tick = static_cast<uint32_t>(event.ticks);
    if (event.kind == room::ChannelEvent::Kind::kSync) {
      items.push_back(hidsim::StreamItem::Sync(tick, event.data_bit != 0, event.tag != 0));
    } else {
      items.push_back(
          hidsim::StreamItem::Hit(static_cast<int>(event.sensor), tick, event.half_tick));
    }
  }
  return batches;
}

}  // namespace

DeviceMotion::DeviceMotion(Trajectory trajectory, double scene_epoch)
    : trajectory_(std::make_shared<const Trajectory>(std::move(trajectory))),
      scene_epoch_(scene_epoch) {}

// Returns a copy of the pointer, which keeps the old trajectory alive for the caller even if
// SetTrajectory replaces it meanwhile.
std::shared_ptr<const Trajectory> DeviceMotion::trajectory() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return trajectory_;
}

void DeviceMotion::SetTrajectory(Trajectory trajectory) {
  // Built outside the lock, so readers wait only for the pointer swap.
  auto next = std::make_shared<const Trajectory>(std::move(trajectory));
  std::lock_guard<std::mutex> lock(mutex_);
  trajectory_ = std::move(next);
}

SceneDeviceModel::SceneDeviceModel(std::shared_ptr<hidsim::TrackedDevice> wired,
                                   std::shared_ptr<hidsim::ReceiverDevice> receiver,
                                   std::shared_ptr<DeviceMotion> motion, OpticalStream stream,
                                   const ImuErrors& imu, uint32_t imu_seed)
    : wired_(std::move(wired)),
      receiver_(std::move(receiver)),
      counter_(wired_ ? static_cast<hidsim::ImuTickDevice*>(wired_.get()) : receiver_.get()),
      motion_(std::move(motion)),
      optical_iface_(wired_ ? hidsim::TrackedDevice::kOpticalInterface : 0),
      stream_(std::move(stream)) {
  // The IMU stream runs under the model's own lock, on whichever thread reads the device.
  hidsim::ImuTickDevice* counter = counter_;
  // The counter is whichever device is set. The callback captures the motion, the counter and its
  // own generator seeded with `imu_seed`, so a given seed repeats the same IMU noise. Sample ticks
  // become scene seconds via host time minus the scene epoch.
  counter_->SetImuMotionFunction([motion = motion_, imu, counter,
                                  rng = std::mt19937(imu_seed)](hidsim::ImuSample* sample) mutable {
    const double time = counter->HostSecondsAt(sample->tick) - motion->scene_epoch();
    ReadImu(*motion->trajectory(), time, imu, &rng, sample);
  });
}

hidsim::SimDevice* SceneDeviceModel::model() const {
  return wired_ ? static_cast<hidsim::SimDevice*>(wired_.get()) : receiver_.get();
}

void SceneDeviceModel::StallUntil(double until) {
  std::lock_guard<std::mutex> lock(mutex_);
  stall_until_ = until;
}

bool SceneDeviceModel::Stalled(double now) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return now < stall_until_;
}

std::vector<hidsim::InterfaceSpec> SceneDeviceModel::Interfaces() const {
  return model()->Interfaces();
}

bool SceneDeviceModel::GetFeature(int iface, uint8_t report_id, hidsim::Bytes* data) {
  return !Stalled(hidsim::Now()) && model()->GetFeature(iface, report_id, data);
}

bool SceneDeviceModel::SetFeature(int iface, const hidsim::Bytes& report) {
  return !Stalled(hidsim::Now()) && model()->SetFeature(iface, report);
}

bool SceneDeviceModel::Write(int iface, const hidsim::Bytes& report) {
  return !Stalled(hidsim::Now()) && model()->Write(iface, report);
}

void SceneDeviceModel::OnOpen(int iface) { model()->OnOpen(iface); }

void SceneDeviceModel::OnClose(int iface) { model()->OnClose(iface); }

// Only the optical interface drives generation, and it runs before the stall check so the windows
// keep pace with the counter. While stalled, the model's reports are polled into a discarded
// vector and the next poll is asked for a millisecond later.
double SceneDeviceModel::PollInput(int iface, double now, std::vector<hidsim::Bytes>* reports) {
  const int64_t tick = counter_->TicksAt(now);
  if (iface == optical_iface_) GenerateAhead(tick);
  if (Stalled(now)) {
    std::vector<hidsim::Bytes> lost;
    model()->PollInput(iface, now, &lost);
    return now + 0.001;
  }
  return model()->PollInput(iface, now, reports);
}

void SceneDeviceModel::GenerateAhead(int64_t tick) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Nothing was read for a while (closed, unplugged): what the device saw meanwhile is lost.
  if (generated_to_ < tick - OpticalStream::kWindowTicks) {
    generated_to_ = tick - tick % OpticalStream::kWindowTicks;
  }
  while (generated_to_ < tick + OpticalStream::kWindowTicks) {
    const int64_t from = generated_to_;
    const int64_t to = from + OpticalStream::kWindowTicks;
    // A single pose, taken at the window's middle, serves the whole window.
    const double middle = counter_->HostSecondsAt((from + to) / 2) - motion_->scene_epoch();
    const OpticalStream::Window window =
        stream_.Generate(from, to, motion_->trajectory()->PoseAt(middle));
    if (wired_) {
      FeedWired(window);
    } else {
      FeedReceiver(window);
    }
    generated_to_ = to;
  }
}

void SceneDeviceModel::FeedWired(const OpticalStream::Window& window) {
  for (const room::SyntheticPulse& pulse : window.pulses.pulses) {
    wired_->FeedPulse(static_cast<int>(pulse.sensor), pulse.start_ticks, pulse.width_ticks);
  }
  for (const auto& [send, items] : EventBatches(window.events.events)) {
    wired_->FeedEventStream(items, send);
  }
}

void SceneDeviceModel::FeedReceiver(const OpticalStream::Window& window) {
  std::map<int64_t, hidsim::WirelessPacket> packets;
  for (const room::SyntheticPulse& pulse : window.pulses.pulses) {
    // A pulse goes into the packet of the millisecond in which it ends; its start and width are
    // narrowed to 32 and 16 bits.
    hidsim::WirelessPacket& packet = packets[BatchEnd(pulse.end_ticks())];
    packet.hits.push_back({static_cast<uint8_t>(pulse.sensor),
                           static_cast<uint32_t>(pulse.start_ticks),
                           static_cast<uint16_t>(pulse.width_ticks)});
  }
  // Events join the pulse packet of the same millisecond. The map is ordered by send tick, so
  // packets are fed in time order, each stamped with its send tick.
  for (auto& [send, items] : EventBatches(window.events.events)) {
    packets[send].events = std::move(items);
  }
  for (auto& [send, packet] : packets) {
    packet.tick = send;
    receiver_->FeedPacket(packet);
  }
}

}  // namespace scene
}  // namespace corvan
