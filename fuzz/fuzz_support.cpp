/*
 * Backs the targets' checks and inputs with Linux facilities. A failed check prints its condition
 * and aborts so the fuzzer keeps the input. File readers get an anonymous in-memory file that they
 * open by a /proc path. Command lines are split from the input into owned strings, with a pointer
 * array built over them.
 */
#include "fuzz/fuzz_support.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "corvanlib/platform/message_sink.h"

namespace corvan {
namespace fuzz {

void CheckFailed(const char* condition, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: FUZZ_CHECK failed: %s\n", file, line, condition);
  std::abort();
}

void QuietLibraryMessages() {
  MessageSink_SetListener(0, [](const char*) {});
}

void MakeEmptyFolder(const std::string& path) {
  std::error_code error;
  std::filesystem::remove_all(path, error);
  // The removal's error is ignored, so a missing folder is fine; the creation must then succeed.
  FUZZ_CHECK(std::filesystem::create_directory(path, error));
}

ScratchFile::ScratchFile() {
  handle_ = memfd_create("corvan-fuzz", 0);
  if (handle_ < 0) {
    std::perror("memfd_create");
    std::abort();
  }
  path_ = "/proc/self/fd/" + std::to_string(handle_);
}

ScratchFile::~ScratchFile() { close(handle_); }

const std::string& ScratchFile::Write(const uint8_t* data, size_t size) {
  // Truncating first keeps a shorter input from leaving the previous input's tail behind.
  if (ftruncate(handle_, 0) != 0) std::abort();
  size_t written = 0;
  while (written < size) {
    const ssize_t n = pwrite(handle_, data + written, size - written, static_cast<off_t>(written));
    if (n <= 0) std::abort();
    written += static_cast<size_t>(n);
  }
  return path_;
}

CommandLine::CommandLine(const char* program, const uint8_t* data, size_t size) : texts_{program} {
  constexpr size_t kMaxArguments = 64;
  std::string current;
  for (size_t i = 0; i < size && texts_.size() < kMaxArguments; ++i) {
    if (data[i] == '\0') {
      texts_.push_back(current);
      current.clear();
    } else {
      current += static_cast<char>(data[i]);
    }
  }
  // A trailing NUL already ended the last text, so "a\0" gives one argument and "a\0b" gives two.
  if (!current.empty() && texts_.size() < kMaxArguments) texts_.push_back(current);
  // Pointers are taken only once texts_ stops growing, since growing it could move the strings.
  for (std::string& text : texts_) pointers_.push_back(text.data());
  pointers_.push_back(nullptr);
}

}  // namespace fuzz
}  // namespace corvan
