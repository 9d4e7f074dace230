#include "testing/hidsim/sim_device.h"

namespace hidsim {

bool SimDevice::GetFeature(int, uint8_t, Bytes*) { return false; }

bool SimDevice::SetFeature(int, const Bytes&) { return false; }

// An interrupt OUT endpoint takes whatever reaches it.
bool SimDevice::Write(int, const Bytes&) { return true; }

double SimDevice::PollInput(int, double, std::vector<Bytes>*) { return kNever; }

void SimDevice::OnOpen(int) {}

void SimDevice::OnClose(int) {}

}  // namespace hidsim
