/*
 * Keeps one process-wide table of SharedDeviceEntry objects keyed by serial. Alongside it sit
 * links from serials reached through a receiver to that receiver's entry, attached-device ids and
 * a generation counter. No function here erases an entry. Each entry's report threads are created
 * on the first Acquire and deleted on the last Release under the lifetime lock, while the maps are
 * guarded by the registry lock. Lookups hold the registry lock only briefly and check readiness
 * outside it, because a receiver's readiness check sends to the device. Registry() aborts when
 * used before DeviceRegistry_CreateInstance.
 */
#include "corvanlib/devices/device_registry.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>

#include "corvanlib/devices/attached_hid_table.h"
#include "corvanlib/devices/imu_thread.h"
#include "corvanlib/devices/optical_thread.h"
#include "corvanlib/devices/usb_polling_thread.h"
#include "corvanlib/devices/vr_controller_usb_thread.h"
#include "corvanlib/platform/message_sink.h"

namespace corvan {
namespace {

constexpr int32_t kImuInterface = 1;
constexpr int32_t kOpticalInterface = 2;

struct DeviceRegistry {
  // Outermost of the library's locks: every entry's thread pointers and reference count.
  CCriticalSection lifetimeLock;
  // Inside the polling-thread lock; the attached-device table's lock nests inside it.
  CCriticalSection lock;
  // No function in this file erases from this map, so the raw entry pointers handed out and stored
  // in receiverLinks stay valid for the process.
  std::map<std::string, std::unique_ptr<SharedDeviceEntry>> entries;
  // Serial of a device reached through a receiver -> the receiver's entry; none while that
  // receiver is closed.
  std::map<std::string, SharedDeviceEntry*> receiverLinks;
  // Read during Acquire to give the controller thread its id.
  std::map<std::string, int32_t> attachedDeviceIds;
  // Atomic so DeviceRegistry_GetGeneration can read it without the lock; the writers here also
  // hold the registry lock.
  std::atomic<int32_t> generation{0};
};

// Null until DeviceRegistry_CreateInstance; Registry() aborts on null instead of building it.
DeviceRegistry* registry_instance = nullptr;

DeviceRegistry& Registry() {
  if (registry_instance == nullptr) {
    std::fputs("corvan: the device registry is used before start-up created it\n", stderr);
    std::abort();
  }
  return *registry_instance;
}

// Under the registry lock.
SharedDeviceEntry* GetOrCreateLocked(DeviceRegistry& registry, const std::string& serial) {
  // operator[] inserts an empty slot for a new serial, which is filled at once, so any lookup of
  // an unknown serial leaves an entry behind.
  std::unique_ptr<SharedDeviceEntry>& slot = registry.entries[serial];
  if (!slot) slot = std::make_unique<SharedDeviceEntry>(serial);
  return slot.get();
}

using ImuTextGetter = bool (CPhotonarchIMUThread::*)(std::string*) const;

// The lifetime lock is held across the getter so a Release on another thread cannot delete the IMU
// thread mid-call; imuThread is checked again because IsReady let go of the lock before returning.
bool ReadImuText(SharedDeviceEntry* entry, ImuTextGetter get, std::string* text) {
  if (entry->IsReady()) {
    CScopedLock lock(&Registry().lifetimeLock);
    if (entry->imuThread != nullptr) return (entry->imuThread->*get)(text);
  }
  // Cleared only when not ready or without an IMU thread; a getter that fails handles text itself.
  if (text != nullptr) text->clear();
  return false;
}

}  // namespace

void DeviceRegistry_CreateInstance() {
  // Never destroyed: report threads may still run while static objects go.
  if (registry_instance == nullptr) registry_instance = new DeviceRegistry();
}

SharedDeviceEntry::SharedDeviceEntry(const std::string& serial) : serial(serial) {}

bool SharedDeviceEntry::Acquire() {
  CScopedLock lock(&Registry().lifetimeLock);
  // Post-increment: first is true only when the count was 0 before this call.
  const bool first = referenceCount++ == 0;
  // Only a first holder creates threads, and the null checks keep existing threads from being
  // replaced.
  if (!first || imuThread != nullptr || opticalThread != nullptr) return true;
  imuThread = new CPhotonarchIMUThread(&clock, serial.c_str(), kImuInterface, 0, 0);
  // A receiver gets only the IMU thread; other devices also get the optical thread and a
  // controller thread given the stored attached-device id.
  if (!imuThread->IsReceiver()) {
    opticalThread = new CPhotonarchOpticalThread(&clock, serial.c_str(), kOpticalInterface, 0, 0);
    const auto attached_device_id =
        static_cast<uint32_t>(DeviceRegistry_GetAttachedDeviceId(serial));
    // May be null, which the registration below checks for.
    controllerThread = CreateVrControllerThread(&clock, serial, attached_device_id);
  }
  UsbThread_Register(imuThread);
  if (opticalThread != nullptr) UsbThread_Register(opticalThread);
  if (controllerThread != nullptr) UsbThread_Register(controllerThread);
  return true;
}

bool SharedDeviceEntry::Release() {
  CScopedLock lock(&Registry().lifetimeLock);
  // Post-decrement: only the holder that takes the count from 1 to 0 goes on to tear down.
  if (referenceCount-- != 1) return true;
  // Unregistering waits for the polling thread to let go of the report thread.
  if (imuThread != nullptr) {
    // Unregistered before delete so that the polling thread no longer holds the thread when it is
    // freed; a thread that never registered is deleted directly.
    if (imuThread->registered) imuThread->Unregister();
    delete imuThread;
    imuThread = nullptr;
  }
  if (opticalThread != nullptr) {
    if (opticalThread->registered) opticalThread->Unregister();
    delete opticalThread;
    opticalThread = nullptr;
  }
  if (controllerThread != nullptr) {
    if (controllerThread->registered) controllerThread->Unregister();
    delete controllerThread;
    controllerThread = nullptr;
  }
  return true;
}

bool SharedDeviceEntry::IsOpen() {
  CScopedLock lock(&Registry().lifetimeLock);
  if (imuThread == nullptr || !imuThread->registered) return false;
  // A receiver has no optical thread, so its registered IMU thread is enough.
  if (imuThread->IsReceiver()) return true;
  if (controllerThread != nullptr && !controllerThread->registered) return false;
  return opticalThread != nullptr && opticalThread->registered;
}

bool SharedDeviceEntry::IsReady() {
  CPhotonarchIMUThread* receiver_thread;
  {
    CScopedLock lock(&Registry().lifetimeLock);
    // IsOpen locks lifetimeLock again on this same thread while it is held here.
    if (!IsOpen() || !imuThread->device.IsOpen()) return false;
    // For a non-receiver IsOpen has already shown opticalThread to be non-null.
    if (!imuThread->IsReceiver()) return opticalThread->device.IsOpen();
    // The receiver's link check is a USB send that the receiver may take its time over: it is
    // made with no lock held, the report threads kept by a reference of this call's own.
    ++referenceCount;
    receiver_thread = imuThread;
  }
  const bool alive = receiver_thread->IsReceiverLinkAlive();
  Release();
  return alive;
}

bool SharedDeviceEntry::GetVersionString(std::string* text) {
  return ReadImuText(this, &CPhotonarchIMUThread::GetVersionString, text);
}

bool SharedDeviceEntry::GetHardwareString(std::string* text) {
  return ReadImuText(this, &CPhotonarchIMUThread::GetHardwareString, text);
}

SharedDeviceEntry* DeviceRegistry_FindEntry(const std::string& serial, bool allowUnattached) {
  if (serial.empty()) return nullptr;
  DeviceRegistry& registry = Registry();
  SharedDeviceEntry* direct = nullptr;
  {
    CScopedLock lock(&registry.lock);
    const auto entry = registry.entries.find(serial);
    // Only the pointer leaves the lock; the entry stays valid since entries are not erased.
    if (entry != registry.entries.end()) direct = entry->second.get();
  }
  // Outside the registry lock, which the polling thread needs at every open and close.
  if (direct != nullptr && direct->IsReady()) return direct;
  CScopedLock lock(&registry.lock);
  const auto link = registry.receiverLinks.find(serial);
  if (link != registry.receiverLinks.end()) {
    if (link->second != nullptr) return link->second;
    // A cleared link with no entry of its own gives none; with one, the lookup goes on to that
    // entry below.
    if (registry.entries.count(serial) == 0) return nullptr;
  }
  // Created before the attached check, so a serial rejected below still keeps an entry.
  SharedDeviceEntry* found = GetOrCreateLocked(registry, serial);
  if (!allowUnattached) {
    uint32_t vendor_id = 0;
    uint32_t product_id = 0;
    // Only presence in the attached-device table matters; the ids found are discarded.
    if (!AttachedHid_FindBySerial(&vendor_id, &product_id, serial.c_str())) return nullptr;
  }
  return found;
}

SharedDeviceEntry* DeviceRegistry_GetOrCreateEntry(const std::string& serial) {
  if (serial.empty()) return nullptr;
  DeviceRegistry& registry = Registry();
  CScopedLock lock(&registry.lock);
  return GetOrCreateLocked(registry, serial);
}

void DeviceRegistry_RegisterReceiverLink(const std::string& link_serial, bool createEntry,
                                         SharedDeviceEntry* receiver) {
  DeviceRegistry& registry = Registry();
  CScopedLock lock(&registry.lock);
  const auto link = registry.receiverLinks.find(link_serial);
  // Registering the same receiver again does nothing: no message and no generation bump.
  if (link != registry.receiverLinks.end() && link->second == receiver) return;
  MessagePrintf("%s: Connected to receiver %s\n", link_serial.c_str(),
                receiver != nullptr ? receiver->serial.c_str() : "");
  // Overwrites a link to another receiver or a cleared one.
  registry.receiverLinks[link_serial] = receiver;
  // The linked serial's own entry is separate from the receiver's.
  if (createEntry) GetOrCreateLocked(registry, link_serial);
  registry.generation.fetch_add(1);
}

void DeviceRegistry_UnregisterReceiverLinks(const CPhotonarchIMUThread* thread) {
  DeviceRegistry& registry = Registry();
  CScopedLock lock(&registry.lock);
  for (auto& link : registry.receiverLinks) {
    SharedDeviceEntry* receiver = link.second;
    // An entry's IMU thread runs on the entry's own clock. Comparing clocks needs no look at
    // the entry's thread pointer, which belongs to the lifetime lock.
    if (receiver == nullptr || &receiver->clock != thread->clock) continue;
    MessagePrintf("%s: Disconnected from receiver %s\n", link.first.c_str(),
                  receiver->serial.c_str());
    // Only the value is cleared: the key stays, so FindEntry can tell a serial known through a
    // closed receiver from one never linked.
    link.second = nullptr;
  }
  // Bumped even when no link matched this thread.
  registry.generation.fetch_add(1);
}

void DeviceRegistry_SetAttachedDeviceId(const std::string& serial, int32_t id) {
  DeviceRegistry& registry = Registry();
  CScopedLock lock(&registry.lock);
  // Later sets replace earlier ones: setting 4 then 5 reads back 5.
  registry.attachedDeviceIds[serial] = id;
}

int32_t DeviceRegistry_GetAttachedDeviceId(const std::string& serial) {
  DeviceRegistry& registry = Registry();
  CScopedLock lock(&registry.lock);
  const auto id = registry.attachedDeviceIds.find(serial);
  return id == registry.attachedDeviceIds.end() ? 0 : id->second;
}

int32_t DeviceRegistry_GetGeneration() { return Registry().generation.load(); }

void DeviceRegistry_IncrementGeneration() {
  DeviceRegistry& registry = Registry();
  CScopedLock lock(&registry.lock);
  // Taken under the registry lock like the other writers, though the increment is atomic by
  // itself.
  registry.generation.fetch_add(1);
}

}  // namespace corvan
