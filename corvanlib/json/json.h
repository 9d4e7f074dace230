#pragma once

// The JSON layer: jsoncpp's Json::Value and Json::Reader, with our own number forms, typed
// reads and writers. Every JSON read and write of the code base goes through these.
//   json_number.h  JsonNumber(float|double|int...), IsJsonFloat, FormatJsonNumber,
//                  NarrowToFloat
//   json_read.h    ParseJsonText, JsonMember/JsonElement, HasJsonMember, ReadJson*(parent,
//                  key|index, default), JsonAs*(value, default), ForEachJsonElement,
//                  JsonShapeError, GuardJsonRead
//   json_write.h   WriteJsonStyled (JsonStyledLayout), WriteJsonCompact
//   json_merge.h   MergeJsonObjects
#include <json/json.h>

#include "corvanlib/json/json_merge.h"
#include "corvanlib/json/json_number.h"
#include "corvanlib/json/json_read.h"
#include "corvanlib/json/json_write.h"
