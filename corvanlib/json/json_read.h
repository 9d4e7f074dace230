#pragma once

#include <cstdint>
#include <exception>
#include <string>

#include <json/json.h>

namespace corvan {

// Reading JSON that came from outside: parsing, member and element lookups, and typed reads
// with a default.
//
// A typed read never fails: it takes the member if it is present (null included), or else the
// default, and converts it by this table.
//
//   found      | integer wanted            | float/double wanted | bool wanted | text wanted
//   missing    | default                   | default             | default     | default
//   null       | 0                         | 0                   | false       | ""
//   integer    | itself if it fits, else   | itself              | not 0       | decimal text
//              | the default               |                     |             |
//   real       | truncated toward zero if  | itself              | not 0       | 17 significant
//              | the real lies within the  |                     |             | digits
//              | type's range, else the    |                     |             |
//              | default                   |                     |             |
//   true/false | 1 or 0                    | 1 or 0              | itself      | "true"/"false"
//   string     | default                   | default             | default     | itself
//   array/obj  | default                   | default             | default     | default
//
// Unsigned means 0 to 4294967295, signed -2147483648 to 2147483647. A float is read as a double
// and narrowed (beyond the float range it becomes an infinity, as the hardware rounds). A
// 16-bit read keeps the low 16 bits of the unsigned read.
//
// What a read cannot turn into a default is the shape of the document: looking a key up in a
// value that is neither an object nor null, or an element in a value that is neither an array
// nor null. The lookups below raise JsonShapeError then, and the whole read of that document
// fails. Run every reader of outside data inside GuardJsonRead (or catch std::exception at
// the same boundary) so that nothing escapes it.

// The error of a lookup in a value of the wrong kind. It is one of jsoncpp's own errors, so a
// handler for Json::Exception sees it too.
class JsonShapeError : public Json::LogicError {
 public:
  explicit JsonShapeError(const std::string& message) : Json::LogicError(message) {}
};

// Parses text with jsoncpp's Reader with all features: comments allowed and kept, any value as
// the root. On success *root is the document. On a syntax error (or a document nested too
// deeply, or too large for the memory left) returns false with the reader's formatted messages
// in *errors; *root is unchanged.
bool ParseJsonText(const std::string& text, Json::Value* root, std::string* errors);

// Lookups. "Missing" is an absent key, an index past the end or below 0, or any lookup in null.
// They raise JsonShapeError when the parent has the wrong kind (see above).
const Json::Value* FindJsonMember(const Json::Value& object, const char* key);  // null if missing
const Json::Value* FindJsonElement(const Json::Value& array, int index);        // null if missing
// True when the key is present, whatever its value (null included).
bool HasJsonMember(const Json::Value& object, const char* key);
// The member or element, or a null value when missing ("a JSON value with default null").
const Json::Value& JsonMember(const Json::Value& object, const char* key);
const Json::Value& JsonElement(const Json::Value& array, int index);

// Conversions of a value that is present, by the table above.
uint32_t JsonAsUInt(const Json::Value& value, uint32_t default_value);
uint16_t JsonAsUInt16(const Json::Value& value, uint16_t default_value);
int32_t JsonAsInt(const Json::Value& value, int32_t default_value);
double JsonAsDouble(const Json::Value& value, double default_value);
float JsonAsFloat(const Json::Value& value, float default_value);
bool JsonAsBool(const Json::Value& value, bool default_value);
std::string JsonAsString(const Json::Value& value, const std::string& default_value);

// Typed reads of a member (by key) or an element (by index) with a default. These are the
// lookups above followed by the conversions; only the lookup can raise JsonShapeError.
//   uint32_t vid = ReadJsonUInt(root, "device_vid", 0);
//   float x = ReadJsonFloat(JsonMember(root, "position"), 0, 0.0f);
uint32_t ReadJsonUInt(const Json::Value& object, const char* key, uint32_t default_value);
uint16_t ReadJsonUInt16(const Json::Value& object, const char* key, uint16_t default_value);
int32_t ReadJsonInt(const Json::Value& object, const char* key, int32_t default_value);
double ReadJsonDouble(const Json::Value& object, const char* key, double default_value);
float ReadJsonFloat(const Json::Value& object, const char* key, float default_value);
bool ReadJsonBool(const Json::Value& object, const char* key, bool default_value);
std::string ReadJsonString(const Json::Value& object, const char* key,
                           const std::string& default_value);

uint32_t ReadJsonUInt(const Json::Value& array, int index, uint32_t default_value);
uint16_t ReadJsonUInt16(const Json::Value& array, int index, uint16_t default_value);
int32_t ReadJsonInt(const Json::Value& array, int index, int32_t default_value);
double ReadJsonDouble(const Json::Value& array, int index, double default_value);
float ReadJsonFloat(const Json::Value& array, int index, float default_value);
bool ReadJsonBool(const Json::Value& array, int index, bool default_value);
std::string ReadJsonString(const Json::Value& array, int index, const std::string& default_value);

// Calls visit(element, index) for each element of a list, walking it as jsoncpp's readers do:
// null and scalars have no elements, and an object with members raises JsonShapeError at its
// first element.
template <typename Visit>
void ForEachJsonElement(const Json::Value& list, Visit visit) {
  for (Json::ArrayIndex i = 0; i < list.size(); ++i) {
    visit(JsonElement(list, static_cast<int>(i)), i);
  }
}

// Runs read() and reports whether it ended normally. An error raised inside it (a shape error,
// another jsoncpp error, a conversion error of the caller's own) is caught; its text goes to
// *what when given. What read() changed before the error stays changed.
template <typename Read>
bool GuardJsonRead(Read&& read, std::string* what = nullptr) {
  try {
    read();
    return true;
  } catch (const std::exception& error) {
    if (what != nullptr) *what = error.what();
    return false;
  }
}

}  // namespace corvan
