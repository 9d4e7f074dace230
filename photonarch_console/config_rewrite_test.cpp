/*
 * Tests the JSON merge and the configuration rewrite against parsed text. A table of cases runs
 * ApplyJsonChanges with a document, a before and an after, and compares the merged document with
 * the expected one. A second test parses a DeviceConfig and changes one member. It then checks
 * that the rewritten text raises the revision and keeps the members the record does not carry.
 */
#include "photonarch_console/config_rewrite.h"

#include <gtest/gtest.h>

#include <string>

#include "corvanlib/json/json_read.h"

namespace corvan {
namespace config_rewrite_test {

// Records a non-fatal failure carrying the parser's message when `text` does not parse, and still
// returns `root`.
Json::Value Parsed(const std::string& text) {
  Json::Value root;
  std::string error;
  EXPECT_TRUE(ParseJsonText(text, &root, &error)) << error;
  return root;
}

TEST(ApplyJsonChanges, SetsWhatChangedAndKeepsTheRest) {
  struct Case {
    const char* name;
    const char* document;
    const char* before;
    const char* after;
    const char* result;
  };
  // In "array elements by index" the document's third element lies past the records' two and
  // stays. In "a shorter array is replaced" the document's one element is fewer than `after`'s
  // two, so the whole array becomes `after`.
  const Case kCases[] = {
      {"nothing changed", R"({"a": 1, "x": {"y": 2}})", R"({"a": 1})", R"({"a": 1})",
       R"({"a": 1, "x": {"y": 2}})"},
      {"a member set", R"({"a": 1, "x": 5})", R"({"a": 1})", R"({"a": 2})", R"({"a": 2, "x": 5})"},
      {"a member added and one removed", R"({"a": 1, "x": 5})", R"({"a": 1})", R"({"b": "new"})",
       R"({"b": "new", "x": 5})"},
      {"nested objects keep their other members", R"({"o": {"k": 1, "keep": [1, 2]}})",
       R"({"o": {"k": 1}})", R"({"o": {"k": 3}})", R"({"o": {"k": 3, "keep": [1, 2]}})"},
      {"array elements by index", R"({"l": [{"g": 0.1, "n": "l"}, {"g": 0.2}, {"extra": 1}]})",
       R"({"l": [{"g": 0.1}, {"g": 0.2}]})", R"({"l": [{"g": 0.6}, {"g": 0.6}]})",
       R"({"l": [{"g": 0.6, "n": "l"}, {"g": 0.6}, {"extra": 1}]})"},
      {"a shorter array is replaced", R"({"l": [1]})", R"({"l": [1, 2]})", R"({"l": [1, 3]})",
       R"({"l": [1, 3]})"},
      {"a member of another kind is replaced", R"({"o": "text"})", R"({"o": {"k": 1}})",
       R"({"o": {"k": 2}})", R"({"o": {"k": 2}})"},
      {"a member the document lacks is added", R"({})", R"({"o": {"k": 1}})", R"({"o": {"k": 2}})",
       R"({"o": {"k": 2}})"},
      {"an unchanged member the document lacks stays out", R"({})", R"({"c": "x"})",
       R"({"c": "x"})", R"({})"},
  };
  for (const Case& c : kCases) {
    // Tags every failure in this iteration with the case's name.
    SCOPED_TRACE(c.name);
    Json::Value document = Parsed(c.document);
    ApplyJsonChanges(&document, Parsed(c.before), Parsed(c.after));
    EXPECT_EQ(document, Parsed(c.result));
  }
}

TEST(SerializeChangedConfig, RaisesTheRevisionAndKeepsUnknownMembers) {
  const std::string text =
      R"({"device_class": "controller", "revision": 4, "attached_device_id": "9",
          "resource_root": "Mixed", "station": {"bench": 4}})";
  DeviceConfig read;
  std::string error;
  ASSERT_TRUE(read.ParseJson(&error, text)) << error;
  // A copy, so the two records differ only in attached_device_id and "revision" is the only other
  // member the rewrite sets.
  DeviceConfig changed = read;
  changed.attached_device_id = "77";
  const Json::Value result = Parsed(SerializeChangedConfig(Parsed(text), read, changed));
  // The record lowers "resource_root" when it reads it; the rewrite leaves it as it was.
  EXPECT_EQ(result, Parsed(R"({"device_class": "controller", "revision": 5,
                               "attached_device_id": "77", "resource_root": "Mixed",
                               "station": {"bench": 4}})"));
}

}  // namespace config_rewrite_test
}  // namespace corvan
