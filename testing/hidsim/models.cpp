#include "testing/hidsim/models.h"

#include "testing/hidsim/plain_device.h"
#include "testing/hidsim/scene.h"

namespace hidsim {

void RegisterBuiltinModels() { RegisterModel("plain", MakePlainDevice); }

}  // namespace hidsim
