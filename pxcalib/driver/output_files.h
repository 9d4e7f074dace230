#pragma once

#include <string>

namespace corvan {

// The call Path_RenameFile renames with, std::rename's shape; tests put a failing one in.
using RenameCall = int (*)(const char* from, const char* to);
extern RenameCall PathRenameCall;

// Renames the file, replacing a file of the target name. True when the rename succeeded; on
// failure both names keep what they had.
bool Path_RenameFile(const std::string& from, const std::string& to);

// Keeps an older output file before it is overwritten: renames it to stem + "_" + n + "." +
// extension (stem + "_" + n without an extension) with the smallest n from 2 up that is free.
// True when there was nothing to move or the rename succeeded. Otherwise prints a warning,
// leaves the file in place and returns false, so that the caller writes nothing over it.
bool MoveAsidePreviousFile(const std::string& path);

}  // namespace corvan
