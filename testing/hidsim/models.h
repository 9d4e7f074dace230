#pragma once

namespace hidsim {

// Registers every model a scene file can name (scene.h). A new device model adds its line in
// models.cpp.
void RegisterBuiltinModels();

}  // namespace hidsim
