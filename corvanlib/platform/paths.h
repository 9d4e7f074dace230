#pragma once

#include <string>

namespace corvan {

// Path tests, path building and the upward searches. Paths are UTF-8 texts with '/' as the
// separator. None of these keeps state between calls or prints anything; a failure is an empty
// text or false. Safe to call from any thread, though the working-folder searches see whatever
// folder the process is in at the moment of the call.

// True when the file or folder exists. An empty path gives false.
bool Path_Exists(const std::string& path);
// True when the path names an existing folder; one trailing '/' is ignored.
bool Path_IsDirectory(const std::string& path);
// The folder, with one trailing '/' or '\' removed, then '/' and the name. An empty folder gives
// the name unchanged.
std::string Path_Join(const std::string& folder, const std::string& name);

// The full path of the running executable; empty when it cannot be read.
std::string Path_GetExecutablePath();
// The current working folder; empty when it cannot be read.
std::string Path_GetWorkingDirectory();

// The nearest of the start and its ancestors whose last component equals the name, ignoring
// ASCII case; empty when the start does not exist or no ancestor up to "/" matches.
std::string Path_FindAncestorNamed(const std::string& start, const std::string& name);
// The first existing path made of an ancestor of the start and the name, trying the start's
// parent first and "/" last. Empty when the start does not exist or nothing is found.
std::string Path_FindUpward(const std::string& start, const std::string& name);

// The library's driver folder, worked out afresh on every call from the working folder and the
// executable's path (see the .cpp). The relative path "drivers/corvan" when no root is found.
std::string Path_GetDriverFolder();
// A folder named "runtime" found upward from the executable; empty when there is none.
std::string Path_FindRuntimeFolder();
// The text file at the relative path inside the driver folder, as Path_ReadTextFile reads it.
std::string Path_ReadDriverFile(const std::string& relative_path);

// Path_WriteTextFile of the text at the relative path inside the driver folder. Folders are not
// made: a missing one fails the write.
bool Path_WriteDriverFile(const std::string& relative_path, const std::string& content);

}  // namespace corvan
