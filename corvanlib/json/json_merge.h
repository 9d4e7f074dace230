#pragma once

#include <json/json.h>

namespace corvan {

// Merges the members of source into destination, in the order jsoncpp lists them: where both
// hold an object under the same name the two are merged by the same rule; otherwise the
// destination's member becomes a copy of the source's (added when missing). A source that is
// not an object, or a destination that can hold no members (neither an object nor null), is
// left alone. Never throws.
void MergeJsonObjects(Json::Value& destination, const Json::Value& source);

}  // namespace corvan
