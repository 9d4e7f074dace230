// The maintenance and status commands, run through the console's body against simulated
// devices.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "photonarch_console/console_program_test.h"
#include "testing/support/thread_count.h"
#include "testing/hidsim/headset_board.h"

namespace corvan {
namespace maintenance_commands_test {

using hidsim::Bytes;
using hidsim::Fn;

// Upper bound for every wait on output, thread counts and exit below.
constexpr double kWaitSeconds = 20.0;  // generous, for sanitizer builds on a loaded machine

// True when text begins with start; a text shorter than start compares unequal, so it gives false.
bool StartsWith(const std::string& text, const std::string& start) {
  return text.compare(0, start.size(), start) == 0;
}

class MaintenanceCommandsTest : public ConsoleProgramTest {
 protected:
  // Values of feature report `report_id` that the host set on the device, in order.
  std::vector<Bytes> Sets(int report_id) {
    std::vector<Bytes> sets;
    // Refused calls, those with a negative result, are left out, so only sets the device accepted
    // are returned.
    for (const hidsim::CallRecord& call : hidsim::Journal(Fn::kSetFeature, imuPath_)) {
      if (call.report_id == report_id && call.result >= 0) sets.push_back(call.bytes);
    }
    return sets;
  }
};

TEST_F(MaintenanceCommandsTest, StatusAndMaintenanceRows) {
  hidsim::TrackedDeviceOptions options;
  options.serial = "PX-1201";
  // The device sends only 46 bytes of counters: the last one's high half never arrives.
  options.error_counters = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 0xABCD000C};
  AddTracker(options);
  // Each entry is one command line, and Replies gives back one captured reply per line, in order.
  const std::vector<std::string> lines = {"errors",
                                          "schedule",
                                          "schedule enable",
                                          "schedule",
                                          "schedule test",
                                          "schedule disable",
                                          "schedule Test",
                                          "raw",
                                          "raw",
                                          "raw",
                                          "ispdiv",
                                          "ispdiv 3",
                                          "fpgaread",
                                          "fpgawrite 1",
                                          "fpgawrite 0x1FF 0x12345",
                                          "fpgaread 0x1FF",
                                          "fpgareset",
                                          "reboot",
                                          "wait",
                                          "sleep",
                                          "wait 1",
                                          "sleep 1",
                                          "poweroff"};
  const std::vector<std::string> replies = Replies(lines);
  const std::vector<std::string> expected = {
      "missing_rising_edge         : 1\n"
      "backward_time               : 2\n"
      "pulse_queue_overflow        : 3\n"
      "short_sync                  : 4\n"
      "long_sync                   : 5\n"
      "invalid_calibration_size    : 6\n"
      "invalid_calibration_crc     : 7\n"
      "invalid_calibration_version : 8\n"
      "queue_overflow              : 9\n"
      "spammy_sensor               : 10\n"
      "flags                       : 11\n"
      "long_optical_packet_delay   : 12\n",
      "Sensor Scheduling is 'disabled'\n",
      "Sensor Scheduling is 'enabled'\n",
      "Sensor Scheduling is 'enabled'\n",  // read back from the device
      "Sensor Scheduling is 'in test mode'\n"
      "Sensor Scheduling is in test mode.  Scheduling is simulated.\n"
      "\tAll sensor events that would be ignored will have 8000 added to their width.\n",
      "Sensor Scheduling is 'disabled'\n",
      "Invalid 'schedule' parameter: Test\n ",  // the word is compared exactly
      "Sync detect mode 1.\n",
      "Sync detect mode 2.\n",
      "Sync detect mode 0.\n",
      "Usage: ispdiv n\n",
      "",
      "fpgaread addr\n",
      "fpgawrite addr data\n",
      "Wrote 0x2345 to 0xFF\n",  // the address's low 8 bits, the data's low 16
      "0x2345\n",
      "Send FPGA reset request...  Nothing good is likely to happen!\n",
      "",
      "Usage: wait [milliseconds]\n",
      "Usage: sleep <ms>\n",
      "",
      "",
      "",
  };
  // Checking the sizes first keeps the per-line loop below from indexing past replies.
  ASSERT_EQ(replies.size(), expected.size());
  for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(replies[i], expected[i]) << lines[i];

