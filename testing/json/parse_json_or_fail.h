#pragma once

// JSON text that a test writes out by hand, parsed as the readers of outside data parse it.

#include <string>

#include <gtest/gtest.h>

#include "corvanlib/json/json_read.h"

namespace corvan {

// The parsed document; a text that does not parse fails the test and gives null.
inline Json::Value ParseJsonOrFail(const std::string& text) {
  Json::Value root;
  std::string errors;
  EXPECT_TRUE(ParseJsonText(text, &root, &errors)) << errors;
  return root;
}

}  // namespace corvan
