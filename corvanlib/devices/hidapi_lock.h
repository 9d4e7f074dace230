#pragma once

#include "corvanlib/platform/sync.h"

namespace corvan {

// Serialises hidapi's enumerate, open and close calls across the process. A device's own lock,
// the attached-device table's lock and the USB polling thread's lock may be held when it is
// taken; nothing is taken while it is held.
CCriticalSection* HidApi_Lock();

}  // namespace corvan
