#include "corvanlib/devices/usb_polling_thread.h"

#include <hidapi/hidapi.h>

#include <cstdio>
#include <cstdlib>

#include "corvanlib/devices/hidapi_lock.h"
#include "corvanlib/devices/photonarch_thread_base.h"
#include "corvanlib/platform/host_clock.h"
#include "corvanlib/platform/thread_utils.h"
#include "corvanlib/platform/time_utils.h"

namespace corvan {
namespace {

CPhotonarchUsbThread* instance = nullptr;

constexpr double kMinPassSpacingSeconds = 0.0005;
constexpr double kChangeSettleSeconds = 0.1;
constexpr double kRegisterWaitSeconds = 0.5;
constexpr uint32_t kRegisterPollMs = 2;

}  // namespace

CPhotonarchUsbThread::CPhotonarchUsbThread() = default;

CPhotonarchUsbThread::~CPhotonarchUsbThread() {
  RequestStop();
  Stop(kInfinite);
}

bool CPhotonarchUsbThread::OnPollingThread() const {
  return pollingThreadId_.load() == std::this_thread::get_id();
}

void CPhotonarchUsbThread::Register(CPhotonarchThreadBase* handler) {
  handler->tried = false;
  handler->retry = false;
  if (OnPollingThread()) {
    // The thread is running: it is this one, and it ends only once its list is empty. The
    // open attempt needs this thread too, so there is nothing to wait for.
    {
      CScopedLock lock(&this->lock);
      poller.Add(handler);
    }
    handler->registered = true;
    return;
  }

  {
    CScopedLock lifecycle(&lifecycle_);
    bool start;
    {
      CScopedLock lock(&this->lock);
      poller.Add(handler);
      start = !running_;
      running_ = true;
    }
    if (start) {
      // A thread that has decided to end is joined before a new one starts.
      Stop(kInfinite);
      Start();
    }
  }
  handler->registered = true;

  const double give_up = HostClock_GetSeconds() + kRegisterWaitSeconds;
  while (!handler->tried && handler->registered && HostClock_GetSeconds() < give_up) {
    Thread_Sleep(kRegisterPollMs);
  }
  // `tried` is set as the attempt starts; the attempt is over once its pass has ended.
  if (handler->tried) WaitForPassEnd();
}

void CPhotonarchUsbThread::Unregister(CPhotonarchThreadBase* handler) {
  // The handle is taken between passes: a pass that is reading the device would take the
  // vanished handle for a read error.
  if (OnPollingThread()) {
    // The thread closes the handle and, with no entry left, ends at its next pass.
    CScopedLock lock(&this->lock);
    poller.Remove(handler);
    if (hid_device* handle = handler->device.DetachHandle()) closeQueue.push_back(handle);
  } else {
    CScopedLock lifecycle(&lifecycle_);
    bool stop;
    {
      CScopedLock lock(&this->lock);
      poller.Remove(handler);
      if (hid_device* handle = handler->device.DetachHandle()) closeQueue.push_back(handle);
      stop = poller.empty();
    }
    if (stop) {
      RequestStop();
      Stop(kInfinite);
      // Without a thread to close them (none was running), the queued handles are closed here.
      CScopedLock lock(&this->lock);
      CloseQueuedHandles();
    }
  }
  handler->registered = false;
}

void CPhotonarchUsbThread::NotifyDeviceChange() {
  // The first notice of a burst sets the time; later ones leave it, so that notices coming
  // faster than the settling time cannot put the reopen off for ever.
  int64_t none = 0;
  changeStamp.compare_exchange_strong(none, Time_GetTicks());
}

void CPhotonarchUsbThread::ResetStats(int32_t interval_seconds) {
  CScopedLock lock(&this->lock);
  poller.ResetStats(interval_seconds);
}

std::string CPhotonarchUsbThread::GetStatusText() {
  CScopedLock lock(&this->lock);
  return poller.StatusText();
}

void CPhotonarchUsbThread::WaitForPassEnd() { CScopedLock lock(&this->lock); }

void CPhotonarchUsbThread::RunAsPass(const std::function<void()>& call) {
  CScopedLock lock(&this->lock);
  call();
}

void CPhotonarchUsbThread::CloseQueuedHandles() {
  if (closeQueue.empty()) return;
  CScopedLock hidapi(HidApi_Lock());
  for (hid_device* handle : closeQueue) hid_close(handle);
  closeQueue.clear();
}

void CPhotonarchUsbThread::Run() {
  pollingThreadId_ = std::this_thread::get_id();
  Thread_SetName("PhotonarchUSB");
  Thread_SetCurrentPriority(kThreadPriorityTimeCritical);
  // A 1 ms timer period is what this platform's sleeps give anyway.
  const int64_t settle_ticks = Time_SecondsToTicks(kChangeSettleSeconds);
  double pass_start = -1.0;
  for (;;) {
    if (pass_start >= 0.0 && HostClock_GetSeconds() - pass_start < kMinPassSpacingSeconds) {
      Thread_Sleep(1);
    }
    pass_start = HostClock_GetSeconds();

    CScopedLock lock(&this->lock);
    const int64_t now = Time_GetTicks();
    CloseQueuedHandles();
    if (IsStopRequested() || poller.empty()) {
      running_ = false;
      pollingThreadId_ = std::thread::id();
      return;
    }
    const int64_t stamp = changeStamp.load();
    if (stamp != 0 && stamp + settle_ticks < now) {
      // Cleared first: a notice from here on starts a burst of its own, so every notice is
      // followed by a retry that begins after it.
      changeStamp.store(0);
      poller.AllowRetries();
    }
    poller.Pass(now);
  }
}

void UsbThread_CreateInstance() {
  if (instance == nullptr) instance = new CPhotonarchUsbThread;
}

CPhotonarchUsbThread& UsbThread_Instance() {
  if (instance == nullptr) {
    // Only a program or test built without the start-up unit gets here.
    std::fputs("UsbThread_Instance: the start-up unit did not run\n", stderr);
    std::abort();
  }
  return *instance;
}

void UsbThread_Register(CPhotonarchThreadBase* handler) { UsbThread_Instance().Register(handler); }

void NotifyUsbDeviceChange() { UsbThread_Instance().NotifyDeviceChange(); }

void UsbThread_ResetStats(int32_t interval_seconds) {
  UsbThread_Instance().ResetStats(interval_seconds);
}

std::string UsbThread_GetStatusText() { return UsbThread_Instance().GetStatusText(); }

void UsbThread_WaitForPassEnd() { UsbThread_Instance().WaitForPassEnd(); }

void UsbThread_RunAsPass(const std::function<void()>& call) {
  UsbThread_Instance().RunAsPass(call);
}

}  // namespace corvan
