#pragma once

namespace corvan {

// Codes that the report threads pass to their listeners' OnError(code, data, time). Listeners
// compare and log these numbers, so a value never changes meaning. Data and time are 0 unless
// said.
constexpr int kErrorDeviceClosed = 1;        // a report thread closed its device after a read error
constexpr int kErrorFirmwareTooOld = 2;      // the firmware build stamp is below the minimum
constexpr int kErrorPulseWithoutWidth = 3;   // an optical pulse came without a width
constexpr int kErrorWirelessDisconnect = 7;  // a receiver's wireless device disconnected
constexpr int kErrorImuSamplesLost = 11;     // all three samples of an IMU report were new
// Repeated wireless disconnects on a receiver with old radio firmware.
constexpr int kErrorRepeatedDisconnects = 12;
constexpr int kErrorChannelConflict = 14;  // data: the channel
// A pulse 23,000 to 25,000 ticks wide, at most once per 1/960 s; time: device seconds.
constexpr int kErrorSuspectPulseWidth = 15;

}  // namespace corvan
