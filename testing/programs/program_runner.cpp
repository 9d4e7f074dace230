/*
 * Runs a program body on its own thread inside the test process, with fd 1 redirected into a pipe
 * that a reader thread drains into output_. The body reads its input from a LineFeed that the test
 * fills line by line. A process-wide mutex gives one run at a time the real stdout: the
 * constructor takes it, and Wait releases it once fd 1 and the working folder are restored. Waits
 * use a deadline counted from the run's start; a run that passes it aborts the process.
 */
#include "testing/programs/program_runner.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <streambuf>
#include <system_error>
#include <utility>

namespace corvan {
namespace programs {
namespace {

// Held by a ProgramRun from its constructor until its Wait, so a second run's constructor blocks
// until the first has restored fd 1.
std::mutex stdout_turn;

// Deadlines are kept as double seconds of the steady clock; At turns them back into time points
// for wait_until.
double WallSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::chrono::steady_clock::time_point At(double wall_seconds) {
  return std::chrono::steady_clock::time_point(
      std::chrono::duration_cast<std::chrono::steady_clock::duration>(
          std::chrono::duration<double>(wall_seconds)));
}

// Both the C++ and C streams are flushed, so that bytes buffered before fd 1 changes go to where
// they were written for.
void FlushStdout() {
  std::cout.flush();
  std::fflush(stdout);
}

std::string CurrentFolder() {
  // A working folder longer than the buffer makes getcwd fail. The empty result then means the
  // folder is not restored afterwards.
  std::string folder(4096, '\0');
  if (getcwd(folder.data(), folder.size()) == nullptr) return "";
  folder.resize(folder.find('\0'));
  return folder;
}

}  // namespace

// Hands out one pushed line at a time; blocks while none is there and input is open.
class LineFeed::Buffer : public std::streambuf {
 public:
  void Push(std::string line) {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back(std::move(line));
    changed_.notify_all();
  }
  void Close() {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    changed_.notify_all();
  }

