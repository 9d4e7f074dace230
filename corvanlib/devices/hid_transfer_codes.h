#pragma once

namespace corvan {

// Results of the configuration and user-data transfers. 0 is success; callers compare, print
// and log these numbers, so a value never changes meaning (1107 has none).
constexpr int kTransferOk = 0;
constexpr int kConfigOpenFailed = 1101;         // ReadDeviceConfigFromUsb: the device did not open
constexpr int kConfigSizeRequestFailed = 1102;  // the get of size report 16 failed
constexpr int kConfigNotStored = 1103;          // the device holds no configuration
constexpr int kConfigTooLarge = 1104;           // the stored size exceeds kMaxStoredConfigBytes
constexpr int kConfigIncomplete = 1105;  // the bytes received do not add up to the stored size
constexpr int kConfigZlibInitFailed = 1106;
constexpr int kUserDataStartFailed = 1108;  // the set of start report 8 failed
constexpr int kUserDataSizeFailed = 1109;   // the get of report 8 failed
constexpr int kUserDataReadFailed = 1110;   // a data report 9 brought no byte
constexpr int kUserDataOutOfRange = 1111;   // beyond the top address, or an image that is bad
constexpr int kUserDataCancelled = 119;     // the caller's cancel function asked to stop

// The most compressed configuration bytes a device stores; 0xFFFF in the size report means
// "nothing stored".
constexpr int kMaxStoredConfigBytes = 8192;

}  // namespace corvan
