/*
 * Checks the model-kind mapping for every uint8_t id from 0 to 255 against a separate if chain
 * that starts each id at kind 1.
 */
#include "corvanlib/records/model_kind.h"

#include <gtest/gtest.h>

namespace corvan {
namespace model_kind_test {

TEST(ModelKindFromModelId, MapsEveryId) {
  for (int id = 0; id < 256; ++id) {
    SCOPED_TRACE(id);
    int32_t kind = 1;  // two rotors, 9 and 12 included
    if (id == 7 || id == 8) kind = 2;
    if (id == 10) kind = 3;
    if (id == 11) kind = 4;
    if (id >= 13 && id <= 15) kind = 5;
    EXPECT_EQ(ModelKindFromModelId(static_cast<uint8_t>(id)), kind);
  }
}

}  // namespace model_kind_test
}  // namespace corvan
