// The user-data commands: "userdata", "userdatadownload", "userdatadownloadraw" and
// "userdataalloc". The image, its directory and the sizes come from the device: names are
// escaped before they are printed and checked before they name a file, and no read reaches
// beyond the device's user-data allocation.
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "corvanlib/config/user_data_image.h"
#include "corvanlib/platform/crc32.h"
#include "corvanlib/platform/device_serial_check.h"
#include "corvanlib/platform/file_io.h"
#include "corvanlib/platform/time_utils.h"
#include "photonarch_console/device_file_name.h"
#include "photonarch_console/photonarch_console.h"

namespace corvan {
namespace {

constexpr char kNoImage[] = "User data not supported (or no image present on device)\n";
constexpr char kNoAllocation[] = "Unable to read UserData Size\n";

// The image read when the device opened; false, after saying so, when there is none.
bool UserDataImage(CPhotonarchIMUThread& imu, std::vector<uint8_t>* image) {
  if (imu.GetUserDataImage(image) && !image->empty()) return true;
  std::printf("%s", kNoImage);
  return false;
}

// A read of `length` bytes from `address` lies within the device's user-data allocation, and
// the length fits the read's signed count. Otherwise says so; nothing has been read then.
bool WithinAllocation(CPhotonarchIMUThread& imu, uint32_t address, uint32_t length) {
  uint32_t allocation = 0;
  if (!imu.GetUserDataSize(&allocation)) {
    std::printf("%s", kNoAllocation);
    return false;
  }
  if (uint64_t{address} + length > allocation ||
      length > static_cast<uint32_t>(std::numeric_limits<int32_t>::max())) {
    std::printf("ERROR: Refusing to read 0x%x bytes at 0x%x: the user data allocation is 0x%x\n",
                length, address, allocation);
    return false;
  }
  return true;
}

// Reads `length` bytes from `address` (checked by WithinAllocation); *seconds is how long the
// read took.
bool TimedRead(CPhotonarchIMUThread& imu, uint32_t address, uint32_t length,
               std::vector<uint8_t>* bytes, double* seconds) {
  const double start = Time_GetSeconds();
  const bool read = imu.ReadUserData(address, static_cast<int>(length), bytes);
  *seconds = Time_GetSeconds() - start;
  return read;
}

void PrintRate(size_t bytes, double seconds) {
  if (seconds <= 0.0) return;
  std::printf("Downloaded %llu bytes in %0.3fs (%0.2f KBps)\n",
              static_cast<unsigned long long>(bytes), seconds, bytes / seconds / 1024.0);
}

void WriteUserDataFile(const std::string& file, const std::vector<uint8_t>& bytes) {
  if (!Path_WriteBinaryFile(file, bytes.data(), static_cast<uint32_t>(bytes.size()))) {
    std::printf("ERROR: Unable to write to %s\n", file.c_str());
  }
}

}  // namespace

bool CPhotonarchConsole::UserDataCommand(const CommandArgs&, const DeviceThreads& device) {
  std::vector<uint8_t> image;
  if (!UserDataImage(device.imu, &image)) return true;
  int count = 0;
  uint32_t region_start = 0;
  int header_length = 0;
  if (!UserData_ReadHeader(image.data(), image.size(), &count, &region_start, &header_length)) {
    count = 0;
  }
  std::printf("User data (%d files)\n", count);
  for (int index = 0; index < count; ++index) {
    const char* name = nullptr;
    uint32_t crc = 0;
    uint32_t offset = 0;
    uint32_t length = 0;
    if (UserData_GetEntry(image.data(), image.size(), index, &name, &crc, &offset, &length)) {
      std::printf("    %s crc=%08X dataStartOffset=%u dataLength=%u\n", EscapedSerial(name).c_str(),
                  crc, offset, length);
    } else {
      std::printf("    %d - error parsing userdata entry\n", index);
    }
  }
  return true;
}

bool CPhotonarchConsole::UserDataDownloadCommand(const CommandArgs& args,
                                                 const DeviceThreads& device) {
  if (!args.Has(1)) {
    std::printf("userdatadownload name\n");
    return true;
  }
  const std::string& name = args.words[1];
  std::vector<uint8_t> image;
  if (!UserDataImage(device.imu, &image)) return true;
  int index = 0;
  if (!UserData_FindEntry(image.data(), image.size(), name.c_str(), &index)) {
    std::printf("Could not find entry named %s\n", EscapedSerial(name).c_str());
    return true;
  }
  uint32_t crc = 0;
  uint32_t offset = 0;
  uint32_t length = 0;
  if (!UserData_GetEntry(image.data(), image.size(), index, nullptr, &crc, &offset, &length)) {
    std::printf("Error parsing UserData header for %s\n", EscapedSerial(name).c_str());
    return true;
  }
  // The entry's name is the device's, and it becomes a file here.
  if (!AcceptDeviceFileName(name, name)) return true;
  if (!WithinAllocation(device.imu, offset, length)) return true;

  std::vector<uint8_t> bytes;
  double seconds = 0.0;
  if (!TimedRead(device.imu, offset, length, &bytes, &seconds) || bytes.empty()) {
    std::printf("Unable to read UserData named %s\n", name.c_str());
    return true;
  }
  PrintRate(bytes.size(), seconds);
  const uint32_t computed = Crc32(0, bytes.data(), bytes.size());
  if (computed != crc) {
    std::printf("CRC (%08X) does not match expected value (%08X)\n", computed, crc);
    return true;
  }
  std::printf("CRC valid (%08X)\n", computed);
  std::printf("Writing... %s\n", name.c_str());
  WriteUserDataFile(name, bytes);
  return true;
}

bool CPhotonarchConsole::UserDataDownloadRawCommand(const CommandArgs& args,
                                                    const DeviceThreads& device) {
  if (!args.Has(3)) {
    std::printf("userdatadownloadraw address size filename\n");
    return true;
  }
  const uint32_t address = args.ULong(1, 0);
  const uint32_t length = args.ULong(2, 0);
  if (!WithinAllocation(device.imu, address, length)) return true;

  std::vector<uint8_t> bytes;
  double seconds = 0.0;
  if (TimedRead(device.imu, address, length, &bytes, &seconds)) {
    WriteUserDataFile(args.words[3], bytes);
  } else {
    std::printf("Unable to read UserData\n");
  }
  PrintRate(bytes.size(), seconds);
  return true;
}

bool CPhotonarchConsole::UserDataAllocCommand(const CommandArgs&, const DeviceThreads& device) {
  uint32_t allocation = 0;
  if (device.imu.GetUserDataSize(&allocation)) {
    std::printf("User Data size allocation is 0x%x\n", allocation);
  } else {
    std::printf("%s", kNoAllocation);
  }
  return true;
}

}  // namespace corvan
