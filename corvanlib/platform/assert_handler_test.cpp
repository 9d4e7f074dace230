/*
 * Tests AssertHandler::Report through a fixture that subscribes to the shared handler and to the
 * log sink for each test, then unsubscribes. Each test calls Report and checks what was recorded:
 * the listener's arguments in reports_, and each log line as "<level> <text>" in log_. The cases
 * cover how arg_count picks the message, the 8191-character cut, a failed format, and a requested
 * break with no debugger attached.
 */
#include "corvanlib/platform/assert_handler.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "corvanlib/platform/log_sink.h"

namespace corvan {
namespace assert_handler_test {

// One listener call. The texts are copied into strings so they can still be compared after Report
// returns.
struct Report {
  std::string message;
  std::string file;
  int32_t line;
  bool value;
  void* user;
};

// Listens to the assert handler and to the log for the test's duration.
class AssertHandlerTest : public testing::Test {
 protected:
  // Both listeners are registered with this fixture as the user pointer. TearDown then removes
  // exactly these entries, and the tests can check that the pointer comes back unchanged.
  void SetUp() override {
    AssertHandler::Get()->AddListener(
        [this](const char* message, const char* file, int32_t line, bool value, void* user,
               bool* break_request) {
          reports_.push_back({message, file, line, value, user});
          *break_request = request_break_;
        },
        this);
    LogSink::Get()->AddListener(
        [this](int32_t level, const char* text, void*) {
          log_.push_back(std::to_string(level) + " " + text);
        },
        this);
  }
  void TearDown() override {
    AssertHandler::Get()->RemoveListeners(this);
    LogSink::Get()->RemoveListeners(this);
  }

  std::vector<Report> reports_;
  std::vector<std::string> log_;
  // Set before Report to make the listener ask for a breakpoint.
  bool request_break_ = false;
};

TEST_F(AssertHandlerTest, GetReturnsOneHandler) {
  EXPECT_EQ(AssertHandler::Get(), AssertHandler::Get());
}

TEST_F(AssertHandlerTest, BuildsTheMessageByArgumentCount) {
  struct Case {
    const char* name;
    uint32_t arg_count;
    std::string message;
  };
  // Every case passes the same format and arguments, so only arg_count changes the message. With
  // 1, "%s" and "%d" stay as written even though arguments follow.
  const Case kCases[] = {
      {"no format", 0, "<unknown>"},
      {"format taken as it is", 1, "Missing String for %s (%d)"},
      {"formatted", 3, "Missing String for Eye (7)"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    reports_.clear();
    log_.clear();
    AssertHandler::Report(AssertHandler::Get(), "display_records.cpp", 42, false, c.arg_count,
                          "Missing String for %s (%d)", "Eye", 7);
    ASSERT_EQ(reports_.size(), 1u);
    EXPECT_EQ(reports_[0].message, c.message);
    EXPECT_EQ(reports_[0].file, "display_records.cpp");
    EXPECT_EQ(reports_[0].line, 42);
    EXPECT_FALSE(reports_[0].value);
    EXPECT_EQ(reports_[0].user, this);
    // The log line is level 1 and holds the quoted message, the file and the line. For example,
    // with arg_count 0 it is 1 ASSERT: "<unknown>" at display_records.cpp:42. followed by a
    // newline.
    EXPECT_EQ(log_, std::vector<std::string>{"1 ASSERT: \"" + c.message +
                                             "\" at display_records.cpp:42.\n"});
  }
}

TEST_F(AssertHandlerTest, CutsLongMessagesTo8191Characters) {
  // Given with arg_count 1, so the text is not formatted. Only the first 8191 of the 9000
  // characters reach the listener.
  const std::string long_text(9000, 'm');
  AssertHandler::Report(AssertHandler::Get(), "f.cpp", 1, true, 1, long_text.c_str());
  ASSERT_EQ(reports_.size(), 1u);
  EXPECT_EQ(reports_[0].message, long_text.substr(0, 8191));
  EXPECT_TRUE(reports_[0].value);
}

TEST_F(AssertHandlerTest, FormattingFailureGivesAnEmptyMessage) {
  // %ls cannot turn a lone high surrogate into narrow text. Formatting fails, and the listener
  // receives an empty message.
  const wchar_t invalid[] = {L'a', static_cast<wchar_t>(0xD800), L'\0'};
  AssertHandler::Report(AssertHandler::Get(), "f.cpp", 2, false, 2, "before %ls after", invalid);
  ASSERT_EQ(reports_.size(), 1u);
  EXPECT_EQ(reports_[0].message, "");
}

TEST_F(AssertHandlerTest, BreakRequestWithoutADebuggerReturns) {
  request_break_ = true;
  // arg_count 0 means the null format is never read, and the message is "<unknown>".
  AssertHandler::Report(AssertHandler::Get(), "f.cpp", 3, false, 0, nullptr);
  // Still here: the breakpoint was skipped.
  EXPECT_EQ(reports_.size(), 1u);
}

}  // namespace assert_handler_test
}  // namespace corvan
