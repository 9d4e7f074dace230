// The IMU report thread's configuration, user-data and maintenance operations: each is one
// transfer on the thread's own device, made on the caller's thread. Also the user-data image
// load of the open sequence.
#include "corvanlib/devices/device_maintenance.h"
#include "corvanlib/devices/hid_transfer_codes.h"
#include "corvanlib/devices/imu_thread.h"
#include "corvanlib/devices/user_data_image_read.h"

namespace corvan {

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
  imageState_ = ReadUserDataImage(&device, &userDataImage_) == kTransferOk ? 2 : 1;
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
