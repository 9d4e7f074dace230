#pragma once

#include <cstdint>

namespace corvan {

// Sweep-angle model kind of a base station, from its BDX model id: 1 is the two-rotor base,
// 2 to 5 the single-rotor variants. Every id maps to a kind.
int32_t ModelKindFromModelId(uint8_t model_id);

}  // namespace corvan
