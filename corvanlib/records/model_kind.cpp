/*
 * Maps BDX model ids to sweep-angle model kinds with one switch; unlisted ids give 1.
 */
#include "corvanlib/records/model_kind.h"

namespace corvan {

int32_t ModelKindFromModelId(uint8_t model_id) {
  switch (model_id) {
    case 7:
    case 8: return 2;
    case 10: return 3;
    case 11: return 4;
    case 13:
    case 14:
    case 15: return 5;
    default: return 1;
  }
}

}  // namespace corvan
