#include "corvanlib/devices/hidapi_lock.h"

namespace corvan {

CCriticalSection* HidApi_Lock() {
  // Made on first use and never destroyed: the polling thread may close handles during exit.
  static CCriticalSection* lock = new CCriticalSection;
  return lock;
}

}  // namespace corvan
