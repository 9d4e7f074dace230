// The console's prompt input, read line by line. Whatever the input, the reader gives the lines
// that cutting it at every newline gives (the last one without a newline too, and each without
// one carriage return at its end), a line longer than the limit as too long, and then the end.
// A first byte whose low four bits are 1 asks for a first line near the limit (one input in 16,
// as such a line takes the reader's time), so that the limit's edges are crossed.
#include <sstream>
#include <string>

#include "fuzz/fuzz_support.h"
#include "photonarch_console/prompt_line.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using corvan::PromptLineResult;
  std::string text(reinterpret_cast<const char*>(data), size);
  if (size >= 2 && (data[0] & 0x0f) == 1) {
    const size_t kNearLimit = corvan::kPromptLineLimitBytes - 8 + data[1] % 16;
    text = std::string(kNearLimit, 'x') + text.substr(2);
  }
  std::istringstream input(text);
  std::string line;
  size_t from = 0;
  while (from < text.size()) {
    const size_t end = text.find('\n', from);
    std::string expected =
        text.substr(from, end == std::string::npos ? std::string::npos : end - from);
    from = end == std::string::npos ? text.size() : end + 1;
    if (!expected.empty() && expected.back() == '\r') expected.pop_back();
    const PromptLineResult read = corvan::ReadPromptLine(input, &line);
    if (expected.size() > corvan::kPromptLineLimitBytes) {
      FUZZ_CHECK(read == PromptLineResult::kTooLong);
      FUZZ_CHECK(line.empty());
    } else {
      FUZZ_CHECK(read == PromptLineResult::kLine);
      FUZZ_CHECK(line == expected);
    }
  }
  FUZZ_CHECK(corvan::ReadPromptLine(input, &line) == PromptLineResult::kEnd);
  return 0;
}
