/*
 * Parses text into a jsoncpp tree, looks members and elements up with a check of the parent's
 * kind, and converts found values to typed results with defaults. ParseJsonText first blanks
 * numbers too large for a double, parses, then writes infinities back at the blanked tokens'
 * offsets. The ReadJson* overloads join a lookup and a JsonAs* conversion through one Read
 * template, which picks the lookup from the key or index type.
 */
#include "corvanlib/json/json_read.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <locale>
#include <new>
#include <sstream>
#include <vector>

#include "corvanlib/json/json_number.h"

namespace corvan {
namespace {

constexpr int kTextDigits = 17;

// An integer value (of any width) within [low, high], or the default.
template <typename T>
T IntegerIn(const Json::Value& value, T default_value) {
  // Held as int64_t so that one comparison serves signed and unsigned T; for uint32_t, kLow is 0
  // and kHigh is 4294967295.
  constexpr int64_t kLow = std::numeric_limits<T>::min();
  constexpr int64_t kHigh = std::numeric_limits<T>::max();
  switch (value.type()) {
    case Json::nullValue: return 0;
    case Json::intValue: {
      const int64_t v = value.asLargestInt();
      // For int32_t, -5 is returned as is, while -3000000000 lies below kLow and gives the
      // default.
      return v >= kLow && v <= kHigh ? static_cast<T>(v) : default_value;
    }
    case Json::uintValue: {
      const uint64_t v = value.asLargestUInt();
      // A uintValue is never negative, so only the upper bound is checked; for int32_t, 3000000000
      // exceeds 2147483647 and gives the default.
      return v <= static_cast<uint64_t>(kHigh) ? static_cast<T>(v) : default_value;
    }
    case Json::realValue: {
      const double v = value.asDouble();  // NaN fails both comparisons
      // The whole real must lie in range before truncation: for uint32_t, 7.9 gives 7, but -0.5
      // gives the default even though it would truncate to 0.
      if (v >= static_cast<double>(kLow) && v <= static_cast<double>(kHigh)) {
        return static_cast<T>(std::trunc(v));
      }
      return default_value;
    }
    case Json::booleanValue: return value.asBool() ? 1 : 0;
    default: return default_value;
  }
}

// jsoncpp's Reader refuses a number beyond the double range, such as the 1e+9999 that our
// writers put for an infinity. Such a token is blanked to "0" and spaces (so that error
// columns stay put) before the parse, and its value is set to the infinity afterwards, found by
// the text offset the reader records for every value.
struct OverflowingNumber {
  // Index of the token's first character, which is also the start offset the reader records for
  // the "0" left in its place.
  ptrdiff_t offset;
  bool negative;
};

// A classic-locale stream reads '.' the same whatever the global locale. Only a failed read that
// left ±max counts as overflow, so a token that is merely unreadable is left for the reader to
// report.
bool OverflowsDouble(const std::string& token) {
  std::istringstream stream(token);
  stream.imbue(std::locale::classic());
  double value = 0;
  stream >> value;  // on overflow the stream fails and holds the largest finite value
  return stream.fail() && (value == std::numeric_limits<double>::max() ||
                           value == std::numeric_limits<double>::lowest());
}

size_t SkipDigits(const std::string& text, size_t i) {
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
  return i;
}

// Walks the text as the reader's tokenizer does: strings and comments are skipped, and a
// number is '-' or a digit, digits, an optional fraction and an optional exponent.
std::vector<OverflowingNumber> BlankOverflowingNumbers(std::string* text) {
  std::vector<OverflowingNumber> found;
  std::string& t = *text;
  size_t i = 0;
  while (i < t.size()) {
    const char c = t[i];
    if (c == '"') {
      // A backslash skips the next character so that an escaped quote does not end the string; the
      // ++i after the loop steps past the closing quote.
      for (++i; i < t.size() && t[i] != '"'; ++i) {
        if (t[i] == '\\') ++i;
      }
      ++i;
    } else if (c == '/' && i + 1 < t.size() && t[i + 1] == '*') {
      const size_t end = t.find("*/", i + 2);
      i = end == std::string::npos ? t.size() : end + 2;
    } else if (c == '/' && i + 1 < t.size() && t[i + 1] == '/') {
      const size_t end = t.find_first_of("\r\n", i + 2);
      i = end == std::string::npos ? t.size() : end;
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      size_t end = SkipDigits(t, i + 1);
      if (end < t.size() && t[end] == '.') end = SkipDigits(t, end + 1);
      if (end < t.size() && (t[end] == 'e' || t[end] == 'E')) {
        ++end;
        if (end < t.size() && (t[end] == '+' || t[end] == '-')) ++end;
        end = SkipDigits(t, end);
      }
      // In "[-1e+9999]" the token runs from '-' to the last 9: it is recorded as {1, true} and
      // becomes "0" followed by seven spaces.
      if (OverflowsDouble(t.substr(i, end - i))) {
        found.push_back({static_cast<ptrdiff_t>(i), c == '-'});
        // A replacement of the same length keeps every later offset and error column unchanged,
        // and makes the reader produce an integer at offset i.
        t[i] = '0';
        std::fill(t.begin() + static_cast<ptrdiff_t>(i) + 1,
                  t.begin() + static_cast<ptrdiff_t>(end), ' ');
      }
      i = end;
    } else {
      ++i;
    }
  }
  return found;
}

// Walks every scalar in the tree; an integer whose start offset equals a recorded token's becomes
// that token's signed infinity.
void RestoreInfinities(const std::vector<OverflowingNumber>& numbers, Json::Value* value) {
  if (value->isArray() || value->isObject()) {
    for (Json::Value& child : *value) RestoreInfinities(numbers, &child);
    return;
  }
  if (value->type() != Json::intValue && value->type() != Json::uintValue) return;
  // The numbers were found in text order, so their offsets are sorted.
  const auto number = std::lower_bound(
      numbers.begin(), numbers.end(), value->getOffsetStart(),
      [](const OverflowingNumber& n, ptrdiff_t offset) { return n.offset < offset; });
  // An exact offset match is required, so an ordinary 0 written elsewhere in the text is left as
  // it is.
  if (number == numbers.end() || number->offset != value->getOffsetStart()) return;
  Json::Value infinity(number->negative ? -std::numeric_limits<double>::infinity()
                                        : std::numeric_limits<double>::infinity());
  value->swapPayload(infinity);  // keeps the comments and offsets
}

}  // namespace

// Parses a copy and assigns *root only after both the parse and the restore have succeeded, so a
// failure leaves *root untouched.
bool ParseJsonText(const std::string& text, Json::Value* root, std::string* errors) {
  Json::Reader reader(Json::Features::all());
  Json::Value parsed;
  std::vector<OverflowingNumber> overflowing;
  try {
    // A text that fits in memory once need not fit twice.
    std::string readable = text;
    overflowing = BlankOverflowingNumbers(&readable);
    // The messages refer to readable, but its columns match text because blanking never changes
    // the length.
    if (!reader.parse(readable, parsed, /*collectComments=*/true)) {
      *errors = reader.getFormattedErrorMessages();
      return false;
    }
  } catch (const std::bad_alloc&) {
    *errors = "the text does not fit in the memory left";
    return false;
  } catch (const std::exception& error) {  // the reader's nesting limit raises
    *errors = error.what();
    return false;
  }
  if (!overflowing.empty()) RestoreInfinities(overflowing, &parsed);
  *root = std::move(parsed);
  errors->clear();
  return true;
}

const Json::Value* FindJsonMember(const Json::Value& object, const char* key) {
  // A null parent makes lookups chain: JsonMember(JsonMember(root, "a"), "b") is null when a is
  // missing.
  if (object.isNull()) return nullptr;
  if (!object.isObject()) {
    throw JsonShapeError(std::string("member \"") + key +
                         "\" looked up in a value that is not an object");
  }
  // The const find with a key range returns null for an absent key and never inserts one, unlike
  // operator[].
  return object.find(key, key + std::strlen(key));
}

const Json::Value* FindJsonElement(const Json::Value& array, int index) {
  if (array.isNull()) return nullptr;
  if (!array.isArray()) {
    throw JsonShapeError("element " + std::to_string(index) +
                         " taken from a value that is not an array");
  }
  // index < 0 is tested first, because the cast would turn a negative int into a huge ArrayIndex.
  if (index < 0 || static_cast<Json::ArrayIndex>(index) >= array.size()) return nullptr;
  return &array[static_cast<Json::ArrayIndex>(index)];
}

bool HasJsonMember(const Json::Value& object, const char* key) {
  return FindJsonMember(object, key) != nullptr;
}

const Json::Value& JsonMember(const Json::Value& object, const char* key) {
  const Json::Value* found = FindJsonMember(object, key);
  // When the key is missing, the result refers to jsoncpp's shared null value; a found member
  // refers into object and lives only as long as object does.
  return found != nullptr ? *found : Json::Value::nullSingleton();
}

const Json::Value& JsonElement(const Json::Value& array, int index) {
  const Json::Value* found = FindJsonElement(array, index);
  return found != nullptr ? *found : Json::Value::nullSingleton();
}

uint32_t JsonAsUInt(const Json::Value& value, uint32_t default_value) {
  return IntegerIn<uint32_t>(value, default_value);
}

uint16_t JsonAsUInt16(const Json::Value& value, uint16_t default_value) {
  // The value is read as 32 bits and then cut to its low 16 bits, so 65537 reads as 1.
  return static_cast<uint16_t>(JsonAsUInt(value, default_value));
}

int32_t JsonAsInt(const Json::Value& value, int32_t default_value) {
  return IntegerIn<int32_t>(value, default_value);
}

double JsonAsDouble(const Json::Value& value, double default_value) {
  switch (value.type()) {
    // Unlike the integer reads, this has no range check; a restored infinity passes through
    // unchanged.
    case Json::nullValue: return 0.0;
    case Json::intValue: return static_cast<double>(value.asLargestInt());
    case Json::uintValue: return static_cast<double>(value.asLargestUInt());
    case Json::realValue: return value.asDouble();
    case Json::booleanValue: return value.asBool() ? 1.0 : 0.0;
    default: return default_value;
  }
}

// Every kind except string, array and object goes through JsonAsDouble, whose default is then
// never used, and is narrowed, so 1e39 reads as +inf.
float JsonAsFloat(const Json::Value& value, float default_value) {
  switch (value.type()) {
    case Json::stringValue:
    case Json::arrayValue:
    case Json::objectValue: return default_value;
    default: return NarrowToFloat(JsonAsDouble(value, 0.0));
  }
}

bool JsonAsBool(const Json::Value& value, bool default_value) {
  switch (value.type()) {
    case Json::nullValue: return false;
    case Json::intValue: return value.asLargestInt() != 0;
    case Json::uintValue: return value.asLargestUInt() != 0;
    case Json::realValue: return value.asDouble() != 0.0;
    case Json::booleanValue: return value.asBool();
    default: return default_value;
  }
}

std::string JsonAsString(const Json::Value& value, const std::string& default_value) {
  switch (value.type()) {
    case Json::nullValue: return std::string();
    case Json::intValue:
    case Json::uintValue: return FormatJsonNumber(value);
    // Reals use 17 digits even when they carry the float mark: 2.5 gives "2.5", and 0.1 gives
    // "0.10000000000000001".
    case Json::realValue: return FormatJsonReal(value.asDouble(), kTextDigits);
    case Json::booleanValue: return value.asBool() ? "true" : "false";
    case Json::stringValue: {
      // getString gives the byte range, so a string holding a NUL byte is copied whole instead of
      // being cut at the NUL.
      const char* begin = nullptr;
      const char* end = nullptr;
      return value.getString(&begin, &end) ? std::string(begin, end) : std::string();
    }
    default: return default_value;
  }
}

namespace {

const Json::Value* Find(const Json::Value& parent, const char* key) {
  return FindJsonMember(parent, key);
}
const Json::Value* Find(const Json::Value& parent, int index) {
  return FindJsonElement(parent, index);
}

template <typename Locator, typename T, typename Convert>
T Read(const Json::Value& parent, Locator at, const T& default_value, Convert convert) {
  const Json::Value* found = Find(parent, at);
  return found != nullptr ? convert(*found, default_value) : default_value;
}

}  // namespace

uint32_t ReadJsonUInt(const Json::Value& object, const char* key, uint32_t default_value) {
  return Read(object, key, default_value, JsonAsUInt);
}
uint16_t ReadJsonUInt16(const Json::Value& object, const char* key, uint16_t default_value) {
  return Read(object, key, default_value, JsonAsUInt16);
}
int32_t ReadJsonInt(const Json::Value& object, const char* key, int32_t default_value) {
  return Read(object, key, default_value, JsonAsInt);
}
double ReadJsonDouble(const Json::Value& object, const char* key, double default_value) {
  return Read(object, key, default_value, JsonAsDouble);
}
float ReadJsonFloat(const Json::Value& object, const char* key, float default_value) {
  return Read(object, key, default_value, JsonAsFloat);
}
bool ReadJsonBool(const Json::Value& object, const char* key, bool default_value) {
  return Read(object, key, default_value, JsonAsBool);
}
std::string ReadJsonString(const Json::Value& object, const char* key,
                           const std::string& default_value) {
  return Read(object, key, default_value, JsonAsString);
}

// A literal 0 matches int exactly, so ReadJsonFloat(list, 0, 0.0f) picks this index overload
// rather than the key one.
uint32_t ReadJsonUInt(const Json::Value& array, int index, uint32_t default_value) {
  return Read(array, index, default_value, JsonAsUInt);
}
uint16_t ReadJsonUInt16(const Json::Value& array, int index, uint16_t default_value) {
  return Read(array, index, default_value, JsonAsUInt16);
}
int32_t ReadJsonInt(const Json::Value& array, int index, int32_t default_value) {
  return Read(array, index, default_value, JsonAsInt);
}
double ReadJsonDouble(const Json::Value& array, int index, double default_value) {
  return Read(array, index, default_value, JsonAsDouble);
}
float ReadJsonFloat(const Json::Value& array, int index, float default_value) {
  return Read(array, index, default_value, JsonAsFloat);
}
bool ReadJsonBool(const Json::Value& array, int index, bool default_value) {
  return Read(array, index, default_value, JsonAsBool);
}
std::string ReadJsonString(const Json::Value& array, int index, const std::string& default_value) {
  return Read(array, index, default_value, JsonAsString);
}

}  // namespace corvan
