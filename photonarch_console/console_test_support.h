#pragma once

// Runs the console's body in-process for tests: its standard output captured as bytes, its
// input fed line by line while it runs. Standard output is the file descriptor (the library's
// messages write to it directly), so the capture swaps descriptor 1 for a file, with the C
// stream made line-buffered as the program's `main` makes it.

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <future>
#include <mutex>
#include <streambuf>
#include <string>
#include <vector>

#include "photonarch_console/console_main.h"
#include "testing/support/wait_until.h"

namespace corvan {

// Everything written to standard output while it lives.
class CapturedStdout {
 public:
  CapturedStdout() {
    std::fflush(stdout);
    file_ = std::tmpfile();
    saved_ = dup(STDOUT_FILENO);
    dup2(fileno(file_), STDOUT_FILENO);
    std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
  }
  ~CapturedStdout() {
    Restore();
    std::fclose(file_);
  }
  CapturedStdout(const CapturedStdout&) = delete;
  CapturedStdout& operator=(const CapturedStdout&) = delete;

  // What was written so far (the C stream flushed first).
  std::string Text() {
    if (saved_ >= 0) std::fflush(stdout);
    std::string text;
    char buffer[4096];
    const int descriptor = fileno(file_);
    for (off_t at = 0;;) {
      const ssize_t got = pread(descriptor, buffer, sizeof(buffer), at);
      if (got <= 0) break;
      text.append(buffer, static_cast<size_t>(got));
      at += got;
    }
    return text;
  }
  // Gives descriptor 1 back; Text still reads what was captured.
  void Restore() {
    if (saved_ < 0) return;
    std::fflush(stdout);
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
    saved_ = -1;
  }

 private:
  FILE* file_ = nullptr;
  int saved_ = -1;
};

// Input that the test feeds while the program reads it: a read waits for the next line or
// for the end of the input.
class FedInput : public std::streambuf {
 public:
  void Feed(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    pending_ += text;
    changed_.notify_all();
  }
  void End() {
    std::lock_guard<std::mutex> lock(mutex_);
    ended_ = true;
    changed_.notify_all();
  }

 protected:
  int_type underflow() override {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return !pending_.empty() || ended_; });
    if (pending_.empty()) return traits_type::eof();
    current_.swap(pending_);
    pending_.clear();
    setg(&current_[0], &current_[0], &current_[0] + current_.size());
    return traits_type::to_int_type(current_[0]);
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string pending_;
  std::string current_;
  bool ended_ = false;
};

struct ConsoleRunResult {
  int exitCode = -1;
  std::string out;
};

// The body's arguments as the program would get them, the program name first.
class ConsoleArgs {
 public:
  explicit ConsoleArgs(std::vector<std::string> args) : texts_(std::move(args)) {
    texts_.insert(texts_.begin(), "photonarch_console");
    for (std::string& text : texts_) pointers_.push_back(&text[0]);
    pointers_.push_back(nullptr);
  }
  int argc() const { return static_cast<int>(texts_.size()); }
  char** argv() { return pointers_.data(); }

 private:
  std::vector<std::string> texts_;
  std::vector<char*> pointers_;
};

// A whole run on `args` with `input` as all of the input.
inline ConsoleRunResult RunConsoleOnce(const std::vector<std::string>& args,
                                       const std::string& input, const ConsoleOptions& options) {
  ConsoleArgs arguments(args);
  FedInput fed;
  fed.Feed(input);
  fed.End();
  std::istream stream(&fed);
  ConsoleRunResult result;
  CapturedStdout captured;
  result.exitCode = RunConsoleProgram(arguments.argc(), arguments.argv(), stream, options);
  result.out = captured.Text();
  return result;
}

// A run on its own thread, fed by the test while it runs.
class ConsoleSession {
 public:
  ConsoleSession(const std::vector<std::string>& args, const ConsoleOptions& options)
      : arguments_(args), stream_(&input_) {
    finished_ = std::async(std::launch::async, [this, options] {
      return RunConsoleProgram(arguments_.argc(), arguments_.argv(), stream_, options);
    });
  }
  ~ConsoleSession() {
    input_.End();
    if (finished_.valid()) finished_.wait();
  }

  void Feed(const std::string& text) { input_.Feed(text); }
  void EndInput() { input_.End(); }
  std::string Out() { return captured_.Text(); }
  // Waits up to `seconds` for the output to hold `text` `count` times.
  bool WaitForOutput(const std::string& text, int count, double seconds) {
    return WaitUntil([&] { return Count(Out(), text) >= count; }, seconds);
  }
  // The exit code once the run ended within `seconds`; -1 when it did not.
  int WaitForExit(double seconds) {
    if (!finished_.valid()) return -1;
    if (finished_.wait_for(std::chrono::duration<double>(seconds)) != std::future_status::ready) {
      return -1;
    }
    return finished_.get();
  }

  static int Count(const std::string& text, const std::string& part) {
    int count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
      ++count;
    }
    return count;
  }

 private:
  CapturedStdout captured_;
  ConsoleArgs arguments_;
  FedInput input_;
  std::istream stream_;
  std::future<int> finished_;
};

}  // namespace corvan
