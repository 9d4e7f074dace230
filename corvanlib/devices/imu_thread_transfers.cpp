// The IMU report thread's configuration, user-data and maintenance operations: each is one
// transfer on the thread's own device, made on the caller's thread. Also the user-data image
// load of the open sequence.
#include "corvanlib/devices/device_maintenance.h"
#include "corvanlib/devices/hid_transfer_codes.h"
#include "corvanlib/devices/imu_thread.h"
#include "corvanlib/devices/user_data_image_read.h"
#include "corvanlib/platform/host_clock.h"
#include "corvanlib/platform/message_sink.h"

namespace corvan {
namespace {

// The open-time image read may keep the polling thread this long: well below the 64 ms in
// which a 1 kHz device fills its hidraw queue.
constexpr double kImageReadSeconds = 0.04;
// A failed read is made again at an open at least this long after it.
constexpr double kImageRetrySeconds = 1.0;

}  // namespace

bool CPhotonarchIMUThread::ReadDeviceConfig(std::string* text) {
  return device.IsOpen() && device.ReadConfig(text, false) == kTransferOk;
}

bool CPhotonarchIMUThread::WriteDeviceConfig(const std::string& text) {
  return device.WriteConfig(text);
}

bool CPhotonarchIMUThread::GetUserDataSize(uint32_t* max_address) {
  return device.IsOpen() && device.GetUserDataSize(max_address) == kTransferOk;
}

bool CPhotonarchIMUThread::ReadUserData(uint32_t start, int length, std::vector<uint8_t>* out) {
  return device.IsOpen() && device.ReadUserData(start, length, -1, out, {}) == kTransferOk;
}

void CPhotonarchIMUThread::LoadUserDataImage() {
  // Holding the image lock makes GetUserDataImage wait for the load under way.
  CScopedLock lock(&imageLock_);
  if (imageState_ == 2) return;
  // The read holds the polling thread, and with it every other device: it gets a bounded
  // time, and a failed one is not made again at every open.
  const double now = HostClock_GetSeconds();
  if (imageState_ == 1 && now - imageFailedHostSeconds_ < kImageRetrySeconds) return;
  const double deadline = now + kImageReadSeconds;
  const int code = ReadUserDataImage(&device, &userDataImage_,
                                     [deadline] { return HostClock_GetSeconds() > deadline; });
  if (code == kUserDataCancelled) {
    MessagePrintf("%s: User data header not read within %.0f ms, trying again later\n",
                  device.serial.c_str(), kImageReadSeconds * 1000.0);
  }
  imageState_ = code == kTransferOk ? 2 : 1;
  if (imageState_ == 1) imageFailedHostSeconds_ = now;
}

bool CPhotonarchIMUThread::FpgaRead(uint8_t address, uint16_t* value) {
  return FpgaReadRegister(&device, address, value);
}

bool CPhotonarchIMUThread::FpgaWrite(uint8_t address, uint16_t value) {
  return FpgaWriteRegister(&device, address, value);
}

bool CPhotonarchIMUThread::GetErrorReport(uint8_t* buffer) {
  return ReadErrorReportBytes(&device, buffer);
}

bool CPhotonarchIMUThread::Reboot(int32_t mode) { return SendRebootRequest(&device, mode); }

bool CPhotonarchIMUThread::RebootToIsp() { return SendRebootToIspMessage(&device); }

bool CPhotonarchIMUThread::RequestFpgaReset() { return SendFpgaResetMessage(&device); }

}  // namespace corvan