 protected:
  int_type underflow() override {
    std::unique_lock<std::mutex> lock(mutex_);
    // Lines pushed before Close are still handed out; end of input comes only once the queue is
    // empty and Close has been called.
    changed_.wait(lock, [this] { return !lines_.empty() || closed_; });
    if (lines_.empty()) return traits_type::eof();
    current_ = std::move(lines_.front());
    lines_.pop_front();
    // The get area points into current_, which must stay alive until the next underflow.
    // current_[0] exists because LineFeed::Push always adds a newline.
    setg(current_.data(), current_.data(), current_.data() + current_.size());
    return traits_type::to_int_type(current_[0]);
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::string> lines_;
  std::string current_;
  bool closed_ = false;
};

LineFeed::LineFeed() : buffer_(std::make_unique<Buffer>()) {
  // The stream is made after the buffer it reads. Members are destroyed in reverse order, so the
  // stream goes first.
  stream_ = std::make_unique<std::istream>(buffer_.get());
}

LineFeed::~LineFeed() = default;

void LineFeed::Push(const std::string& line) { buffer_->Push(line + "\n"); }

void LineFeed::Close() { buffer_->Close(); }

std::istream& LineFeed::stream() { return *stream_; }

ProgramRun::ProgramRun(ProgramEntry entry, std::vector<std::string> args, double limit_seconds,
                       const std::string& working_folder)
    : name_(args.empty() ? "program" : args[0]), limit_seconds_(limit_seconds), turn_(stdout_turn) {
  if (!working_folder.empty()) {
    saved_folder_ = CurrentFolder();
    if (chdir(working_folder.c_str()) != 0) {
      throw std::system_error(errno, std::generic_category(), "chdir " + working_folder);
    }
  }
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
  FlushStdout();
  // As the programs' own mains do for pxcalib: every byte goes out at once, so a test sees a
  // prompt without a newline. Left so after the run.
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  // Keeps the real stdout at a descriptor of 3 or more, closed on exec, so Wait or Overrun can put
  // it back. Closing fds[1] leaves fd 1 as the only write end, so the reader sees end of file once
  // fd 1 is restored.
  saved_stdout_ = fcntl(1, F_DUPFD_CLOEXEC, 3);
  dup2(fds[1], 1);
  close(fds[1]);
  // The reader starts before the program, so the pipe is drained while the program writes and a
  // full pipe does not block it.
  reader_ = std::thread([this, read_end = fds[0]] { ReadOutput(read_end); });
  started_ = WallSeconds();
  // argv points into the lambda's own copy of args, which lives for the whole call; like main's
  // argv, it ends with a null pointer.
  program_ = std::thread([this, entry, args = std::move(args)]() mutable {
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const int code = entry(static_cast<int>(args.size()), argv.data(), input_.stream());
    // ended_ does not mean output_ is complete: bytes may still be in the pipe. Only Wait's join
    // of the reader, after fd 1 is restored, makes it whole.
    FlushStdout();
    std::lock_guard<std::mutex> lock(mutex_);
    exit_code_ = code;
    ended_ = true;
    ended_at_ = WallSeconds();
    changed_.notify_all();
  });
}

ProgramRun::~ProgramRun() {
  // Only a run whose Wait was not called is finished here; closing its input first lets a body
  // that reads to end of input return.
  if (!restored_) {
    CloseInput();
    Wait();
  }
}

void ProgramRun::ReadOutput(int pipe_read) {
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(pipe_read, buffer, sizeof(buffer));
    // A read interrupted by a signal is retried. End of file, once every write end is closed, or
    // any other error ends the reader.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    std::lock_guard<std::mutex> lock(mutex_);
    output_.append(buffer, static_cast<size_t>(n));
    changed_.notify_all();
  }
  close(pipe_read);
}

std::string ProgramRun::OutputSoFar() {
  std::lock_guard<std::mutex> lock(mutex_);
  return output_;
}

bool ProgramRun::Ended() {
  std::lock_guard<std::mutex> lock(mutex_);
  return ended_;
}

bool ProgramRun::WaitForOutput(const std::string& text, double seconds, int times) {
  // The deadline is the earlier of now plus `seconds` and the run's own limit: started at 0 with a
  // limit of 10, a 5-second wait asked at 8 ends at 10.
  const double until = std::min(WallSeconds() + seconds, started_ + limit_seconds_);
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_until(lock, At(until), [&] {
    int found = 0;
    // Matches may overlap, since the search resumes one byte after each hit: "aa" is found twice
    // in "aaa". Counting stops at `times`.
    for (size_t at = output_.find(text); at != std::string::npos && found < times;
         at = output_.find(text, at + 1)) {
      ++found;
    }
    return found >= times;
  });
}

void ProgramRun::Overrun() {
  FlushStdout();
  // fd 1 gets the real stdout back before abort, which ends the whole process, including the
  // program thread that could not be joined.
  dup2(saved_stdout_, 1);
  std::string output;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    output = output_;
  }
  std::fprintf(stderr,
               "program_runner: %s did not end within %.1f s; what it wrote:\n%s\n"
               "program_runner: aborting\n",
               name_.c_str(), limit_seconds_, output.c_str());
  std::fflush(stderr);
  std::abort();
}

ProgramResult ProgramRun::Wait() {
  ProgramResult result;
  // A later Wait, or one from the destructor, returns the stored result without waiting or
  // restoring again.
  if (restored_) {
    std::lock_guard<std::mutex> lock(mutex_);
    return {exit_code_, output_, ended_at_ - started_};
  }
  {
    std::unique_lock<std::mutex> lock(mutex_);
    // Overrun never returns, so past this block the program has ended and its thread can be
    // joined.
    if (!changed_.wait_until(lock, At(started_ + limit_seconds_), [this] { return ended_; })) {
      lock.unlock();
      Overrun();
    }
  }
  program_.join();
  FlushStdout();
  dup2(saved_stdout_, 1);  // closes the pipe's last write end: the reader sees its end
  close(saved_stdout_);
  // fd 1 was restored just above, so the reader has seen end of file and output_ now holds every
  // byte.
  reader_.join();
  if (!saved_folder_.empty() && chdir(saved_folder_.c_str()) != 0) {
    std::fprintf(stderr, "program_runner: cannot return to %s\n", saved_folder_.c_str());
  }
  restored_ = true;
  // The turn is released only after stdout and the folder are back, so the next run starts from
  // the real state.
  turn_.unlock();
  std::lock_guard<std::mutex> lock(mutex_);
  return {exit_code_, output_, ended_at_ - started_};
}

ProgramResult RunProgram(ProgramEntry entry, std::vector<std::string> args,
                         const std::vector<std::string>& input_lines, double limit_seconds) {
  // No working folder is passed, so the program runs in the current folder.
  ProgramRun run(entry, std::move(args), limit_seconds);
  for (const std::string& line : input_lines) run.PushLine(line);
  run.CloseInput();
  return run.Wait();
}

}  // namespace programs
}  // namespace corvan
