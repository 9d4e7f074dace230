#pragma once

#include <string>

#include <json/json.h>

namespace corvan {

// The two text forms of every JSON file and configuration string we write. Both put an
// object's members in ascending byte order of their names, numbers as FormatJsonNumber
// (json_number.h) gives them, and text as UTF-8, unescaped; only '"', '\', and control
// characters are escaped. Use these, never jsoncpp's writers, whose number forms differ.

// JsonStyledLayout: the styled layout of jsoncpp's StyledWriter with an indentation of 3 blanks
// and a right margin of 160 columns. An object puts one member per line, "name" : value. An
// array goes on one line, "[ a, b ]", when it has fewer than 54 elements, none of them a
// non-empty array or object or carrying a comment, and the line ("[ ", ", " between, " ]")
// stays under 160 characters; otherwise one element per line. Comments the reader kept are
// written where StyledWriter writes them. The text ends with a newline.
std::string WriteJsonStyled(const Json::Value& root);

// The compact form of jsoncpp's FastWriter: one line without blanks, followed by a newline.
// Comments are left out.
std::string WriteJsonCompact(const Json::Value& root);

namespace internal {
// The styled layout with another indentation and margin, so that tests can set it beside
// jsoncpp's own StyledWriter (margin 74).
std::string WriteJsonStyledWithLayout(const Json::Value& root, unsigned indent_size,
                                      unsigned right_margin);
}  // namespace internal

}  // namespace corvan
