#pragma once

// A wired tracked device of vendor 0xC0DE (products 0x2000, 0x2012, 0x2022, 0x2150, 0x2300).
//
// Interfaces, in order: 0 IMU (the host's interface 1), 1 optical (interface 2) and, except on
// product 0x2000 whose controller is a device of its own, 2 controller (interface 3).
//
// The device runs a 48 MHz tick counter against the simulator's clock (TickClock). What it
// sends is scheduled in ticks and goes out on the first read of its interface at or after that
// tick:
//   - IMU: one report 0x20 (or 0x2A) per sample, the sample written into a ring of three slots.
//     A synthetic stream runs at `imu_rate_hz` with the motion set by SetImuMotion; samples fed
//     with FeedImuSample join it in tick order. The raw counts use the range modes the device
//     serves on feature report 1.
//   - Optical: pulses fed with FeedPulse go out once they have ended (start + width), packed in
//     start order into reports 0x21 (seven slots) or 0x25 (nine). Sample data (0x27) and event
//     streams (0x28) go out at the tick they are fed for.
// Fed data waits in the model until its interface is read; when no handle is open the reads,
// and so the sending, do not happen. A reader that falls more than 64 samples behind the
// synthetic stream loses the older ones, as a full hidraw queue would.
//
// The controller interface is a ControllerPort (wired_controller.h).
//
// Feature reports of the IMU interface: 1 range modes {gyro, accel}; 5 get: the first 52 bytes
// of the version block, set: keepalive; 19 the 63-byte version block (unless turned off); 4 and
// 7 the sync-detect mode; 6 pairing request; 12 ISP divider; 13 sensor scheduling; 16 and 17
// the configuration store (ConfigStore); 8 and 9 the user-data area: a set of 8 places the
// read address, a get of 8 gives {address, maximum address} as two little-endian uint32, each
// get of 9 the next bytes up to 63 (none past the maximum); 10 and 11 FPGA registers (a set of
// 11 selects one, its get gives {0, value} or {0xFF, 0} when reads are made to fail); 3 the
// twelve 32-bit error counters; 22 reboot. Output report 1 takes simple messages.
//
// Thread-safe: the simulator calls in under its own lock, tests call the Feed and Set methods
// from their own threads; the model guards its state with a lock taken inside the simulator's.
// Scene model "tracked_device" (MakeTrackedDevice below lists the members).

#include <json/json.h>

#include <array>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "testing/hidsim/config_store.h"
#include "testing/hidsim/imu_reports.h"
#include "testing/hidsim/imu_tick_device.h"
#include "testing/hidsim/pulse_reports.h"
#include "testing/hidsim/user_data_builder.h"
#include "testing/hidsim/version_block.h"
#include "testing/hidsim/wired_controller.h"

namespace hidsim {

constexpr uint16_t kCorvanVendorId = 0xC0DE;
constexpr double kStandardGravityMps2 = 9.80665;

struct TrackedDeviceOptions {
  uint16_t product_id = 0x2000;
  std::string serial = "PX-00000001";
  std::string product = "Tracked Device";
  int64_t start_ticks = kTicksPerSecond;  // the counter when the model is made; at least 1 s
  double clock_ppm = 0.0;                 // rate error of the device's counter
  double imu_rate_hz = 1000.0;            // synthetic IMU samples per second; 0: none
  uint8_t imu_report_id = 0x20;           // 0x20 or 0x2A
  int accel_range = 2;                    // 0..3: +-2 g .. +-16 g
  int gyro_range = 2;                     // 0..3: +-250 .. +-2000 deg/s
  std::array<double, 3> accel{0.0, 0.0, kStandardGravityMps2};  // synthetic motion, m/s^2
  std::array<double, 3> gyro{0.0, 0.0, 0.0};                    // rad/s
  // Replaces the motion above from the first open of the IMU interface (ImuTickDevice).
  std::vector<ImuMotionStep> imu_schedule;
  uint8_t pulse_report_id = 0x21;   // 0x21 or 0x25
  size_t input_report_length = 64;  // input reports are zero-padded to this; 0: not
  VersionBlock version;
  bool has_version_report_19 = true;  // older firmware serves the block on report 5 only
  // Stored configuration; empty: a small generic one naming the device. nullopt: none.
  std::optional<std::string> config_json = std::string();
  size_t config_chunk_bytes = 62;
  // The user-data image's files (empty: one small file) and the area's maximum address.
  std::vector<UserDataFile> user_data_files;
  uint32_t user_data_version = 1;
  uint32_t user_data_size = 0x8000;
  std::array<uint32_t, 12> error_counters{};
  ControllerOptions controller;  // the controller interface, where the product has one
};

// What the host has told the device, for assertions.
struct TrackedDeviceHostState {
  int keepalives = 0;
  int config_uploads = 0;
  std::vector<int32_t> reboot_modes;   // report 22
  std::vector<Bytes> simple_messages;  // output report 1: {command, payload...}
  int sync_mode_byte = -1;             // report 4 byte 0; -1: never set
  int report7_byte = -1;
  std::vector<int> pairing_requests;  // report 6 values
  int isp_divider = 1;
  int scheduling = 0;
};

class TrackedDevice : public ImuTickDevice {
 public:
  enum Interface { kImuInterface = 0, kOpticalInterface = 1, kControllerInterface = 2 };

