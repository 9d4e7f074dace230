#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "corvanlib/devices/usb_poller.h"
#include "corvanlib/platform/corvan_thread.h"
#include "corvanlib/platform/sync.h"

typedef struct hid_device_ hid_device;

namespace corvan {

class CPhotonarchThreadBase;

// The USB polling thread: one time-critical thread that serves every registered report
// thread, passes at least 0.5 ms apart (CUsbPoller). It runs from the first registration to
// the last unregistration; a later registration starts a new one. One process-wide instance,
// made by the start-up unit and never destroyed.
//
// Its lock guards the entries and the close queue and is held for the whole of a pass, so
// every report-thread callback runs under it. Register, Unregister, ResetStats and
// GetStatusText wait for a pass to end. Starting and stopping the thread are serialised with
// registration, so a report thread registered while the last one leaves is never left
// unpolled.
class CPhotonarchUsbThread : public CCorvanThread {
 public:
  CPhotonarchUsbThread();
  ~CPhotonarchUsbThread() override;

  // Adds the report thread, starting the polling thread when needed, and waits (up to 0.5 s)
  // for the first open attempt to start, then for it to end.
  void Register(CPhotonarchThreadBase* handler);
  // Removes it and queues its device's handle to be closed by the polling thread. Removing the
  // last stops the thread; from another thread this waits for the thread to end.
  void Unregister(CPhotonarchThreadBase* handler);
  // 0.1 s after the first notice not yet served, every closed device that tried to open may
  // try once more. Notices within that time are served by the same retry.
  void NotifyDeviceChange();
  void ResetStats(int32_t interval_seconds);
  std::string GetStatusText();
  // Returns once no pass is under way (at once on the polling thread itself): a listener taken
  // out of a report thread before the call is not called after it.
  void WaitForPassEnd();
  // Runs `call` under the pass lock, as a pass runs its listener calls: a listener call made
  // off the polling thread then ends before a WaitForPassEnd that follows it returns.
  void RunAsPass(const std::function<void()>& call);

 protected:
  void Run() override;

 private:
  bool OnPollingThread() const;
  void CloseQueuedHandles();

  CCriticalSection lock;
  std::atomic<int64_t> changeStamp{0};  // Time_GetTicks of the first notice pending; 0: none
  CUsbPoller poller;
  std::vector<hid_device*> closeQueue;
  // Taken before `lock` by registrations from other threads, while they start or stop the
  // thread. Never taken on the polling thread.
  CCriticalSection lifecycle_;
  bool running_ = false;  // under `lock`: a thread has been started and has not decided to end
  std::atomic<std::thread::id> pollingThreadId_{};
};

// Creates the process-wide instance; the start-up unit calls it once.
void UsbThread_CreateInstance();
CPhotonarchUsbThread& UsbThread_Instance();

void UsbThread_Register(CPhotonarchThreadBase* handler);
void NotifyUsbDeviceChange();
void UsbThread_ResetStats(int32_t interval_seconds);
std::string UsbThread_GetStatusText();
void UsbThread_WaitForPassEnd();
void UsbThread_RunAsPass(const std::function<void()>& call);

}  // namespace corvan
