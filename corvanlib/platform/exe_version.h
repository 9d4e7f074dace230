#pragma once

#include <string>

namespace corvan {

// The version banner. Each program carries a version record (corvan_embed_version in
// cmake/CorvanHelpers.cmake) with its InternalName and its FileVersion.

// Reads the InternalName and the FileVersion, with every '.' removed, of the running
// executable. Each output may be null; the values are read and checked all the same. On success
// the error text is cleared and the result is true. On failure the error text gets a message
// naming the failed step ("ERROR:  ...\n") and the result is false; the outputs of the steps
// after the failed one are left untouched.
bool GetExeVersionInformation(std::string* error, std::string* internal_name,
                              std::string* file_version);
// GetExeVersionInformation for the executable file at the path; an empty path fails as an
// unreadable executable path does.
bool GetFileVersionInformation(const std::string& path, std::string* error,
                               std::string* internal_name, std::string* file_version);

// Prints "Version:  <InternalName>  <FileVersion digits>\n" to standard output and returns
// true, or prints the failure and its error text and returns false.
bool PrintExeVersion();
// PrintExeVersion for the executable file at the path.
bool PrintFileVersion(const std::string& path);

}  // namespace corvan
