/*
 * Run adds each frame to the store in vector order, and the destructor stops the thread, waiting
 * without limit.
 */
#include "pxcalib/driver/observer_update_thread.h"

#include "pxcalib/solvers/photonarch_observations.h"

namespace corvan {

CPhotonarchObserverUpdateThread::~CPhotonarchObserverUpdateThread() { Stop(kInfinite); }

void CPhotonarchObserverUpdateThread::Run() {
  for (const OpticalFrame& frame : *frames_) store_->AddFrame(frame);
}

}  // namespace corvan
