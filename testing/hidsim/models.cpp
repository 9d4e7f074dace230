#include "testing/hidsim/models.h"

#include "testing/hidsim/plain_device.h"
#include "testing/hidsim/scene.h"
#include "testing/hidsim/tracked_device.h"

namespace hidsim {

void RegisterBuiltinModels() {
  RegisterModel("plain", MakePlainDevice);
  RegisterModel("tracked_device", MakeTrackedDevice);
}

}  // namespace hidsim
