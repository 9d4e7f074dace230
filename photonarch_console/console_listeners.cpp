// The console's listener operations. The live output (dumps, recording, the per-sensor and
// channel tables, controller input) is built on these; until then the console takes the
// device's reports and shows nothing of them.
#include "photonarch_console/photonarch_console.h"

namespace corvan {

void CPhotonarchConsole::OnImuSample(double, double, double, double, double, double, double,
                                     unsigned) {}
void CPhotonarchConsole::OnError(int, int, double) {}
void CPhotonarchConsole::OnOpticalSample(int, double, double) {}
void CPhotonarchConsole::OnSampleData(int, int, double, uint32_t, uint32_t) {}
void CPhotonarchConsole::OnDemodPulses(double, int) {}
void CPhotonarchConsole::OnChannelSync(int, int, int, double) {}
void CPhotonarchConsole::OnChannelHit(int, int, double) {}

void CPhotonarchConsole::OnButtons(uint64_t, uint64_t, uint64_t) {}
void CPhotonarchConsole::OnAxis(int, const float*, int) {}
void CPhotonarchConsole::OnRawInput(const uint8_t*, int) {}
void CPhotonarchConsole::OnBattery(float level, bool charging) {
  CScopedLock counters(&countersLock);
  inputs.batteryLevel = level;
  inputs.batteryValid = true;
  inputs.batteryCharging = charging;
}
void CPhotonarchConsole::OnIpd(float) {}
void CPhotonarchConsole::OnProximity(float, bool) {}
void CPhotonarchConsole::OnVsyncToPhotons(float) {}
void CPhotonarchConsole::OnDisconnected(int) {}

void CPhotonarchConsole::OnAuxEvent(int, double) {}

// The watcher has already told the USB polling thread to retry its closed devices.
void CPhotonarchConsole::OnUsbDeviceArrival() {}

}  // namespace corvan
