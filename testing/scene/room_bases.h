#pragma once

// The scene's base stations as the synthetic room generates them: sync schedule, BDX bits and
// the calibration a decoder recovers from those bits.

#include <cstdint>
#include <string>
#include <vector>

#include "testing/room/bdx_payload_builder.h"
#include "testing/room/room_scene.h"
#include "testing/room/sweep_model.h"
#include "testing/scene/scene_setup.h"

namespace corvan {
namespace scene {

struct RoomBaseOfScene {
  // Its first_sync_ticks counts from a device counter of 0; add the device's start.
  room::RoomBaseStation station;
  room::RoomBaseCalibration calibration;  // the values carried by its BDX frame
  room::RoomPose pose;                    // in the room
};

// The fields of the BDX frame the base sends: its identity and calibration.
room::BdxPayloadFields PayloadOf(const SceneBase& base);

// Empty when the setup can run; otherwise what is wrong with it, one problem a line.
std::string CheckSetup(const SceneSetup& setup);

// The bases of a setup that CheckSetup accepts, in the setup's order. Two flashing bases of
// one kind take turns to sweep, a period each: two two-rotor bases as master and slave (the
// slave a slave offset after the master unless the setup placed it elsewhere), or two single
// rotors. Flashes must not coincide: the setup's sync offsets keep them apart.
std::vector<RoomBaseOfScene> PrepareRoomBases(const SceneSetup& setup);

}  // namespace scene
}  // namespace corvan
