#include "photonarch_console/photonarch_console.h"

#include "corvanlib/platform/thread_utils.h"

namespace corvan {
namespace {

// The longest a pass waits for the source; also the pass period without one.
constexpr uint32_t kWorkerWaitMs = 100;

}  // namespace

void CPhotonarchConsole::Run() {
  Thread_SetName(kConsoleWorkerThreadName);
  while (!IsStopRequested()) RunWorkerPass();
}

// Waits for the source's data, or the period without a source. The drain of the source
// (status, text lines, IMU replay, frames, base stations, poses) comes with the live output.
void CPhotonarchConsole::RunWorkerPass() {
  if (source != nullptr) {
    source->WaitForData(static_cast<int>(kWorkerWaitMs));
  } else {
    SleepMilliseconds(kWorkerWaitMs);
  }
}

}  // namespace corvan