  // Report 13 carries the scheduling mode: enable, test and disable set 1, 2 and 0; a bare
  // "schedule" and the refused "Test" send nothing.
  EXPECT_EQ(Sets(13), (std::vector<Bytes>{{13, 1}, {13, 2}, {13, 0}}));
  // The sync-detect report after each "raw": detection, on beam, off.
  const std::vector<Bytes> modes = Sets(4);
  // Only the last three report-4 sets, one per "raw" line, are compared.
  ASSERT_GE(modes.size(), 3u);
  EXPECT_EQ(std::vector<Bytes>(modes.end() - 3, modes.end()),
            (std::vector<Bytes>{{4, 1, 0, 0, 0}, {4, 3, 0, 0, 0}, {4, 0, 0, 0, 0}}));
  // Report 10 holds the address byte, then the data low byte first: 0xFF, 0x45, 0x23.
  EXPECT_EQ(Sets(10), std::vector<Bytes>{Bytes({10, 0xFF, 0x45, 0x23})});
  EXPECT_EQ(tracker_->FpgaRegister(0xFF), 0x2345);
  const hidsim::TrackedDeviceHostState host = tracker_->HostState();
  EXPECT_EQ(host.isp_divider, 3);
  EXPECT_EQ(host.reboot_modes, std::vector<int32_t>{1});
  EXPECT_EQ(host.simple_messages, std::vector<Bytes>{Bytes({3})});
  // The tracker has no controller interface and is not a receiver, so "poweroff" sends nothing.
  EXPECT_TRUE(tracker_->ControllerCommands().empty());  // no controller to switch off
}

TEST_F(MaintenanceCommandsTest, FailedDeviceCallsPrintTheirLines) {
  AddTracker("PX-1202");
  // FPGA reads fail inside the simulated tracker itself, not through an injected HID fault.
  tracker_->FailFpgaReads(true);
  // Error counters, FPGA write, sensor scheduling read, reboot.
  const std::pair<Fn, int> kRefused[] = {
      {Fn::kGetFeature, 3}, {Fn::kSetFeature, 10}, {Fn::kGetFeature, 13}, {Fn::kSetFeature, 22}};
  for (const auto& [fn, report] : kRefused) {
    // Each fault fails that call for that report id for the rest of the test.
    hidsim::InjectFault({fn, hidsim::Fault::Action::kFail, imuPath_, report, 0, hidsim::kForever});
  }
  // Failing every plain write turns "isp" and "fpgareset" into their error lines.
  hidsim::FailAlways(Fn::kWrite, imuPath_);
  const std::vector<std::string> lines = {"errors",        "isp",    "fpgareset", "fpgaread 1",
                                          "fpgawrite 1 2", "reboot", "schedule",  "imu"};
  EXPECT_EQ(Replies(lines), (std::vector<std::string>{
                                "Error reading Photonarch Error Report\n",
                                "Error starting ISP mode.\n",  // and the connection stays
                                "Error requesting FPGA reset.\n",
                                "fpgaread failed\n",
                                "fpgawrite failed\n",
                                "Failed to issue reboot command\n",
                                "Sensor Scheduling is 'disabled'\n",
                                "imu: 1\n",
                            }));
  // One open in all: a failed "isp" returns true, so the device is never selected again.
  EXPECT_EQ(hidsim::Journal(Fn::kOpen, imuPath_).size(), 1u);
}

// A negative wait would read as some 49 days and hold the prompt; it is refused, as is text
// that is no number, and the prompt goes on. Valid numbers are read as before.
TEST_F(MaintenanceCommandsTest, NegativeOrNonNumericWaitsAreRefused) {
  AddTracker("PX-1209");
  struct Case {
    const char* line;
    const char* reply;
  };
  const Case kCases[] = {
      {"sleep abc", "Invalid 'sleep' duration: abc (milliseconds, 0 or more)\n"},
      {"wait x1", "Invalid 'wait' duration: x1 (milliseconds, 0 or more)\n"},
      {"sleep ", "Invalid 'sleep' duration:  (milliseconds, 0 or more)\n"},  // an empty word
      {"sleep -1", "Invalid 'sleep' duration: -1 (milliseconds, 0 or more)\n"},
      {"wait -1", "Invalid 'wait' duration: -1 (milliseconds, 0 or more)\n"},
      {"wait -0x10", "Invalid 'wait' duration: -0x10 (milliseconds, 0 or more)\n"},
      {"sleep -99999999999", "Invalid 'sleep' duration: -99999999999 (milliseconds, 0 or more)\n"},
      {"sleep -0", ""},
      {"wait 0x2", ""},
      {"sleep 1ms", ""},  // what follows the number is ignored
      {"raw", "Sync detect mode 1.\n"},
  };
  // All lines run in one session, so the final "raw" shows that the prompt still answers after the
  // refusals.
  std::vector<std::string> lines;
  for (const Case& c : kCases) lines.push_back(c.line);
  const std::vector<std::string> replies = Replies(lines);
  for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(replies[i], kCases[i].reply) << lines[i];
}

TEST_F(MaintenanceCommandsTest, VersionNamesTheBoardAndTheController) {
  hidsim::TrackedDeviceOptions options;
  // Product 0x2012 gives the tracker a controller interface, so "version" also ends with the three
  // controller lines.
  options.product_id = 0x2012;  // with a controller interface of its own
  options.serial = "PX-1203";
  AddTracker(options);
  const std::string reply = Replies({"version"})[0];
  EXPECT_TRUE(StartsWith(
      reply, "Quillon Board Model: 3\nQuillon Version: 1462000000 tracker_fw@buildhost "))
      << reply;
  EXPECT_NE(reply.find("\nHardware Revision: 0x0b010207 product 11 rev "), std::string::npos)
      << reply;
  const std::string controller =
      "VRC Version 1500000000\nRadio Version: 1520000000\n"
      "Peripheral MCU Application Version: 1510000000\n";
  ASSERT_GE(reply.size(), controller.size());
  // The controller lines come last, after the board lines.
  EXPECT_EQ(reply.substr(reply.size() - controller.size()), controller);
}

TEST_F(MaintenanceCommandsTest, PoweroffSwitchesOffTheReceiversOrTheWiredController) {
  hidsim::TrackedDeviceOptions options;
  options.product_id = 0x2012;
  options.serial = "PX-1204";
  AddTracker(options);
  // "poweroff" prints nothing either way; success shows only in the commands the devices record.
  EXPECT_EQ(Replies({"poweroff"}), std::vector<std::string>{""});
  const Bytes off = {'o', 'f', 'f', '!'};
  const std::vector<hidsim::ReceiverCommand> sent = tracker_->ControllerCommands();
  ASSERT_FALSE(sent.empty());
  // On the tracker, the power-off goes through the controller interface as command 0x9F with
  // payload "off!".
  EXPECT_EQ(sent.back().code, 0x9F);
  EXPECT_EQ(sent.back().payload, off);

  hidsim::ReceiverOptions receiver_options;
  receiver_options.serial = "RCV-1205";
  auto receiver = AddReceiver(receiver_options);
  // The /serial argument selects the receiver, which takes the power state itself.
  EXPECT_EQ(Replies({"poweroff"}, {"/serial", "RCV-1205"}), std::vector<std::string>{""});
  const std::vector<hidsim::ReceiverCommand> commands = receiver->HostState().commands;
  ASSERT_FALSE(commands.empty());
  EXPECT_EQ(commands.back().code, 0x9F);
  EXPECT_EQ(commands.back().payload, off);
}

TEST_F(MaintenanceCommandsTest, IspAndSerialSelectTheDeviceAgain) {
  AddTracker("PX-1206", SensorConfig(6));
  // After "isp" the console selects again; the "serial px-12" filter then lists no device.
  const std::vector<std::string> replies = Replies({"isp", "imu", "serial px-12", "imu"});
  EXPECT_TRUE(StartsWith(replies[0], "Rebooting in ISP mode...\n")) << replies[0];
  EXPECT_EQ(replies[1], "imu: 1\n");
  EXPECT_EQ(replies[2], "\n");  // selected again under the filter, which lists nothing
  EXPECT_EQ(replies[3], "imu: 0\n");
  // Simple message 2 is what "isp" sent to reboot into ISP mode.
  EXPECT_EQ(tracker_->HostState().simple_messages, std::vector<Bytes>{Bytes({2})});
  // Three opens: the first selection, the one after "isp" and the one after "serial".
  EXPECT_EQ(hidsim::Journal(Fn::kOpen, imuPath_).size(), 3u);

  // Queued, the line after "serial" runs on the new connection.
  const ConsoleRunResult run = Run({"serial", "PX-1206", "//", "imu"});
  EXPECT_EQ(run.exitCode, 0);
  const std::string tail = "imu: 1\n";
  ASSERT_GE(run.out.size(), tail.size());
  EXPECT_EQ(run.out.substr(run.out.size() - tail.size()), tail);
  // Every HID handle is closed once the run ends.
  EXPECT_EQ(hidsim::OpenHandleCount(), 0);
}

TEST_F(MaintenanceCommandsTest, AQueuedSerialReleasesTheDeviceAndTheNextLineRunsOnTheNewOne) {
  AddTracker("PX-1211");
  const std::shared_ptr<hidsim::TrackedDevice> first = tracker_;
  const std::string first_path = imuPath_;
  // Adding a tracker moves tracker_ and imuPath_ to the new one, so the first device and path are
  // saved beforehand.
  AddTracker("PX-1212");
  const std::string second_path = imuPath_;

  // Each "fpgawrite" marks the device it ran on. The last line returns false too, yet the run
  // ends after it instead of selecting again.
  const ConsoleRunResult run = Run({"/serial", "PX-1211", "fpgawrite", "1", "0x11", "//",
                                    "serial", "px-1212", "//", "fpgawrite", "1", "0x22", "//",
                                    "serial"});
  EXPECT_EQ(run.exitCode, 0);
  // Each write ran once, the 0x11 one first, each on the device selected at that point.
  EXPECT_EQ(Count(run.out, "Wrote 0x11 to 0x1\n"), 1) << run.out;
  EXPECT_EQ(Count(run.out, "Wrote 0x22 to 0x1\n"), 1) << run.out;
  EXPECT_LT(run.out.find("0x11"), run.out.find("0x22"));
  EXPECT_EQ(first->FpgaRegister(1), 0x11);
  EXPECT_EQ(tracker_->FpgaRegister(1), 0x22);
  // One connection each: the first device was let go before the second was opened.
  EXPECT_EQ(hidsim::Journal(Fn::kOpen, first_path).size(), 1u);
  EXPECT_EQ(hidsim::Journal(Fn::kOpen, second_path).size(), 1u);
  const std::vector<hidsim::CallRecord> calls = hidsim::Journal();
  // Starting both indexes at calls.size() makes a missing call count as later than every real one.
  size_t first_closed = calls.size();
  size_t second_opened = calls.size();
  for (size_t i = 0; i < calls.size(); ++i) {
    if (calls[i].fn == Fn::kClose && calls[i].path == first_path) first_closed = i;
    if (calls[i].fn == Fn::kOpen && calls[i].path == second_path) second_opened = i;
  }
  // The first close comes before the second open, so the two devices were never held at once.
  EXPECT_LT(first_closed, second_opened);
  EXPECT_EQ(hidsim::OpenHandleCount(), 0);
}

TEST_F(MaintenanceCommandsTest, UsbCheckStartsTheWorkerAndSetsTheStatisticsInterval) {
  AddTracker("PX-1207");
  ConsoleSession session({}, Quick());
  // The first prompt shows the console is ready before any thread is counted.
  ASSERT_TRUE(session.WaitForOutput("px> ", 1, kWaitSeconds));
  EXPECT_EQ(ThreadsNamed(kConsoleWorkerThreadName), 0);
  session.Feed("usbcheck\nusbstats\n");
  ASSERT_TRUE(session.WaitForOutput("px> ", 3, kWaitSeconds));
  // The worker starts asynchronously, so its thread is polled for rather than counted once.
  EXPECT_TRUE(WaitUntil([] { return ThreadsNamed(kConsoleWorkerThreadName) == 1; },
                                        kWaitSeconds));
  session.Feed("usbcheck\nusbstats\nquit\n");
  EXPECT_EQ(session.WaitForExit(kWaitSeconds), 0);
  const std::string out = FromPrompt(session.Out());
  // The worker prints the same text once a second, and may do so between two prompts.
  const size_t on = out.find("USB status (rates over 1 sec)\n");
  const size_t off = out.find("USB status (rates over 10 sec)\n");
  ASSERT_NE(on, std::string::npos) << out;
  ASSERT_NE(off, std::string::npos) << out;
  EXPECT_LT(on, off);
  EXPECT_NE(out.find(" PX-1207 IMU"), std::string::npos) << out;
  EXPECT_EQ(ThreadsNamed(kConsoleWorkerThreadName), 0);  // joined with the console
}

TEST_F(MaintenanceCommandsTest, HmdHidTestPrintsWhatTheHeadsetBoardSays) {
  AddTracker("PX-1208");
  hidsim::HeadsetBoard::Options board;
  // A simulated headset board beside the tracker gives the board thread a device to open.
  hidsim::AddDevice(std::make_shared<hidsim::HeadsetBoard>(board));
  // Stdout is captured so that the hook can look for the board's lines while the command waits.
  CapturedStdout captured;
  const std::string device_info = "HMD Device Connect:\n\tVID  0x0A1D\n\tPID  0x2C10\n";
  const std::string status = "ipd: 63.5mm  button: up  Prox: inactive\n";
  ConsoleOptions options = Quick();
  // Listens until the board has spoken, in place of the 100 s.
  options.hmdTestWait = [&] {
    WaitUntil(
        [&] {
          const std::string text = captured.Text();
          return text.find(device_info) != std::string::npos &&
                 text.find(status) != std::string::npos;
        },
        kWaitSeconds);
  };
  ConsoleArgs arguments({"hmdhidtest"});
  // The empty stream gives the console end of input right away.
  std::istringstream stream;  // no input: the queued line runs, then the run ends
  EXPECT_EQ(RunConsoleProgram(arguments.argc(), arguments.argv(), stream, options), 0);
  const std::string out = captured.Text();
  EXPECT_NE(out.find(device_info), std::string::npos) << out;
  EXPECT_NE(out.find(status), std::string::npos) << out;
  // No handle stays open once the command has released the board.
  EXPECT_EQ(hidsim::OpenHandleCount(), 0);  // the board's thread went with the command
}

}  // namespace maintenance_commands_test
}  // namespace corvan
