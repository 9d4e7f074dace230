#pragma once

#include <string>
#include <vector>

namespace corvan {

// The call Path_RenameFile renames with, std::rename's shape; tests put a failing one in.
using RenameCall = int (*)(const char* from, const char* to);
extern RenameCall PathRenameCall;

// Renames the file, replacing a file of the target name. True when the rename succeeded; on
// failure both names keep what they had.
bool Path_RenameFile(const std::string& from, const std::string& to);

// Keeps an older output file before it is overwritten: renames it to stem + "_" + n + "." +
// extension (stem + "_" + n without an extension) with the smallest n from 2 up that is free.
// True when there was nothing to move or the rename succeeded. Otherwise prints a warning with
// the reason, leaves the file in place and returns false, so that the caller writes nothing
// over it.
bool MoveAsidePreviousFile(const std::string& path);
// MoveAsidePreviousFile of each path in turn; false at the first that cannot be moved.
bool MoveAsidePreviousFiles(const std::vector<std::string>& paths);

// Makes the folder a command writes its files into ready before any capture: a missing folder
// is made with its missing parents (and said so); an empty name is the working folder. False
// after one line that names the folder and the reason when it is no folder, cannot be made,
// or cannot take new files.
bool PrepareOutputFolder(const std::string& folder);

}  // namespace corvan
