/*
 * Fills the model registry, pairing each scene model name with its factory. A scene's "model"
 * field picks from these names, and each new device model adds one call here.
 */
#include "testing/hidsim/models.h"

#include "testing/hidsim/fixture_device.h"
#include "testing/hidsim/headset_board.h"
#include "testing/hidsim/plain_device.h"
#include "testing/hidsim/receiver_device.h"
#include "testing/hidsim/scene.h"
#include "testing/hidsim/tracked_device.h"
#include "testing/hidsim/wired_controller.h"

namespace hidsim {

void RegisterBuiltinModels() {
  RegisterModel("fixture", MakeFixtureDevice);
  RegisterModel("headset_board", MakeHeadsetBoard);
  RegisterModel("plain", MakePlainDevice);
  RegisterModel("receiver", MakeReceiverDevice);
  RegisterModel("tracked_device", MakeTrackedDevice);
  RegisterModel("wired_controller", MakeWiredController);
}

}  // namespace hidsim
