#pragma once

// Runs a program's body in-process, the way its `main` would, for whole-program tests:
//
//   ProgramRun run(PxcalibMain, {"pxcalib", "/bodyserial", "PX-1001"}, 60.0);
//   ASSERT_TRUE(run.WaitForOutput("Press enter", 10.0));
//   scene.MoveDevice("PX-1001", pose);         // change the scene while it runs
//   run.PushLine("");                          // the operator presses enter
//   run.CloseInput();                          // end of input, as at the end of a piped file
//   const ProgramResult result = run.Wait();   // exit code, everything written to stdout
//
// The body runs on a thread of its own with the arguments and an input stream that blocks
// until the test pushes a line or closes it (then the body sees end of input). Everything
// written to file descriptor 1 while it runs (printf, std::cout, write(1, ...)) is captured as
// bytes, and nothing of it reaches the real standard output; stdout is unbuffered from the
// first run on, so that a prompt without a newline shows at once. Every run has a wall-clock limit
// counted from its start: a run that overruns it is a failed test that would otherwise hang,
// so the runner prints what the program wrote so far to stderr and aborts.
//
// Standard output is one per process, so runs take turns: a second ProgramRun waits for the
// first to end. Files the program writes are read by the test after Wait(); hidsim::Journal()
// holds every HID call the program made.

#include <condition_variable>
#include <deque>
#include <functional>
#include <istream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace corvan {
namespace programs {

// The signature of PxcalibMain and ConsoleMain; a lambda may bind a body's extra arguments
// (a console's options).
using ProgramEntry = std::function<int(int argc, char** argv, std::istream& input)>;

struct ProgramResult {
  int exit_code = 0;
  std::string output;  // every byte written to stdout during the run
  double seconds = 0;  // wall-clock time of the run
};

// An input stream fed line by line from another thread.
class LineFeed {
 public:
  LineFeed();
  ~LineFeed();
  LineFeed(const LineFeed&) = delete;
  LineFeed& operator=(const LineFeed&) = delete;

  void Push(const std::string& line);  // the line and a newline
  void Close();                        // end of input once the pushed lines are read
  std::istream& stream();

 private:
  class Buffer;
  std::unique_ptr<Buffer> buffer_;
  std::unique_ptr<std::istream> stream_;
};

class ProgramRun {
 public:
  // Starts `entry` with `args` (args[0] is the program's name) and the run's limit in seconds.
  // `working_folder`, when not empty, is the current folder while the program runs.
  ProgramRun(ProgramEntry entry, std::vector<std::string> args, double limit_seconds,
             const std::string& working_folder = "");
  // Waits for the program (closing its input first), within the limit.
  ~ProgramRun();
  ProgramRun(const ProgramRun&) = delete;
  ProgramRun& operator=(const ProgramRun&) = delete;

  void PushLine(const std::string& line) { input_.Push(line); }
  void CloseInput() { input_.Close(); }

  // True once the output holds `text` (at least `times` times), waiting at most `seconds`
  // (and never past the limit).
  bool WaitForOutput(const std::string& text, double seconds, int times = 1);
  std::string OutputSoFar();
  bool Ended();

  // Waits for the end of the run; aborts when the limit passes first.
  ProgramResult Wait();

 private:
  void ReadOutput(int pipe_read);
  void Overrun();

  LineFeed input_;
  std::string name_;
  double limit_seconds_;
  double started_ = 0;
  std::unique_lock<std::mutex> turn_;  // runs take turns at the process's stdout
  int saved_stdout_ = -1;
  std::string saved_folder_;
  std::thread reader_;
  std::thread program_;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::string output_;
  bool ended_ = false;
  bool restored_ = false;
  int exit_code_ = 0;
  double ended_at_ = 0;
};

// The whole run in one call: the lines are pushed, input is closed, the run waited for.
ProgramResult RunProgram(ProgramEntry entry, std::vector<std::string> args,
                         const std::vector<std::string>& input_lines, double limit_seconds);

}  // namespace programs
}  // namespace corvan
