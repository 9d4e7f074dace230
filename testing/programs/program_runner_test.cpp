#include "testing/programs/program_runner.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>

#include "testing/support/temporary_folder.h"

namespace corvan {
namespace programs {
namespace program_runner_test {

// A stand-in for a program's body: writes through every route to stdout, echoes its input
// lines until end of input and exits with the number of lines.
int EchoEntry(int argc, char** argv, std::istream& input) {
  std::printf("args:");
  for (int i = 0; i < argc; ++i) std::printf(" [%s]", argv[i]);
  std::printf("\n");
  std::cout << "cout line" << std::endl;
  // The bytes contain a NUL and go straight to fd 1, bypassing stdio; sizeof minus 1 drops the
  // terminator, leaving 10 bytes.
  const char raw[] = "raw\0bytes\n";
  if (write(1, raw, sizeof(raw) - 1) != static_cast<ssize_t>(sizeof(raw) - 1)) return -1;
  int lines = 0;
  std::string line;
  std::printf("> ");
  std::fflush(stdout);
  while (std::getline(input, line)) {
    std::printf("got %s\n> ", line.c_str());
    std::fflush(stdout);
    ++lines;
  }
  std::printf("end of input\n");
  return lines;
}

int HangingEntry(int, char**, std::istream&) {
  std::printf("started, never ends\n");
  for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}

TEST(ProgramRunner, CapturesEveryByteAndFeedsInput) {
  // The empty input line still counts as a line, so the exit code is 2.
  const ProgramResult result = RunProgram(EchoEntry, {"echo", "/flag", "two words"}, {"a", ""}, 10);
  EXPECT_EQ(result.exit_code, 2);
  // The length is given because the text holds a NUL: 33 + 10 + 10 + 8 + 7 + 15 bytes make 83.
  EXPECT_EQ(result.output, std::string("args: [echo] [/flag] [two words]\ncout line\nraw\0bytes\n"
                                       "> got a\n> got \n> end of input\n",
                                       83));
}

TEST(ProgramRunner, TestTalksToTheProgramWhileItRuns) {
  ProgramRun run(EchoEntry, {"echo"}, 10);
  ASSERT_TRUE(run.WaitForOutput("> ", 5));
  // Nothing was pushed and input is still open, so the body is blocked inside getline.
  EXPECT_FALSE(run.Ended());  // blocked on its input
  run.PushLine("first");
  ASSERT_TRUE(run.WaitForOutput("got first\n> ", 5));
  run.CloseInput();
  const ProgramResult result = run.Wait();
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_NE(result.output.find("end of input"), std::string::npos);
}

TEST(ProgramRunner, EntryMayBindArgumentsAndOutputIsCountedWhileItRuns) {
  const std::string greeting = "hello";
  ProgramRun run(
      [&greeting](int argc, char** argv, std::istream& input) {
        std::printf("%s\n", greeting.c_str());
        return EchoEntry(argc, argv, input);
      },
      {"bound"}, 10);
  ASSERT_TRUE(run.WaitForOutput("hello\nargs: [bound]", 5));
  run.PushLine("a");
  run.PushLine("b");
  // Three prompts: the first, then one after each of the two lines. A fourth cannot come while
  // input stays open, which the short wait on the next line shows.
  ASSERT_TRUE(run.WaitForOutput("> ", 5, 3));  // the first prompt and one after each line
  EXPECT_FALSE(run.WaitForOutput("> ", 0.05, 4));
  run.CloseInput();
  EXPECT_EQ(run.Wait().exit_code, 2);
}

int FileWriterEntry(int, char**, std::istream&) {
  std::FILE* file = std::fopen("result.txt", "w");
  if (file == nullptr) return 1;
  std::fputs("written\n", file);
  return std::fclose(file) == 0 ? 0 : 1;
}

TEST(ProgramRunner, ProgramWritesFilesInItsWorkingFolder) {
  const TemporaryFolder folder("program_runner");
  ASSERT_TRUE(folder.ok());
  // The run changes the process's folder; Wait must restore it, or the comparison below fails.
  const std::string before = std::filesystem::current_path();
  {
    ProgramRun run(FileWriterEntry, {"writer"}, 10, folder.path());
    EXPECT_EQ(run.Wait().exit_code, 0);
  }
  EXPECT_EQ(std::filesystem::current_path(), before);
  EXPECT_EQ(folder.Read("result.txt"), "written\n");
}

TEST(ProgramRunner, RunsOneAfterAnother) {
  for (int i = 0; i < 3; ++i) {
    // Each run takes the stdout turn in its constructor, so the next one can start only because
    // Wait released it.
    EXPECT_EQ(RunProgram(EchoEntry, {"echo"}, {"x"}, 10).exit_code, 1);
  }
}

TEST(ProgramRunnerDeathTest, OverrunAbortsWithTheOutputSoFar) {
  // The threadsafe style runs the death test in a freshly started copy of the test binary rather
  // than a fork of a process that already has threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(RunProgram(HangingEntry, {"hang"}, {}, 0.3),
               "hang did not end within 0.3 s; what it wrote:\nstarted, never ends");
}

}  // namespace program_runner_test
}  // namespace programs
}  // namespace corvan