  // Throws std::invalid_argument for an unknown product or an option out of range.
  explicit TrackedDevice(TrackedDeviceOptions options);

  static bool IsTrackedProduct(uint16_t product_id);
  static bool HasControllerInterface(uint16_t product_id);

  // SimDevice.
  std::vector<InterfaceSpec> Interfaces() const override;
  bool GetFeature(int iface, uint8_t report_id, Bytes* data) override;
  bool SetFeature(int iface, const Bytes& report) override;
  bool Write(int iface, const Bytes& report) override;
  double PollInput(int iface, double now, std::vector<Bytes>* reports) override;
  void OnOpen(int iface) override;

  // IMU (motion, rate and fed samples are ImuTickDevice's).
  void SetRangeModes(int accel_mode, int gyro_mode);
  // Optical. A pulse of width kNoWidthTicks has no falling edge (width field 0xFFFF).
  static constexpr int64_t kNoWidthTicks = -1;
  void FeedPulse(int sensor_code, int64_t start_tick, int64_t width_ticks);
  void FeedAuxPulse(int aux_id, int64_t tick);  // sensor code 254 - id, width 0
  void FeedSampleData(const std::vector<SampleEntry>& entries, uint16_t demod_count,
                      int64_t send_tick);
  void FeedEventStream(const std::vector<StreamItem>& items, int64_t send_tick);
  // Any input report, sent as given (still padded) at `send_tick`.
  void FeedInputReport(int iface, const Bytes& report, int64_t send_tick);

  // Controller interface (WiredController describes it).
  void SetControllerButtons(const ControllerButtons& state);
  void FeedControllerPacket(const Bytes& packet);
  std::vector<ReceiverCommand> ControllerCommands() const;

  // Configuration and user data.
  void SetConfigText(const std::string& json);
  void ClearConfig();
  std::optional<std::string> ConfigText() const;  // nullopt: none, or it does not inflate
  std::optional<Bytes> ConfigCompressed() const;
  void SetUserDataArea(const Bytes& image, uint32_t maximum_address);  // filled with 0xFF
  Bytes UserDataArea() const;
  // FPGA registers.
  void SetFpgaRegister(uint8_t address, uint16_t value);
  uint16_t FpgaRegister(uint8_t address) const;
  void FailFpgaReads(bool fail);

  TrackedDeviceHostState HostState() const;
  const TrackedDeviceOptions& options() const { return options_; }

 private:
  struct PendingPulse {
    int64_t start_tick;
    uint8_t sensor;
    uint16_t width;
  };

  void PushImuSample(const ImuSample& sample, std::vector<Bytes>* reports);
  void EmitPulses(int64_t tick, std::vector<Bytes>* reports);
  void EmitPending(int iface, int64_t tick, std::vector<Bytes>* reports);
  int64_t NextDueTick(int iface) const;
  void Emit(Bytes report, std::vector<Bytes>* reports) const;
  bool GetImuFeature(uint8_t report_id, Bytes* data);
  bool SetImuFeature(const Bytes& report);

  const TrackedDeviceOptions options_;
  int accel_range_;
  int gyro_range_;
  ImuRing ring_{};
  uint64_t samples_sent_ = 0;
  std::multimap<int64_t, PendingPulse> pulses_;  // by the tick the pulse ends
  std::array<std::multimap<int64_t, Bytes>, 3> pending_;
  ControllerPort controller_;
  ConfigStore config_;
  Bytes user_data_;  // the whole area, up to its maximum address
  uint32_t user_data_at_ = 0;
  std::array<uint16_t, 256> fpga_{};
  uint8_t fpga_selected_ = 0;
  bool fpga_reads_fail_ = false;
  TrackedDeviceHostState host_;
};

// Scene model "tracked_device":
//   {"model": "tracked_device", "product_id": "0x2012", "serial": "PX-1001", "product": "...",
//    "start_seconds": 1.5, "clock_ppm": 20, "imu_rate_hz": 1000, "imu_report": "0x2A",
//    "accel_range": 2, "gyro_range": 2, "accel": [0, 0, 9.80665], "gyro": [0, 0, 0],
//    "imu_schedule": [{"seconds": 0.5, "accel": [0, 0, 9.8], "gyro": [0, 0, 0], "jitter": 0}],
//    "pulse_report": "0x25", "input_report_length": 64, "firmware_version": 1462000000,
//    "board_model": 3, "hardware_id": "0x0B010207", "version_report_19": true,
//    "config": {...} (the stored configuration; null: none), "config_chunk_bytes": 62,
//    "user_data_files": {"name": "text", ...}, "user_data_size": 32768,
//    "controller": {"controller_id": "0x00010002", "button_rate_hz": 100, ...}}
// Every member is optional.
std::shared_ptr<SimDevice> MakeTrackedDevice(const Json::Value& device, std::string* error);

}  // namespace hidsim
