#pragma once

#include <cstdint>
#include <string>

namespace corvan {

// Wired controllers are found by the id they report in their first button packet. Both
// searches refresh nothing: they walk the attached-device table as it stands, open each
// candidate on a temporary handle (waiting up to 1 s for its first packet) and print one
// message for each candidate that does not answer properly. Not for the polling thread.

// The serial of the attached controller (vendor 0xC0DE, product 0x2010) that reports
// `controller_id`; empty when none does.
std::string FindAttachedController(uint32_t controller_id);

// Asks every attached controller (products 0x2010 and 0x2012) for its id: *count of them
// answered, and *id is the last answer (0 when none).
void FindAttachedControllers(uint32_t* id, int* count);

}  // namespace corvan
