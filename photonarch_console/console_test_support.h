#pragma once

// Test support for the console: its output captured around direct calls, and whole runs of its
// body in-process on the simulation kit's program runner (testing/programs/program_runner.h),
// built with the test's console options.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "corvanlib/devices/device_registry.h"
#include "corvanlib/devices/imu_thread.h"
#include "corvanlib/devices/optical_thread.h"
#include "corvanlib/devices/usb_polling_thread.h"
#include "corvanlib/devices/vr_controller_usb_thread.h"
#include "photonarch_console/console_main.h"
#include "testing/programs/program_runner.h"
#include "testing/support/wait_until.h"

namespace corvan {

// Everything written to standard output while it lives, for calls the test makes itself.
// Standard output is the file descriptor (the library's messages write to it directly), so the
// capture swaps descriptor 1 for a file, with the C stream made line-buffered as the program's
// `main` makes it.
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

// A run that overruns this has hung: the runner shows its output and aborts.
constexpr double kConsoleRunLimitSeconds = 120.0;

// The console's settling step for tests: instead of sleeping, waits until the polling thread
// has tried to open each of the device's report threads and the pass of the last attempt has
// ended, so that the first typed line never finds a device still opening. A bounded wait: a
// loaded machine may take longer than the program's own settling time.
inline void WaitForOpenAttempts(SharedDeviceEntry& device) {
  const CPhotonarchThreadBase* threads[] = {device.imuThread, device.opticalThread,
                                            device.controllerThread};
  const bool attempted = WaitUntil(
      [&] {
        for (const CPhotonarchThreadBase* thread : threads) {
          if (thread != nullptr && thread->registered && !thread->tried) return false;
        }
        return true;
      },
      kConsoleRunLimitSeconds / 2);
  if (!attempted) ADD_FAILURE() << device.serial << ": the device was never tried";
  UsbThread_WaitForPassEnd();
}

// What the console's tests start from: no settling sleep and no device-arrival watcher.
inline ConsoleOptions QuickConsoleOptions() {
  ConsoleOptions options;
  options.settle = WaitForOpenAttempts;
  options.deviceEvents = [] { return std::unique_ptr<IDeviceEventSource>(); };
  return options;
}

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
  const std::vector<std::string>& texts() const { return texts_; }

 private:
  std::vector<std::string> texts_;
  std::vector<char*> pointers_;
};

// The console's body as a program entry, built with `options`.
inline programs::ProgramEntry ConsoleEntry(const ConsoleOptions& options) {
  return [options](int argc, char** argv, std::istream& input) {
    return RunConsoleProgram(argc, argv, input, options);
  };
}

// The lines of `text`; a last line without its newline counts too.
inline std::vector<std::string> InputLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t from = 0;
  for (size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', from)) {
    lines.push_back(text.substr(from, end - from));
    from = end + 1;
  }
  if (from < text.size()) lines.push_back(text.substr(from));
  return lines;
}

struct ConsoleRunResult {
  int exitCode = -1;
  std::string out;
};

// A whole run on `args` with `input` as all of the input.
inline ConsoleRunResult RunConsoleOnce(const std::vector<std::string>& args,
                                       const std::string& input, const ConsoleOptions& options) {
  const programs::ProgramResult result =
      programs::RunProgram(ConsoleEntry(options), ConsoleArgs(args).texts(), InputLines(input),
                           kConsoleRunLimitSeconds);
  return {result.exit_code, result.output};
}

// A run on its own thread, fed by the test while it runs.
class ConsoleSession {
 public:
  ConsoleSession(const std::vector<std::string>& args, const ConsoleOptions& options)
      : run_(ConsoleEntry(options), ConsoleArgs(args).texts(), kConsoleRunLimitSeconds) {}

  void Feed(const std::string& text) {
    for (const std::string& line : InputLines(text)) run_.PushLine(line);
  }
  void EndInput() { run_.CloseInput(); }
  std::string Out() { return run_.OutputSoFar(); }
  // Waits up to `seconds` for the output to hold `text` `count` times.
  bool WaitForOutput(const std::string& text, int count, double seconds) {
    return run_.WaitForOutput(text, seconds, count);
  }
  // The exit code once the run ended within `seconds`; -1 when it did not.
  int WaitForExit(double seconds) {
    if (!WaitUntil([this] { return run_.Ended(); }, seconds)) return -1;
    return run_.Wait().exit_code;
  }
  programs::ProgramRun& run() { return run_; }

  static int Count(const std::string& text, const std::string& part) {
    int count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
      ++count;
    }
    return count;
  }

 private:
  programs::ProgramRun run_;
};

}  // namespace corvan
