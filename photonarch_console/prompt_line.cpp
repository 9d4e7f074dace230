#include "photonarch_console/prompt_line.h"

#include <istream>
#include <limits>
#include <vector>

namespace corvan {

PromptLineResult ReadPromptLine(std::istream& input, std::string* line) {
  line->clear();
  // getline stores one byte less than its buffer holds.
  std::vector<char> chunk(kPromptReadChunkBytes + 1);
  bool read_any = false;
  for (;;) {
    input.getline(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    // A stream that broke ends the input, even in the middle of a line: that part is no command.
    if (input.bad()) return PromptLineResult::kEnd;
    const size_t got = static_cast<size_t>(input.gcount());
    read_any = read_any || got > 0;
    // Good: the newline was taken, and counted. A full buffer without it sets only failbit.
    const bool at_newline = input.good();
    const bool full = input.rdstate() == std::ios::failbit && got == kPromptReadChunkBytes;
    const size_t kept = at_newline ? got - 1 : got;
    // One byte over the limit may yet be the "\r" of a "\r\n".
    if (line->size() + kept > kPromptLineLimitBytes + 1) {
      line->clear();
      if (full) {
        input.clear();
        input.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
      }
      return PromptLineResult::kTooLong;
    }
    line->append(chunk.data(), kept);
    if (full) {
      input.clear();
      continue;
    }
    if (!read_any) return PromptLineResult::kEnd;
    if (!line->empty() && line->back() == '\r') line->pop_back();
    if (line->size() > kPromptLineLimitBytes) {
      line->clear();
      return PromptLineResult::kTooLong;
    }
    return PromptLineResult::kLine;
  }
}

}  // namespace corvan
