// Part of the preloaded simulator only: scene files may describe a room.
#include "testing/scene/scene_file.h"

namespace {

const bool room_section_registered = [] {
  corvan::scene::RegisterRoomSection();
  return true;
}();

}  // namespace
