#pragma once

// What the fuzz targets share: quiet library messages, a scratch file for the file readers
// and a check that stops the run on a broken promise, so that libFuzzer keeps the input.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace corvan {
namespace fuzz {

// Aborts with the failed condition printed when `condition` is false. A reader that merely
// fails is no finding; a promise it breaks is, and the abort turns it into a saved crash.
#define FUZZ_CHECK(condition) \
  ((condition) ? static_cast<void>(0) : ::corvan::fuzz::CheckFailed(#condition, __FILE__, __LINE__))
[[noreturn]] void CheckFailed(const char* condition, const char* file, int line);

// Drops the library's messages (MessagePrintf) from here on; formatting them still runs.
void QuietLibraryMessages();

// An empty folder at `path`, whatever was there before (a command's files of the last input).
void MakeEmptyFolder(const std::string& path);

// A file in memory whose contents each input replaces; path() opens it as any file opens.
class ScratchFile {
 public:
  ScratchFile();
  ~ScratchFile();
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;

  // Makes the bytes the whole file; returns path().
  const std::string& Write(const uint8_t* data, size_t size);
  const std::string& path() const { return path_; }

 private:
  int handle_ = -1;
  std::string path_;
};

// A program's arguments from an input: the program's name, then the input's texts between NUL
// bytes (a last one without its NUL too), at most 64 in all.
class CommandLine {
 public:
  CommandLine(const char* program, const uint8_t* data, size_t size);
  CommandLine(const CommandLine&) = delete;
  CommandLine& operator=(const CommandLine&) = delete;

  int argc() const { return static_cast<int>(texts_.size()); }
  char** argv() { return pointers_.data(); }  // null-terminated

 private:
  std::vector<std::string> texts_;
  std::vector<char*> pointers_;
};

}  // namespace fuzz
}  // namespace corvan
