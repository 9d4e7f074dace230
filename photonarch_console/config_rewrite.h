#pragma once

#include <string>

#include <json/json.h>

#include "corvanlib/config/device_config.h"

namespace corvan {

// Writes back a configuration that a command read and changed, keeping everything it did not
// change. `read` is the record parsed from `original` (a parsed document), `changed` the same
// record after the command set its members. The result is what `changed`'s
// SerializeWithNewRevision would give, except that it starts from `original`: only the members
// whose JSON differs between the two records, and "revision" (the record's plus 1), are set;
// every other member, the ones DeviceConfig does not know included, stays as it was, nested
// ones too. Styled layout.
std::string SerializeChangedConfig(const Json::Value& original, const DeviceConfig& read,
                                   const DeviceConfig& changed);

// The step behind it: in `document`, sets every member and element where `before` and `after`
// differ to its value in `after` (a member that `after` lacks is removed), walking objects by
// name and arrays by index. Where `document` does not have the shape of `after` there, it
// becomes `after` from that point down. Members equal in both are not looked at.
void ApplyJsonChanges(Json::Value* document, const Json::Value& before, const Json::Value& after);

}  // namespace corvan
