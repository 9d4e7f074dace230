#include "corvanlib/devices/usb_device_scanner.h"

#include "corvanlib/devices/usb_polling_thread.h"
#include "corvanlib/platform/thread.h"

namespace corvan {
namespace {

// How long one pass waits for device events; Stop wakes a waiting pass at once.
constexpr uint32_t kPumpPeriodMs = 100;

}  // namespace

// The opened event source and the watcher it reports to.
struct DeviceMessageWindow_t {
  // Null when the source cannot be opened.
  static std::unique_ptr<DeviceMessageWindow_t> Create(CUsbDeviceScanner* owner);
  // One pass: waits for events, then handles every pending one.
  void RunFrame();
  void HandleEvent(DeviceEventKind kind);

  std::unique_ptr<IDeviceEventSource> source;
  CUsbDeviceScanner* owner = nullptr;
};

class CUsbDeviceScannerThread : public CThread {
 public:
  explicit CUsbDeviceScannerThread(CUsbDeviceScanner* owner) : owner(owner) {
    SetName("UsbDeviceScan");
  }
  // The thread calls Run and OnExit on this object: until it has left OnExit, the object must
  // stay whole (the base destructor alone would let those calls meet a half-destroyed object).
  ~CUsbDeviceScannerThread() override {
    if (!started) return;
    CScopedLock lock(&exitLock_);
    while (!exited_) Sync_SleepConditionVariable(&exitedChanged_, &exitLock_, kSyncInfinite);
  }

  void StartThread() { started = Start(0); }

  uint32_t Run() override {
    owner->RunWatcher(running);
    return 0;
  }
  void OnExit() override {
    CScopedLock lock(&exitLock_);
    exited_ = true;
    Sync_WakeConditionVariable(&exitedChanged_);
  }

  CUsbDeviceScanner* owner;
  std::atomic<bool> running{true};
  bool started = false;  // Start succeeded, so Run and OnExit will be called

 private:
  CCriticalSection exitLock_;
  CConditionVariable exitedChanged_;
  bool exited_ = false;
};

std::unique_ptr<DeviceMessageWindow_t> DeviceMessageWindow_t::Create(CUsbDeviceScanner* owner) {
  std::unique_ptr<IDeviceEventSource> source = owner->factory ? owner->factory() : nullptr;
  if (source == nullptr) return nullptr;
  auto window = std::make_unique<DeviceMessageWindow_t>();
  window->source = std::move(source);
  window->owner = owner;
  return window;
}

void DeviceMessageWindow_t::RunFrame() {
  source->WaitForEvents(kPumpPeriodMs);
  DeviceEventKind kind;
  while (source->TakeEvent(&kind)) HandleEvent(kind);
}

void DeviceMessageWindow_t::HandleEvent(DeviceEventKind kind) {
  if (kind != DeviceEventKind::kArrival) return;
  NotifyUsbDeviceChange();
  if (IUsbDeviceCallback* listener = owner->listener.load()) listener->OnUsbDeviceArrival();
}

CUsbDeviceScanner::CUsbDeviceScanner(DeviceEventSourceFactory factory)
    : factory(std::move(factory)) {}

CUsbDeviceScanner::~CUsbDeviceScanner() { Stop(); }

void CUsbDeviceScanner::Start() {
  if (started) return;
  started = true;
  thread = std::make_unique<CUsbDeviceScannerThread>(this);
  // A thread that cannot start leaves the console without arrival notices, nothing more.
  thread->StartThread();
}

void CUsbDeviceScanner::Stop() {
  if (thread == nullptr) return;
  thread->running.store(false);
  {
    CScopedLock lock(&windowLock);
    if (window != nullptr) window->source->Wake();
    Sync_WakeConditionVariable(&idleWake);
  }
  thread.reset();  // waits for the thread to end
  window.reset();
}

void CUsbDeviceScanner::RunWatcher(const std::atomic<bool>& running) {
  while (running.load()) {
    if (window == nullptr && !windowCreationTried) {
      std::unique_ptr<DeviceMessageWindow_t> created = DeviceMessageWindow_t::Create(this);
      windowCreationTried = true;
      CScopedLock lock(&windowLock);
      window = std::move(created);
      // A Stop that came first found no source to wake: `running` is seen false below.
      continue;
    }
    if (window != nullptr) {
      window->RunFrame();
    } else {
      CScopedLock lock(&windowLock);
      while (running.load()) Sync_SleepConditionVariable(&idleWake, &windowLock, kSyncInfinite);
    }
  }
}

}  // namespace corvan
