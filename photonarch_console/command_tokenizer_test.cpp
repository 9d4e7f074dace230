#include "photonarch_console/command_tokenizer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvan {
namespace command_tokenizer_test {

TEST(TokenizeCommandLine, CutsAtBlanksAndKeepsQuotedStretchesWhole) {
  using Words = std::vector<std::string>;
  struct Case {
    const char* line;
    Words words;
  };
  const Case kCases[] = {
      {"imu", {"imu"}},
      {"axis 3 10", {"axis", "3", "10"}},
      {"axis  5", {"axis", "", "5"}},  // two blanks: an empty word between
      {"save ", {"save", ""}},         // a trailing blank: an empty last word
      {"", {""}},
      {" ", {"", ""}},
      {"save \"my file.txt\"", {"save", "my file.txt"}},
      {"save \"my file.txt", {"save", "my file.txt"}},  // unclosed: to the end of the line
      {"save \"a b\" c", {"save", "a b", "c"}},
      {"a\"b c\"d e", {"ab cd", "e"}},
      {"\"\"", {""}},
      {"x \"\" y", {"x", "", "y"}},
      {"tab\tstays", {"tab\tstays"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(TokenizeCommandLine(c.line), c.words);
  }
}

}  // namespace command_tokenizer_test
}  // namespace corvan
