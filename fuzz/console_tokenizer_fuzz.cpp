// The console's prompt line, cut into words. Whatever the line, the words joined by single
// blanks give back the line without its double quotes, and there are as many words as blanks
// outside quoted stretches, plus one.
#include <algorithm>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "photonarch_console/command_tokenizer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string line(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string> words = corvan::TokenizeCommandLine(line);

  size_t blanks = 0;
  bool quoted = false;
  for (char c : line) {
    if (c == '"') quoted = !quoted;
    if (c == ' ' && !quoted) ++blanks;
  }
  FUZZ_CHECK(words.size() == blanks + 1);
  std::string joined;
  for (size_t i = 0; i < words.size(); ++i) joined += (i ? " " : "") + words[i];
  std::string unquoted = line;
  unquoted.erase(std::remove(unquoted.begin(), unquoted.end(), '"'), unquoted.end());
  FUZZ_CHECK(joined == unquoted);
  return 0;
}
