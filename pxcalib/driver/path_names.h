#pragma once

#include <string>

namespace corvan {

// File-name parts of the calibration program's outputs. Both look back from the end of the path
// for a '.' and stop at the first '/' or '\', so a dot in a folder name is no extension.

// The text after the last dot of the file name, without the dot; "" when it has none.
std::string Path_GetExtension(const std::string& path);
// The path before the last dot of the file name; the path unchanged when it has none.
std::string Path_StripExtension(const std::string& path);

}  // namespace corvan
