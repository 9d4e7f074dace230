/*
 * Tests the message sink through its listener slots and gtest's capture of standard output. The
 * fixture's listeners record each text prefixed with its slot number, under a mutex, since writes
 * may come from several threads. After each test the fixture empties every slot, so the next one
 * starts with standard output as the default. The tests cover formatting and its cut, order among
 * plain printf output, slot 0 replacing standard output, slot order, refused slots, listeners that
 * write again, and whole texts from concurrent threads.
 */
#include "corvanlib/platform/message_sink.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace corvan {
namespace message_sink_test {

// Records what each slot receives; empties its slots again at the end.
class MessageSinkTest : public testing::Test {
 protected:
  void TearDown() override {
    for (size_t slot = 0; slot < kMessageListenerSlots; ++slot) {
      // An empty function empties the slot; a slot 0 left filled would otherwise silence standard
      // output for later tests.
      MessageSink_SetListener(slot, nullptr);
    }
  }

  void Listen(size_t slot) {
    // A failed ASSERT_TRUE returns only from this helper, and the calling test carries on.
    ASSERT_TRUE(MessageSink_SetListener(slot, [this, slot](const char* text) {
      std::lock_guard<std::mutex> lock(mutex_);
      // The slot prefix lets one shared vector show which slot saw each text, in call order.
      received_.push_back(std::to_string(slot) + ":" + text);
    }));
  }

  // Returns a copy taken under the lock rather than a reference to the shared vector.
  std::vector<std::string> received() {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> received_;
};

TEST_F(MessageSinkTest, PrintfWritesTheTextToStandardOutputOnce) {
  testing::internal::CaptureStdout();
  MessagePrintf("%d\n", 5);
  // The sink adds nothing, so the newline in the output comes from the format.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "5\n");
}

// A program's own printf output and the messages share one stream: when standard output is a
// file or a pipe, and so buffered, they still come out in the order they were written.
TEST_F(MessageSinkTest, MessagesKeepTheirPlaceAmongPrintfOutput) {
  testing::internal::CaptureStdout();
  std::printf("before, ");
  MessagePrintf("%s, ", "message");
  std::printf("after\n");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "before, message, after\n");
}

TEST_F(MessageSinkTest, WriteAddsNoNewline) {
  testing::internal::CaptureStdout();
  MessageSink_Write("ABC123: Connected to receiver 0");
  // An empty text puts nothing on standard output, because the zero-length write is skipped.
  MessageSink_Write("");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "ABC123: Connected to receiver 0");
}

TEST_F(MessageSinkTest, PrintfCutsLongTextTo2047Characters) {
  const std::string long_text(3000, 'x');
  Listen(1);
  testing::internal::CaptureStdout();
  MessagePrintf("%s", long_text.c_str());
  // The 2048-byte buffer holds 2047 characters plus the terminator.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), long_text.substr(0, 2047));
  ASSERT_EQ(received().size(), 1u);
  EXPECT_EQ(received()[0], "1:" + long_text.substr(0, 2047));
}

TEST_F(MessageSinkTest, FormattingFailureWritesAnEmptyText) {
  // An unpaired surrogate cannot be converted, and the formatting gives up half way.
  const wchar_t invalid[] = {L'a', static_cast<wchar_t>(0xD800), L'\0'};
  Listen(1);
  testing::internal::CaptureStdout();
  MessagePrintf("before %ls after", invalid);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  // Listeners are still called with the empty text, even though standard output receives nothing.
  EXPECT_EQ(received(), std::vector<std::string>{"1:"});
}

TEST_F(MessageSinkTest, SlotZeroReplacesStandardOutputAndSlotsRunInOrder) {
  Listen(3);
  Listen(1);
  Listen(7);
  testing::internal::CaptureStdout();
  // With slot 0 empty, standard output gets the text, and the filled slots then run by index (1,
  // 3, 7), not in the order they were filled.
  MessageSink_Write("one");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "one");

  Listen(0);
  testing::internal::CaptureStdout();
  MessageSink_Write("two");
  // Once slot 0 is filled, standard output gets nothing and slot 0 runs ahead of the others.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  const std::vector<std::string> expected = {"1:one", "3:one", "7:one", "0:two",
                                             "1:two", "3:two", "7:two"};
  EXPECT_EQ(received(), expected);
}

TEST_F(MessageSinkTest, SlotsOutsideTheTableAreRefused) {
  // kMessageListenerSlots is one past the last valid slot.
  EXPECT_FALSE(MessageSink_SetListener(kMessageListenerSlots, [](const char*) {}));
}

TEST_F(MessageSinkTest, ListenerMayWriteAgainAndClearItsSlot) {
  int calls = 0;
  ASSERT_TRUE(MessageSink_SetListener(2, [&calls](const char* text) {
    ++calls;
    // A listener may clear its own slot, because Write calls a copy of the listener.
    MessageSink_SetListener(2, nullptr);
    // The nested write finds slot 2 empty and goes only to standard output, so "x" is followed by
    // "x!".
    MessageSink_Write(std::string(text).append("!").c_str());
  }));
  testing::internal::CaptureStdout();
  MessageSink_Write("x");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "xx!");  // standard output comes first
  EXPECT_EQ(calls, 1);
}

TEST_F(MessageSinkTest, TextsOfDifferentThreadsNeverMix) {
  constexpr int kThreads = 4;
  constexpr int kTexts = 50;
  // 2000 characters fit under the 2047-character cut, so each text arrives whole.
  constexpr size_t kLength = 2000;
  testing::internal::CaptureStdout();
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      const std::string text(kLength, static_cast<char>('a' + t));
      for (int i = 0; i < kTexts; ++i) MessagePrintf("%s", text.c_str());
    });
  }
  for (std::thread& thread : threads) thread.join();
  const std::string output = testing::internal::GetCapturedStdout();
  ASSERT_EQ(output.size(), kThreads * kTexts * kLength);
  // Each thread writes a single letter, so a whole text is kLength copies of the character found
  // at each multiple of kLength.
  for (size_t start = 0; start < output.size(); start += kLength) {
    ASSERT_EQ(output.compare(start, kLength, std::string(kLength, output[start])), 0)
        << "text at " << start << " is not whole";
  }
}

}  // namespace message_sink_test
}  // namespace corvan
