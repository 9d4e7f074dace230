#include "photonarch_console/console_main.h"

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <sstream>
#include <streambuf>
#include <string>
#include <utility>
#include <vector>

#include "corvanlib/devices/device_registry.h"
#include "corvanlib/platform/file_io.h"
#include "corvanlib/platform/paths.h"
#include "photonarch_console/console_help.h"
#include "photonarch_console/console_program_test.h"
#include "photonarch_console/console_test_support.h"
#include "testing/hidsim/hidsim_gtest.h"
#include "testing/hidsim/receiver_device.h"
#include "testing/hidsim/tracked_device.h"
#include "testing/support/message_capture.h"
#include "testing/support/scratch_working_folder.h"

namespace corvan {
namespace console_main_test {

using hidsim::Fn;

constexpr double kWaitSeconds = 20.0;  // generous, for sanitizer builds on a loaded machine
const std::string kBanner = "Version:  photonarch_console  " CORVAN_TEST_VERSION_DIGITS "\n";
const std::string kUnknown = "Unknown command.  Type \"help\"\n";
const std::string kNoDevice = "No connected photonarch device found.\n";
const std::string kNoMatch = "No matching connected photonarch device found.\n";

// The output without the text lines that the worker passes on from a running source: they
// come whenever the source has one, also between a prompt and its reply.
std::string WithoutSourceLines(std::string out) {
  for (const char* start : {"SwSyncDetect ", "Warning: TDM ", "TDM sensorType "}) {
    for (size_t at = out.find(start); at != std::string::npos; at = out.find(start, at)) {
      const size_t end = out.find('\n', at);
      out.erase(at, end == std::string::npos ? std::string::npos : end - at + 1);
    }
  }
  return out;
}

TEST_F(ConsoleProgramTest, SwitchesThatEndWithExitTouchNoDevice) {
  AddTracker("PX-1001");
  const std::string kNeedsSerial = "Specify a device serial number with /serial preceding ";
  struct Case {
    std::vector<std::string> args;
    std::string out;       // after the banner
    std::string messages;  // through the library's message sink
    int exitCode;
  };
  const Case kCases[] = {
      {{"/exit"}, "", "", 0},
      {{"/IMU", "/Axis", "/dump", "/dump", "/Sync", "/sample", "/Sensorcheck", "/button", "/exit"},
       "imu: 1\naxis: 1 (filter:-1, printInterval:-1)\ndump: 1\ndump: 1\nsync: 1\nsample: 1\n"
       "sensorcheck: 1\nbutton: 1\n",
       "",
       0},
      {{"/imu", "/imu", "/axis", "/AXIS", "/exit"},
       "imu: 1\nimu: 0\naxis: 1 (filter:-1, printInterval:-1)\naxis: 0 (filter:-1, "
       "printInterval:-1)\n",
       "",
       0},
      {{"/isp", "/sob", "/dis", "tdm", "words", "//", "more", "/exit"}, "", "", 0},
      {{"/unpair", "/exit"}, "", kNeedsSerial + "/pair\n", 1},
      {{"/pairstop", "/exit"}, "", kNeedsSerial + "/pairstop\n", 1},
      // The result is the last switch's: a later success wins.
      {{"/unpair", "/unpairall", "/exit"}, "", kNeedsSerial + "/pair\n", 0},
      {{"/dongleinfo", "/exit"}, "Dongles:\n", "", 0},
      // "/exit" may come first: it only decides what happens after the switches.
      {{"/exit", "/serial"},
       "The command line switch [ /serial ] needs a value; none was given.\n",
       "",
       1},
      {{"/exit", "/pair"},
       "The command line switch [ /pair ] needs a value; none was given.\n",
       "",
       1},
      {{"/exit", "/PAIRALL"},
       "The command line switch [ /PAIRALL ] needs a value; none was given.\n",
       "",
       1},
      {{"/exit", "/forcepairall"},
       "The command line switch [ /forcepairall ] needs a value; none was given.\n",
       "",
       1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(Joined(c.args));
    hidsim::ClearJournal();
    const ConsoleRunResult run = Run(c.args);
    EXPECT_EQ(run.out, kBanner + c.out);
    EXPECT_EQ(messages_.Take(), c.messages);
    EXPECT_EQ(run.exitCode, c.exitCode);
    EXPECT_TRUE(hidsim::Journal(Fn::kOpen).empty());
  }
}

TEST_F(ConsoleProgramTest, SerialFilterWithoutMatchEndsTheRun) {
  AddTracker("PX-1001");
  struct Case {
    std::vector<std::string> args;
    std::string out;
    int exitCode;
  };
  const Case kCases[] = {
      // Once when the switch selects, once more when the connection loop does.
      {{"/serial", "abc"}, kNoMatch + kNoMatch, 0},
      {{"/serial", "abc", "/exit"}, kNoMatch, 0},
      {{"/serial", "zzz", "/pair", "100", "/exit"}, kNoMatch, 1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(Joined(c.args));
    const ConsoleRunResult run = Run(c.args);
    EXPECT_EQ(run.out, kBanner + c.out);
    EXPECT_EQ(run.exitCode, c.exitCode);
  }
  EXPECT_TRUE(hidsim::Journal(Fn::kOpen).empty());
}

TEST_F(ConsoleProgramTest, NothingAttachedEndsTheRunWithZero) {
  const ConsoleRunResult run = Run({});
  EXPECT_EQ(run.out, kBanner + "Attached photonarch receiver devices: 0\n" + kNoDevice);
  EXPECT_EQ(run.exitCode, 0);
}

TEST_F(ConsoleProgramTest, ReceiverSwitchesTellTheSelectedReceiver) {
  const std::string kFailed = "Unable to request wireless pairing\n";
  struct Case {
    std::string action;    // the switch and its value, between "/serial" and "/exit"
    bool fail;             // the receiver refuses every command
    hidsim::Bytes sent;    // the command's first bytes in feature report 255
    std::string messages;  // through the library's message sink
    int exitCode;
  };
  const Case kCases[] = {
      // 70000 is cut to its low 16 bits, 0x1170, sent little-endian after the enable byte.
      {"/pair 70000", false, {255, 0xAD, 3, 1, 0x70, 0x11}, "", 0},
      {"/pairstop", false, {255, 0xAD, 3, 0, 0, 0}, "", 0},
      {"/unpair", false, {255, 0xAF, 4, 'w', 'i', 'p', 'e'}, "", 0},
      {"/pair 5", true, {}, kFailed + "Failed to start dongle pairing\n", 3},
      {"/pairstop", true, {}, kFailed + "Failed to stop dongle pairing\n", 3},
      {"/unpair", true, {}, kFailed + "Failed to erase dongle pairing\n", 3},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.action);
    hidsim::Reset();
    hidsim::SetStrict(true);
    hidsim::ReceiverOptions options;
    options.serial = "RCV-2001";
    options.imu_rate_hz = 0;
    const std::string path =
        hidsim::PathsOf(hidsim::AddDevice(std::make_shared<hidsim::ReceiverDevice>(options)))[0];
    if (c.fail) hidsim::FailAlways(Fn::kSetFeature, path);
    std::vector<std::string> args = {"/serial", "rcv-2001"};
    std::istringstream action(c.action);
    for (std::string word; action >> word;) args.push_back(word);
    args.push_back("/exit");
    const ConsoleRunResult run = Run(args);
    EXPECT_EQ(run.out, kBanner);
    EXPECT_EQ(messages_.Take(), c.messages);
    EXPECT_EQ(run.exitCode, c.exitCode);
    if (c.sent.empty()) continue;
    int sent = 0;
    for (const hidsim::CallRecord& call : hidsim::Journal(Fn::kSetFeature, path)) {
      if (call.bytes.size() >= c.sent.size() &&
          std::equal(c.sent.begin(), c.sent.end(), call.bytes.begin())) {
        ++sent;
      }
    }
    EXPECT_EQ(sent, 1);
  }
}

TEST_F(ConsoleProgramTest, AnUnrecognisedSwitchEndsParsingAndThePromptRuns) {
  AddTracker("PX-1001");
  const ConsoleRunResult run = Run({"/raw", "haptic", "/exit"});
  EXPECT_NE(run.out.find("Unrecognized command line switch [ /raw ].\n"), std::string::npos);
  // Neither the word nor "/exit" was taken: the prompt ran until the input ended.
  EXPECT_EQ(FromPrompt(run.out), "px> ");
  EXPECT_EQ(run.exitCode, 0);
}

// Counts the opens of one file while it lives.
class FileOpens {
 public:
  explicit FileOpens(const std::string& path) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (fd_ >= 0) watch_ = inotify_add_watch(fd_, path.c_str(), IN_OPEN);
  }
  ~FileOpens() {
    if (fd_ >= 0) close(fd_);
  }
  FileOpens(const FileOpens&) = delete;
  FileOpens& operator=(const FileOpens&) = delete;

  bool ok() const { return watch_ >= 0; }
  // The opens since the last call.
  int Take() {
    int opens = 0;
    alignas(inotify_event) char buffer[4096];
    for (ssize_t got; (got = read(fd_, buffer, sizeof(buffer))) > 0;) {
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        if ((event->mask & IN_OPEN) != 0) ++opens;
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    return opens;
  }

 private:
  int fd_;
  int watch_ = -1;
};

// The reports written to the interface at `path`, in order: their ids and bytes.
std::vector<std::string> SentTo(const std::string& path) {
  std::vector<std::string> sent;
  for (const hidsim::CallRecord& call : hidsim::Journal()) {
    if (call.path != path || (call.fn != Fn::kSetFeature && call.fn != Fn::kWrite)) continue;
    std::string text = std::string(call.function) + " " + std::to_string(call.report_id) + ":";
    for (const uint8_t byte : call.bytes) text += " " + std::to_string(byte);
    sent.push_back(text);
  }
  return sent;
}

// A command's value that begins with "/" (an absolute path) reads as a switch that the console
// does not know. The command it cut short is not run: without its value it would take its
// default file.
TEST_F(ConsoleProgramTest, ACommandCutShortByAnUnrecognisedSwitchIsNotRun) {
  ScratchWorkingFolder folder("console_cut_short");
  ASSERT_TRUE(folder.ok());
  const std::string stored = SensorConfig(6);
  AddTracker("PX-1011", stored);
  // The default file of "uploadconfig" and "downloadconfig", unlike the device's configuration.
  ASSERT_TRUE(Path_WriteTextFile("PX-1011.json", SensorConfig(8).c_str()));
  hidsim::ClearJournal();
  ASSERT_EQ(Run({}).exitCode, 0);
  const std::vector<std::string> connecting = SentTo(imuPath_);
  ASSERT_FALSE(connecting.empty());
  FileOpens default_opens("PX-1011.json");
  ASSERT_TRUE(default_opens.ok());
  struct Case {
    std::vector<std::string> args;
    std::string printed;  // from the unrecognised switch on, to the connection
    std::string tail;     // the end of the output; empty: the prompt ran
  };
  const Case kCases[] = {
      {{"uploadconfig", "/some/abs/path.json"},
       "Unrecognized command line switch [ /some/abs/path.json ].\n"
       "Command [ uploadconfig ] not run.\n",
       ""},
      {{"dc", "/some/abs/x.json"},
       "Unrecognized command line switch [ /some/abs/x.json ].\nCommand [ dc ] not run.\n",
       ""},
      {{"save", "/abs/f"},
       "Unrecognized command line switch [ /abs/f ].\nCommand [ save ] not run.\n",
       ""},
      // All the words since the last "//" go; the lines it queued before still run.
      {{"imu", "//", "sample", "//", "uc", "x", "/abs/p.json", "dc"},
       "Unrecognized command line switch [ /abs/p.json ].\nCommand [ uc x ] not run.\n",
       "imu: 1\nsample: 1\n"},
      {{"imu", "//", "/abs/p.json", "uc"},
       "Unrecognized command line switch [ /abs/p.json ].\n",
       "imu: 1\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(Joined(c.args));
    hidsim::ClearJournal();
    const ConsoleRunResult run = Run(c.args);
    EXPECT_EQ(run.exitCode, 0);
    const size_t from = run.out.find("Unrecognized");
    ASSERT_NE(from, std::string::npos) << run.out;
    EXPECT_EQ(run.out.substr(from, c.printed.size()), c.printed);
    EXPECT_EQ(Count(run.out, " not run.\n"), Count(c.printed, " not run.\n"));
    if (c.tail.empty()) {
      EXPECT_EQ(FromPrompt(run.out), "px> ");
    } else {
      EXPECT_EQ(run.out.find("px> "), std::string::npos);
      ASSERT_GE(run.out.size(), c.tail.size());
      EXPECT_EQ(run.out.substr(run.out.size() - c.tail.size()), c.tail);
    }
    // The device got what connecting sends, and nothing more; no default file was read.
    EXPECT_EQ(SentTo(imuPath_), connecting);
    EXPECT_EQ(tracker_->ConfigText(), stored);
    EXPECT_EQ(default_opens.Take(), 0);
  }
  EXPECT_EQ(Path_ReadTextFile("PX-1011.json"), SensorConfig(8));
  EXPECT_FALSE(Path_Exists("photonarch_console_save.txt"));
}

TEST_F(ConsoleProgramTest, QueuedLinesRunInPlaceOfThePrompt) {
  AddTracker("PX-1001");
  struct Case {
    std::vector<std::string> args;
    std::string tail;  // the end of the output
  };
  const Case kCases[] = {
      {{"help", "//", "imu"}, std::string(kConsoleHelpText) + "imu: 1\n"},
      {{"//"}, kUnknown},  // an empty queued line
      {{"axis", "4", "//", "//", "dump", "1"},
       "axis: 1 (filter:4, printInterval:-1)\n" + kUnknown + "dump: 1\n"},
      {{"quit"}, kUnknown},  // "quit" belongs to the prompt
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(Joined(c.args));
    const ConsoleRunResult run = Run(c.args, "imu\nimu\n");
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out.find("px> "), std::string::npos);
    ASSERT_GE(run.out.size(), c.tail.size());
    EXPECT_EQ(run.out.substr(run.out.size() - c.tail.size()), c.tail);
    EXPECT_EQ(Count(run.out, kUnknown), Count(c.tail, kUnknown));
  }
}

TEST_F(ConsoleProgramTest, ThePromptEndsAtQuitExitOrTheEndOfInput) {
  AddTracker("PX-1001");
  struct Case {
    const char* name;
    std::string last;  // empty: the input ends instead
  };
  const Case kCases[] = {
      {"quit", "quit\n"}, {"exit", "exit\n"}, {"quit CRLF", "quit\r\n"}, {"end of input", ""}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ConsoleSession session({}, Quick());
    ASSERT_TRUE(session.WaitForOutput("px> ", 1, kWaitSeconds));
    session.Feed("Help\n");
    ASSERT_TRUE(session.WaitForOutput("px> ", 2, kWaitSeconds));
    if (c.last.empty()) {
      session.EndInput();
    } else {
      session.Feed(c.last);
    }
    EXPECT_EQ(session.WaitForExit(kWaitSeconds), 0);
    EXPECT_EQ(FromPrompt(session.Out()), "px> " + kUnknown + "px> ");
  }
}

// `bytes` NUL bytes without a line end, as /dev/zero gives them, made as they are read; then
// `tail`.
class EndlessLineBuffer : public std::streambuf {
 public:
  EndlessLineBuffer(size_t bytes, std::string tail)
      : block_(64 * 1024, '\0'), left_(bytes), tail_(std::move(tail)) {}

 protected:
  int_type underflow() override {
    std::string* text = &block_;
    size_t size = std::min(left_, block_.size());
    left_ -= size;
    if (size == 0 && !tail_given_) {
      tail_given_ = true;
      text = &tail_;
      size = tail_.size();
    }
    if (size == 0) return traits_type::eof();
    setg(text->data(), text->data(), text->data() + size);
    return traits_type::to_int_type((*text)[0]);
  }

 private:
  std::string block_;
  size_t left_;
  std::string tail_;
  bool tail_given_ = false;
};

// The largest resident size of this process so far, in bytes.
size_t PeakResidentBytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<size_t>(usage.ru_maxrss) * 1024;
}

TEST_F(ConsoleProgramTest, AnEndlessLineIsDiscardedAsItIsRead) {
  AddTracker("PX-1012");
  const ConsoleOptions options = Quick();
  const auto run_on = [&options](size_t bytes, const std::string& tail) {
    EndlessLineBuffer buffer(bytes, tail);
    std::istream input(&buffer);
    const programs::ProgramEntry entry = [&](int argc, char** argv, std::istream&) {
      return RunConsoleProgram(argc, argv, input, options);
    };
    return programs::RunProgram(entry, ConsoleArgs({}).texts(), {}, kConsoleRunLimitSeconds);
  };
  const programs::ProgramResult ordinary = run_on(0, "imu\nquit\n");
  EXPECT_EQ(ordinary.exit_code, 0);
  EXPECT_EQ(FromPrompt(ordinary.output), "px> imu: 1\npx> ");

  const std::string kTooLong = "Input line too long (more than 1048576 bytes); discarded.\n";
  struct Case {
    const char* name;
    std::string tail;
    std::string printed;  // from the first prompt on
  };
  const Case kCases[] = {
      {"then lines", "\nimu\nquit\n", "px> " + kTooLong + "px> imu: 1\npx> "},
      {"then quit on the same line", "quit\n", "px> " + kTooLong + "px> "},
      {"then the end of the input", "", "px> " + kTooLong + "px> "},
  };
  // Never held whole: each run's peak is the one before it, give or take the line's limit (and
  // under AddressSanitizer what its quarantine keeps of the run).
  constexpr size_t kAllowedBytes = size_t{16} << 20;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const size_t peak_before = PeakResidentBytes();
    const programs::ProgramResult endless = run_on(size_t{300} << 20, c.tail);
    EXPECT_EQ(endless.exit_code, 0);
    EXPECT_EQ(FromPrompt(endless.output), c.printed);
    EXPECT_LE(PeakResidentBytes(), peak_before + kAllowedBytes);
  }
}

TEST_F(ConsoleProgramTest, ConnectingReadsTheConfiguration) {
  struct Case {
    const char* name;
    std::optional<std::string> config;
    std::string printed;  // between the device list and the prompt
    bool whole;           // false: the start of it (the parser's own text follows)
  };
  const Case kCases[] = {
      {"four sensors", SensorConfig(4), "------ WARNING!  Photonarch config has 4 sensors!\n",
       true},
      {"five sensors", SensorConfig(5), "", true},
      {"not JSON", std::string("{\"device_class\": "),
       "Error parsing config JSON: * Line 1, Column 18\n", false},
      {"none stored", std::nullopt, "", true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    hidsim::Reset();
    hidsim::SetStrict(true);
    AddTracker("PX-1001", c.config);
    const ConsoleRunResult run = Run({}, "quit\n");
    const std::string list = "\tPX-1001\n";
    const size_t from = run.out.find(list);
    const size_t to = run.out.find("\npx> ");
    ASSERT_NE(from, std::string::npos) << run.out;
    ASSERT_NE(to, std::string::npos) << run.out;
    const std::string printed = run.out.substr(from + list.size(), to - from - list.size());
    EXPECT_EQ(c.whole ? printed : printed.substr(0, c.printed.size()), c.printed);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(hidsim::OpenHandleCount(), 0);
  }
}

TEST_F(ConsoleProgramTest, TheSyncDetectSwitchReachesTheDevice) {
  struct Case {
    std::vector<std::string> args;
    int reportValue;  // what the device got on its sync-mode report
  };
  const Case kCases[] = {{{}, 0}, {{"/sob"}, 1}, {{"/SOB", "/sob"}, 1}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(Joined(c.args));
    hidsim::Reset();
    hidsim::SetStrict(true);
    AddTracker("PX-1010");
    EXPECT_EQ(Run(c.args, "quit\n").exitCode, 0);
    EXPECT_EQ(tracker_->HostState().sync_mode_byte, c.reportValue);
  }
}

TEST_F(ConsoleProgramTest, TheAttachedDeviceIdReachesTheRegistry) {
  AddTracker("PX-1002", SensorConfig(6, "0x00AB1234"));
  DeviceRegistry_SetAttachedDeviceId("PX-1002", 0);
  EXPECT_EQ(Run({}, "quit\n").exitCode, 0);
  EXPECT_EQ(DeviceRegistry_GetAttachedDeviceId("PX-1002"), 0x00AB1234);
}

TEST_F(ConsoleProgramTest, IspRebootsUntilTheDeviceHasLeft) {
  const std::string rebooting = "Rebooting in ISP mode...\n";
  for (int requests_to_leave : {1, 2}) {
    SCOPED_TRACE(requests_to_leave);
    hidsim::Reset();
    hidsim::SetStrict(true);
    const hidsim::DeviceId id = AddTracker("PX-1003");
    // The device leaves at the request that many (simple messages go out on report 1).
    auto requests = std::make_shared<int>(0);
    hidsim::SetWriteHandler(imuPath_, 1, [id, requests, requests_to_leave](const hidsim::Bytes&) {
      if (++*requests == requests_to_leave) hidsim::Unplug(id);
      return true;
    });
    const ConsoleRunResult run = Run({"/isp", "imu"}, "imu\n");
    EXPECT_EQ(Count(run.out, rebooting), requests_to_leave);
    // Then the selection finds nothing (the polling thread may report the closed device between).
    const std::string gone = "Attached photonarch receiver devices: 0\n" + kNoDevice;
    ASSERT_GE(run.out.size(), gone.size());
    EXPECT_EQ(run.out.substr(run.out.size() - gone.size()), gone) << run.out;
    EXPECT_LT(run.out.rfind(rebooting), run.out.size() - gone.size());
    EXPECT_EQ(run.out.find("px> "), std::string::npos);
    EXPECT_EQ(run.out.find("imu: 1"), std::string::npos);  // no queued line ran
    EXPECT_EQ(run.exitCode, 0);
    // Each connection let go of the device before the next selection.
    EXPECT_EQ(static_cast<int>(hidsim::Journal(Fn::kOpen, imuPath_).size()), requests_to_leave);
    EXPECT_EQ(hidsim::OpenHandleCount(), 0);
  }
}

TEST_F(ConsoleProgramTest, AFailedIspRequestEndsTheRunWithOne) {
  AddTracker("PX-1004");
  hidsim::FailAlways(Fn::kWrite, imuPath_);
  const ConsoleRunResult run = Run({"/isp"}, "quit\n");
  EXPECT_EQ(Count(run.out, "Error starting ISP mode.\n"), 1);
  EXPECT_EQ(run.out.find("px> "), std::string::npos);
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(hidsim::OpenHandleCount(), 0);
}

TEST_F(ConsoleProgramTest, DisOnADeviceStartsTheSyncDetectSource) {
  AddTracker("PX-1005");
  const ConsoleRunResult run = Run({}, "dis\ndis\nquit\n");
  EXPECT_NE(WithoutSourceLines(run.out).find("px> Enabled source: auto disambiguator (right sync)\n"
                         "px> Stopping source: auto disambiguator (right sync)\npx> "),
            std::string::npos)
      << run.out;
  EXPECT_EQ(run.exitCode, 0);
}

TEST_F(ConsoleProgramTest, AModeTheFactoryRefusesLeavesNoSource) {
  AddTracker("PX-1006");
  // "/dis" takes the next argument as its mode, whatever it is.
  const ConsoleRunResult run = Run({"/dis", "/imu"}, "dis\nquit\n");
  EXPECT_NE(
      messages_.Take().find("photonarch_console: Warning: Unknown disambiguation mode: /imu\n"),
      std::string::npos);
  EXPECT_EQ(run.out.find("imu: 1"), std::string::npos);
  // No source was running, so a bare "dis" starts one.
  EXPECT_NE(WithoutSourceLines(run.out).find("px> Enabled source: auto disambiguator (right sync)\n"),
            std::string::npos);
  EXPECT_EQ(run.exitCode, 0);
}

TEST_F(ConsoleProgramTest, RunsInOneProcessShareNothing) {
  AddTracker("PX-1007");
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(Run({"/imu", "/exit"}).out, kBanner + "imu: 1\n");
    const ConsoleRunResult run = Run({"/dis", "tdm"}, "imu\nrecord\nrecord\nquit\n");
    EXPECT_NE(WithoutSourceLines(run.out).find(
                  "px> imu: 1\npx> record: 1\npx> record: 0, total samples: 0\n"),
              std::string::npos)
        << run.out;
    EXPECT_EQ(run.exitCode, 0);
  }
}

TEST_F(ConsoleProgramTest, DisThenQuitEndsPromptly) {
  AddTracker("PX-1008");
  ConsoleSession session({}, Quick());
  ASSERT_TRUE(session.WaitForOutput("px> ", 1, kWaitSeconds));
  session.Feed("dis\n");
  ASSERT_TRUE(session.WaitForOutput("px> ", 2, kWaitSeconds));
  session.Feed("quit\n");
  EXPECT_EQ(session.WaitForExit(kWaitSeconds), 0);
  EXPECT_EQ(hidsim::OpenHandleCount(), 0);
}

TEST_F(ConsoleProgramTest, TheProgramEntryWaitsForTheDeviceToSettle) {
  AddTracker("PX-1009");
  const programs::ProgramResult result =
      programs::RunProgram(ConsoleMain, {"photonarch_console"}, {"imu"}, kConsoleRunLimitSeconds);
  const std::string& out = result.output;
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(out.substr(0, kBanner.size()), kBanner);
  EXPECT_EQ(FromPrompt(out), "px> imu: 1\npx> ");
}

// "quit" lets the device go while the polling thread is still reading its reports: that must
// never read as a device error. Each run quits as soon as the prompt shows, with the device
// streaming and its next reads slowed, so that the quit finds the polling thread inside the
// device's read loop.
TEST_F(ConsoleProgramTest, QuitLetsAStreamingDeviceGoWithoutADeviceError) {
  hidsim::TrackedDeviceOptions options;
  options.serial = "PX-1010";  // IMU reports at 1 kHz
  tracker_ = std::make_shared<hidsim::TrackedDevice>(options);
  imuPath_ = hidsim::PathsOf(hidsim::AddDevice(tracker_))[0];
  constexpr int kRuns = 200;
  for (int i = 0; i < kRuns; ++i) {
    SCOPED_TRACE("run " + std::to_string(i));
    ConsoleSession session({}, Quick());
    ASSERT_TRUE(session.WaitForOutput("px> ", 1, kWaitSeconds));
    hidsim::DelayCalls(Fn::kRead, imuPath_, 0.002, 3);
    session.Feed("quit\n");
    ASSERT_EQ(session.WaitForExit(kWaitSeconds), 0);
    hidsim::ClearFaults();
    const std::string messages = messages_.Take();
    ASSERT_EQ(messages.find("HID device error"), std::string::npos) << messages;
    ASSERT_EQ(session.Out().find("HID device error"), std::string::npos);
  }
  EXPECT_EQ(hidsim::OpenHandleCount(), 0);
}

}  // namespace console_main_test
}  // namespace corvan
