#pragma once

#include <memory>

#include "corvanlib/devices/device_event_source.h"

namespace corvan {

// The device event source of the program: a udev monitor on the "hidraw" subsystem, waited on
// together with a wake-up descriptor, so that Wake ends a wait at once. An "add" of a hidraw
// node is an arrival; every other action is kOther. Null, with the failing step logged, when
// udev or the descriptor cannot be set up.
std::unique_ptr<IDeviceEventSource> CreateHidrawMonitor();

}  // namespace corvan
