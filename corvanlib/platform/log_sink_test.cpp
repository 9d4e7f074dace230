/*
 * Tests the log sink through a fixture listener that uses the fixture itself as its user pointer,
 * so each test sees the lines written during it together with that pointer. The cases cover the
 * single instance, the levels of the two printf helpers, the newline rule at the 4094-character
 * cut, formatting failure, listener order with nested writes, and the exception thrown for an
 * empty callback.
 */
#include "corvanlib/platform/log_sink.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace corvan {
namespace log_sink_test {

struct Line {
  int32_t level;
  std::string text;
  void* user;
};

// Listens to the log for the test's duration.
class LogSinkTest : public testing::Test {
 protected:
  void SetUp() override {
    LogSink::Get()->AddListener(
        [this](int32_t level, const char* text, void* user) {
          // Copies the text into a std::string, because Write hands over a local buffer that lives
          // only for that call.
          lines_.push_back({level, text, user});
        },
        this);
  }
  // Removes this fixture's entry, so later writes never reach a destroyed vector.
  void TearDown() override { LogSink::Get()->RemoveListeners(this); }

  std::vector<Line> lines_;
};

TEST_F(LogSinkTest, GetReturnsOneSink) { EXPECT_EQ(LogSink::Get(), LogSink::Get()); }

TEST_F(LogSinkTest, PrintfWritesAtLevelThreeAndPrintfLevelAtItsLevel) {
  Log_Printf("Thread failed to initialize %d\n", 1);
  Log_PrintfLevel(kLogLevelDetail, "%s\n", "hid_open_nths");
  ASSERT_EQ(lines_.size(), 2u);
  EXPECT_EQ(lines_[0].level, 3);
  EXPECT_EQ(lines_[0].text, "Thread failed to initialize 1\n");
  EXPECT_EQ(lines_[0].user, this);
  EXPECT_EQ(lines_[1].level, 4);
  EXPECT_EQ(lines_[1].text, "hid_open_nths\n");
}

TEST_F(LogSinkTest, EndsEveryTextWithOneNewline) {
  const std::string long_text(5000, 'y');
  std::string newline_at_4094(5000, 'z');
  // Index 4093 is the last of the 4094 characters kept, so Write sees a newline there and does not
  // append one of its own.
  newline_at_4094[4093] = '\n';
  struct Case {
    const char* name;
    std::string text;
    std::string expected;
  };
  const Case kCases[] = {
      {"no newline", "abc", "abc\n"},
      {"newline kept", "abc\n", "abc\n"},
      {"empty", "", "\n"},
      {"4094 characters", std::string(4094, 'q'), std::string(4094, 'q') + "\n"},
      {"cut to 4094 plus newline", long_text, long_text.substr(0, 4094) + "\n"},
      // The cut lands on a newline: the 4095 characters the formatting left stay.
      {"4094th is a newline", newline_at_4094, newline_at_4094.substr(0, 4095)},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Cleared for each case, since the one fixture listener collects across the whole loop.
    lines_.clear();
    Log_Printf("%s", c.text.c_str());
    ASSERT_EQ(lines_.size(), 1u);
    EXPECT_EQ(lines_[0].text, c.expected);
  }
}

TEST_F(LogSinkTest, FormattingFailureHandsOnANewlineOnly) {
  // An unpaired surrogate cannot be converted, and the formatting gives up half way.
  const wchar_t invalid[] = {L'a', static_cast<wchar_t>(0xD800), L'\0'};
  Log_Printf("before %ls after", invalid);
  ASSERT_EQ(lines_.size(), 1u);
  // Write treats the failure as an empty text and then appends the newline.
  EXPECT_EQ(lines_[0].text, "\n");
}

TEST_F(LogSinkTest, ListenersRunInOrderAndMayLogAgain) {
  std::vector<std::string> order;
  int second_user = 0;
  LogSink::Get()->AddListener(
      [&order](int32_t level, const char* text, void* user) {
        order.push_back("second:" + std::string(text));
        EXPECT_EQ(*static_cast<int*>(user), 0);
        // Same thread, same lock: a nested write must not deadlock.
        if (level == 3) Log_PrintfLevel(5, "nested");
      },
      &second_user);
  Log_Printf("outer");
  LogSink::Get()->RemoveListeners(&second_user);

  // The fixture listener was added first, so it records "outer" before the second listener's
  // nested write records "nested".
  ASSERT_EQ(lines_.size(), 2u);
  EXPECT_EQ(lines_[0].text, "outer\n");
  EXPECT_EQ(lines_[1].level, 5);
  EXPECT_EQ(lines_[1].text, "nested\n");
  EXPECT_EQ(order, (std::vector<std::string>{"second:outer\n", "second:nested\n"}));

  Log_Printf("after removal");
  // Only the fixture listener remains after removal, so the order vector does not grow.
  EXPECT_EQ(order.size(), 2u);
}

TEST_F(LogSinkTest, EmptyCallbackThrowsBadFunctionCall) {
  int user = 0;
  LogSink::Get()->AddListener(LogSink::Callback(), &user);
  // The fixture listener runs first and records "x\n" before the empty entry throws.
  EXPECT_THROW(Log_Printf("x"), std::bad_function_call);
  LogSink::Get()->RemoveListeners(&user);
  // The lock was released on the way out.
  Log_Printf("y");
  EXPECT_EQ(lines_.back().text, "y\n");
}

}  // namespace log_sink_test
}  // namespace corvan
