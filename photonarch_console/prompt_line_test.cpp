/*
 * Tests ReadPromptLine by reading an input line by line and comparing each result and kept text
 * with an expected list, up to the first kEnd. One table covers line ends, the byte limit and
 * lines near the read chunk's size. A stream buffer that throws once its text is used up plays a
 * broken device.
 */
#include "photonarch_console/prompt_line.h"

#include <gtest/gtest.h>

#include <ostream>
#include <sstream>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <vector>

namespace corvan {
namespace prompt_line_test {

// One call's outcome: the result and what *line held after it. It is compared whole, so a kTooLong
// must also leave the line empty.
struct Read {
  PromptLineResult result;
  std::string line;

  bool operator==(const Read& other) const { return result == other.result && line == other.line; }
};

// Lines of a megabyte would flood a failure's message: their size and start say enough.
void PrintTo(const Read& read, std::ostream* out) {
  // Indexed by the enum's value, so the order must follow PromptLineResult's declaration: kLine,
  // kTooLong, kEnd.
  const char* kNames[] = {"line", "too long", "end"};
  *out << kNames[static_cast<int>(read.result)] << " of " << read.line.size() << " bytes \""
       << read.line.substr(0, 16) << (read.line.size() > 16 ? "...\"" : "\"");
}

// Every read of `input` up to its end, which then stays.
std::vector<Read> ReadAll(std::istream& input) {
  std::vector<Read> reads;
  // Twenty reads bound the loop. Every case has far fewer lines, so reaching the bound means the
  // reader kept returning something other than kEnd.
  for (int i = 0; i < 20; ++i) {
    // The line starts non-empty, so a read that leaves it untouched shows up in the comparison.
    Read read{PromptLineResult::kLine, "not read"};
    read.result = ReadPromptLine(input, &read.line);
    if (read.result == PromptLineResult::kEnd) {
      // A second read after the end must give kEnd again. The end stays, rather than turning into
      // an empty line.
      EXPECT_EQ(ReadPromptLine(input, &read.line), PromptLineResult::kEnd);
      return reads;
    }
    reads.push_back(read);
  }
  ADD_FAILURE() << "the input never ended";
  return reads;
}

TEST(ReadPromptLine, ReadsLinesUpToTheLimitAndDiscardsLongerOnes) {
  constexpr PromptLineResult kLine = PromptLineResult::kLine;
  constexpr PromptLineResult kTooLong = PromptLineResult::kTooLong;
  // A line of exactly the limit is kept and one byte more is discarded. A chunk-sized line drives
  // the reader's full-buffer path.
  const std::string at_limit(kPromptLineLimitBytes, 'a');
  const std::string over(kPromptLineLimitBytes + 1, 'b');
  const std::string chunk(kPromptReadChunkBytes, 'c');
  struct Case {
    const char* name;
    std::string input;
    std::vector<Read> reads;  // before the end
  };
  // In "a CR over", the limit plus "\r\r" is one byte longer than the limit even after the line
  // end's CR goes, so it is too long. The last case puts lines at a chunk less one, exactly a
  // chunk, and longer, so the reader must join pieces across full reads.
  const Case kCases[] = {
      {"empty input", "", {}},
      {"lines", "help\nimu 1\n", {{kLine, "help"}, {kLine, "imu 1"}}},
      {"empty lines", "\n\n", {{kLine, ""}, {kLine, ""}}},
      {"CRLF", "imu\r\nquit\r\n", {{kLine, "imu"}, {kLine, "quit"}}},
      {"only the CR of the line end goes", "a\r\r\n\r", {{kLine, "a\r"}, {kLine, ""}}},
      {"the last line without its newline", "imu\nquit", {{kLine, "imu"}, {kLine, "quit"}}},
      {"NUL bytes stay", std::string("a\0b\n", 4), {{kLine, std::string("a\0b", 3)}}},
      {"a line of the limit", at_limit + "\nimu\n", {{kLine, at_limit}, {kLine, "imu"}}},
      {"a line of the limit, CRLF", at_limit + "\r\nimu", {{kLine, at_limit}, {kLine, "imu"}}},
      {"a line of the limit at the end", at_limit, {{kLine, at_limit}}},
      {"a byte over", over + "\nimu\n", {{kTooLong, ""}, {kLine, "imu"}}},
      {"a byte over, CRLF", over + "\r\nimu\n", {{kTooLong, ""}, {kLine, "imu"}}},
      {"a CR over", at_limit + "\r\r\nimu\n", {{kTooLong, ""}, {kLine, "imu"}}},
      {"a byte over at the end", over, {{kTooLong, ""}}},
      {"far over, then lines",
       std::string(5 * kPromptLineLimitBytes + 3, 'd') + "\nquit\n\n",
       {{kTooLong, ""}, {kLine, "quit"}, {kLine, ""}}},
      {"far over at the end", std::string(3 * kPromptLineLimitBytes, 'e'), {{kTooLong, ""}}},
      {"lines about a read's size",
       chunk + "\n" + chunk.substr(1) + "\r\n" + chunk + "f\r\n" + chunk + chunk,
       {{kLine, chunk}, {kLine, chunk.substr(1)}, {kLine, chunk + "f"}, {kLine, chunk + chunk}}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::istringstream input(c.input);
    EXPECT_EQ(ReadAll(input), c.reads);
  }
}

// Gives its text, then fails as a broken device or pipe would.
class BreakingBuffer : public std::streambuf {
 public:
  // setg hands the whole text over as the get area. The istream reads it without calling
  // underflow, which runs only once the text is used up.
  explicit BreakingBuffer(std::string text) : text_(std::move(text)) {
    setg(text_.data(), text_.data(), text_.data() + text_.size());
  }

 protected:
  // The istream catches this throw and sets badbit, since its exceptions mask is clear, so
  // ReadPromptLine sees bad().
  int_type underflow() override { throw std::runtime_error("read failed"); }

 private:
  std::string text_;
};

TEST(ReadPromptLine, AStreamThatBreaksEndsTheInputWithoutItsPartLine) {
  BreakingBuffer buffer("imu\nquit");
  std::istream input(&buffer);
  // Only "imu" comes back. Reading "quit" reaches the end of the text, underflow throws, and the
  // part line is dropped as kEnd.
  EXPECT_EQ(ReadAll(input), (std::vector<Read>{{PromptLineResult::kLine, "imu"}}));
}

}  // namespace prompt_line_test
}  // namespace corvan
