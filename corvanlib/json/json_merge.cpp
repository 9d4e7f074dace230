/*
 * Deep-merges a source JSON object into a destination value in place, recursing only where both
 * sides hold an object.
 */
#include "corvanlib/json/json_merge.h"

namespace corvan {

void MergeJsonObjects(Json::Value& destination, const Json::Value& source) {
  if (!source.isObject()) return;
  // Checked before the loop so that operator[] below never turns an array or scalar destination
  // into an object.
  if (!destination.isObject() && !destination.isNull()) return;
  for (const std::string& name : source.getMemberNames()) {
    const Json::Value& from = source[name];
    Json::Value& to = destination[name];  // a null destination becomes an object here
    if (to.isObject() && from.isObject()) {
      MergeJsonObjects(to, from);
    } else {
      to = from;
    }
  }
}

}  // namespace corvan
