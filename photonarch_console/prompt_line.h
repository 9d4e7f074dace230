#pragma once

#include <cstddef>
#include <iosfwd>
#include <string>

namespace corvan {

// The longest prompt line kept, in bytes without its line end. The longest real command names a
// file; a longer line is input that is not a command (a stream without line ends).
constexpr size_t kPromptLineLimitBytes = size_t{1} << 20;
// The piece the prompt reads at a time.
constexpr size_t kPromptReadChunkBytes = 64 * 1024;

enum class PromptLineResult {
  kLine,     // *line holds the line
  kTooLong,  // the line was longer than the limit and has been read and discarded, end included
  kEnd,      // the input has ended before any byte of a line, or broke
};

// Reads one line of `input` into *line, without its "\n" or "\r\n". The last line may end
// without a line end. A line over kPromptLineLimitBytes is never held whole: the reader keeps
// at most the limit and one byte, then discards the rest up to its newline, and *line is left
// empty.
PromptLineResult ReadPromptLine(std::istream& input, std::string* line);

}  // namespace corvan
