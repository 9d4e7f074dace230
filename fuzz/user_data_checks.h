#pragma once

#include <cstddef>
#include <cstdint>

namespace corvan {
namespace fuzz {

// Runs every user-data image function over the image, every entry of its directory included,
// and stops the run when one hands out something outside the image: a name that does not lie
// wholly in it, an entry index out of range, a data end beyond 32 bits.
void CheckUserDataImage(const uint8_t* image, size_t size);

}  // namespace fuzz
}  // namespace corvan
