/*
 * Builds the shared base of the report threads: the constructor aims the HID device at its ids,
 * serial or path and interface without opening anything, and every optional hook does nothing by
 * default. Unregister passes the object to the polling thread singleton.
 */
#include "corvanlib/devices/photonarch_thread_base.h"

#include "corvanlib/devices/attached_hid_table.h"
#include "corvanlib/devices/usb_polling_thread.h"

namespace corvan {
namespace {

constexpr uint32_t kDefaultProductId = 0x2000;

}  // namespace

CPhotonarchThreadBase::CPhotonarchThreadBase(DeviceClock* clock, const char* serial_or_path,
                                             int32_t interface_number, uint32_t vendor_id,
                                             uint32_t product_id)
    : clock(clock) {
  // Zero selects a default: vendor 0 becomes kPhotonarchVendorId and product 0 becomes 0x2000.
  device.SetTarget(vendor_id == 0 ? kPhotonarchVendorId : vendor_id,
                   product_id == 0 ? kDefaultProductId : product_id, serial_or_path,
                   interface_number);
}

CPhotonarchThreadBase::~CPhotonarchThreadBase() = default;

void CPhotonarchThreadBase::OnOpen() {}

void CPhotonarchThreadBase::OnClose() {}

void CPhotonarchThreadBase::Keepalive() {}

void CPhotonarchThreadBase::OnStats(uint32_t, double) {}

double CPhotonarchThreadBase::KeepalivePeriod() { return 0.0; }

void CPhotonarchThreadBase::Unregister() { UsbThread_Instance().Unregister(this); }

}  // namespace corvan
