/*
 * Table-driven test of MergeJsonObjects: each case parses a destination and a source, merges them,
 * and compares the compact text of the result.
 */
#include "corvanlib/json/json_merge.h"

#include <gtest/gtest.h>

#include "corvanlib/json/json_read.h"
#include "corvanlib/json/json_write.h"
#include "testing/json/parse_json_or_fail.h"

namespace corvan {
namespace json_merge_test {

TEST(MergeJsonObjects, MergesObjectsAndReplacesTheRest) {
  struct Case {
    const char* name;
    const char* destination;
    const char* source;
    const char* merged;  // compact form
  };
  // The "deep" case shows that a null in the source overwrites rather than removes: c stays
  // present as null while d survives.
  const Case kCases[] = {
      {"nested merge and replacement", R"({"a": {"b": 1, "c": 2}, "d": 3})",
       R"({"a": {"b": 5}, "d": {"e": 1}})", R"({"a":{"b":5,"c":2},"d":{"e":1}})"},
      {"object replaces a scalar and back", R"({"a": 1, "b": {"x": 1}})",
       R"({"a": {"y": 2}, "b": [1]})", R"({"a":{"y":2},"b":[1]})"},
      {"arrays are replaced whole", R"({"a": [1, 2, 3]})", R"({"a": [9]})", R"({"a":[9]})"},
      {"null destination takes the members", "null", R"({"a": 1})", R"({"a":1})"},
      {"source not an object", R"({"a": 1})", "[1, 2]", R"({"a":1})"},
      {"null source", R"({"a": 1})", "null", R"({"a":1})"},
      {"destination that holds no members", "[1]", R"({"a": 1})", "[1]"},
      {"scalar destination", "7", R"({"a": 1})", "7"},
      {"deep", R"({"a": {"b": {"c": 1, "d": 2}}})", R"({"a": {"b": {"c": null}}})",
       R"({"a":{"b":{"c":null,"d":2}}})"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Json::Value destination = ParseJsonOrFail(c.destination);
    // EXPECT_NO_THROW also covers the cases where the destination or the source is not an object
    // and the call returns early.
    EXPECT_NO_THROW(MergeJsonObjects(destination, ParseJsonOrFail(c.source)));
    // The expected text gets a "\n" appended because WriteJsonCompact's output is compared with
    // the trailing newline included.
    EXPECT_EQ(WriteJsonCompact(destination), std::string(c.merged) + "\n");
  }
}

}  // namespace json_merge_test
}  // namespace corvan
