#pragma once

#include <vector>

#include "corvanlib/platform/corvan_thread.h"
#include "corvanlib/records/optical_frame.h"

namespace corvan {

class CPhotonarchObservations;

// Feeds one device's captured frames, in order, to that device's store on a thread of its own.
// The frames and the store belong to the caller, who touches neither until the thread is
// gone; the destructor waits for it.
class CPhotonarchObserverUpdateThread : public CCorvanThread {
 public:
  CPhotonarchObserverUpdateThread(const std::vector<OpticalFrame>* frames,
                                  CPhotonarchObservations* store)
      : frames_(frames), store_(store) {}
  ~CPhotonarchObserverUpdateThread() override;

 protected:
  void Run() override;

 private:
  const std::vector<OpticalFrame>* frames_;
  CPhotonarchObservations* store_;
};

}  // namespace corvan
