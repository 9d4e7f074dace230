/*
 * Drives the calibration program end to end through RunPxcalib, which runs it with the given
 * arguments and captures its exit code and everything it printed. Each test runs in a scratch
 * working folder, under a device simulator with no devices attached. Most checks compare the
 * printed text exactly: the version banner, then an error line, the usage text, or both. The tests
 * cover argument errors, which command wins when several are given, the base commands and their
 * files, the reset of process-wide state between runs, and the checks on the output folder. The
 * permission cases run in an unprivileged child process and are skipped when no such child can be
 * run.
 */
#include "pxcalib/pxcalib_main.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "corvanlib/platform/file_io.h"
#include "corvanlib/platform/paths.h"
#include "pxcalib/driver/program_state.h"
#include "pxcalib/pxcalib_test_run.h"
#include "pxcalib/solvers/base_config_file.h"
#include "testing/hidsim/hidsim_gtest.h"
#include "testing/support/captured_run.h"
#include "testing/support/scratch_working_folder.h"
#include "testing/support/temporary_folder.h"
#include "testing/support/unprivileged_child.h"

namespace corvan {
namespace pxcalib_main_test {

// What every run prints first: this test carries the version record of "pxcalib".
const std::string kBanner = "Version:  pxcalib  1001\n";

// Matched character for character after error messages, so any change to the program's usage
// wording must be copied here.
const std::string kUsage =
    "\n"
    "pxcalib.exe usage:\n"
    "\n"
    "Tracked Device (Sensor) Calibration:\n"
    "    /outputdir <directory name> :  Specifies directory for output files.\n"
    "    /bodyserial <serial Number> :  Specify a tracked device serial number to connect to.\n"
    "    /bodycal <cad device filename> <min observations> <min hits per sensor> :  Run a manual "
    "body calibration.\n"
    "    /bodycalmulti <n> : Use more than one base for body calibration.\n"
    "    /rebodycal <calib observations filename> :  Re-run body calibration from capture file.\n"
    "    /disablenormalshift : Don't allow normal shift correction in body calibration.\n"
    "    /dumpposes <seconds> : Dump live pose information for a specified number of seconds\n"
    "    /usedisambiguation auto : Specify an alternate disambiguator\n"
    "    /nocheckerrors : Do not exit on certain low-level errors.  Bad idea for manufacturing!\n"
    "    /deletemissingsensors : Automatically delete sensors which don't work at all.  FOR "
    "PROTOTYPING ONLY.  NEVER USE IN MANUFACTURING!\n"
    "\n"
    "Basestation Calibration:\n"
    "    /robotbasecal <calib path filename> <test arc path filename> <num base poses> :  Run "
    "robot base calibration sequence.\n"
    "    /robottestarc <test arc path filename> :  Run robot test arc sequence (no base "
    "calibration).\n"
    "    /basecal <min observations> <num base poses> :  Run manual base calibration sequence.\n"
    "    /arcfit <arc observations filename> :  Fit a circle to a set of captured observations.\n"
    "    /rebasecal <calib observations filename> <arc observations filename> :  Re-run base "
    "calibration.\n"
    "    /basecalcompare <base calib file A> <base calib file B>\n"
    "    /useexistingcal :  Use current base calibration during observation capture (instead of "
    "ideal zero cal).\n"
    "    /timedcapture <seconds> :  Run a capture for a specified number of seconds.\n"
    "    /nocheckobs : Do not require a reasonable number of sensor hits.  Bad idea for "
    "manufacturing!\n"
    "    /preloadcalibration <output of fpga od>: Transfer known calibration data from serial port "
    "to speed up mfg\n"
    "\n"
    "    /polyfit : Fit polynomal to projected laser lines\n"
    "    /polycal : Calibrate from polynomials describing laser lines\n"
    "    /polytest : Compare calibration to polynomials describing laser lines\n"
    "    /pointcal : Calibrate from array of arbitrary points/angles\n"
    "\n"
    "    /multicapture : Run a multicircle capture of all attached tracked objects.\n"
    "    /noninteractive : Flag to run multicapture with no user input (for automation). \n"
    "    /multisolve <input data directory path> : Run a multi-circle calibration solve on "
    "multicapture data.\n"
    "    /multitestonly : Flag to run multisolve using the calibration originally captured from "
    "the base (i.e. circle test only).\n"
    "    /baseserial <string>:  Supply a string to use for the basestation serial number in "
    "naming output files (instead of the base's internal serial number). [multicapture/solve "
    "only]\n"
    "\n"
    "IMU Calibration:\n"
    "    /outputdir <directory name> :  Specifies directory for output files.\n"
    "    /imucal <seconds> : Capture IMU data for a specified period of time\n"
    "    /imucalautoexit : early exit after a termination criteria is met (eg: stable poses "
    "detected on all sides)\n"
    "    /imucalomitsolve : skip all imu calibration processing.\n"
    "    /reimucal <imu calibration filename> : Re-calibrate imu from specified IMU observations "
    "file\n"
    "\n";

// The tests work in a scratch working folder, against a simulator without devices.
class PxcalibMainTest : public ::testing::Test {
 protected:
  // An assert here ends the test when the scratch folder could not be made, so no case runs in the
  // real working folder.
  void SetUp() override { ASSERT_TRUE(folder_.ok()); }

  // Declared before folder_, so it is built first and torn down last, around every file the test
  // touches.
  hidsim::ScopedSimulator sim_;
  ScratchWorkingFolder folder_{"pxcalib_main_test"};
};

TEST_F(PxcalibMainTest, CommandLinesGetTheirExactMessagesAndExitCodes) {
  struct Case {
    std::vector<std::string> args;
    int code;
    // Whether usage follows the error line depends on the option: "/bodycal c.json 5" prints only
    // its error, while "/dumpposes" adds the full usage.
    std::string printed;  // after the banner
  };
  // "/OUTPUTDIR" and "/TimedCapture" show that option names match regardless of case. In the
  // precedence cases, "/robottestarc" wins over "/basecal", "/multicapture" over "/timedcapture"
  // (reporting 0 of the 2 objects it expects), and "/dumpposes" over "/timedcapture". With no
  // devices, "/imucal 1" stops after listing an empty device table.
  const Case kCases[] = {
      {{}, 1, kUsage},
      {{"/OUTPUTDIR", "out"}, 1, kUsage},  // an option, but no command
      {{"/output", "out"}, 1, kUsage},     // no option is matched by its beginning
      {{"/bodycal", "c.json", "5"},
       1,
       "ERROR:  /bodycal requires a cad tracked device file, min observation count, and min "
       "hits per sensor.\n"},
      {{"/dumpposes"},
       1,
       "ERROR:  /dumpposes requires a time (number of seconds) argument.\n" + kUsage},
      {{"/imucal", "0"},
       1,
       "ERROR:  /imucal requires a non-zero length of time to capture data.\n" + kUsage},
      {{"/imucal", "-3"},
       1,
       "ERROR:  /imucal requires a non-zero length of time to capture data.\n" + kUsage},
      {{"/robotbasecal", "a", "b", "x"},
       1,
       "ERROR:  Invalid base pose count argument to /robotbasecal.\n" + kUsage},
      {{"/robotbasecal", "a", "b", "0"},
       1,
       "ERROR:  Invalid base pose count argument to /robotbasecal.\n" + kUsage},
      {{"/reimucal", "f.json", "/bogus"}, 1, kUsage},
      // Precedence, not the order on the command line.
      {{"/basecal", "10", "1", "/robottestarc", "p.txt"},
       1,
       "Error: Could not open Robot joint path file ( p.txt ).\n"},
      {{"/TimedCapture", "5", "/multicapture", "2"},
       1,
       "ERROR:  Number of attached objects does not match expected ( 0 vs. 2 )\n"},
      {{"/timedcapture", "5", "/dumpposes", "2"}, 1, "ERROR:  Found no attached tracked object.\n"},
      {{"/fovplot", ""}, 1, "ERROR:  /fovplot Requires base station calibration\n"},
      {{"/polytest", "", "poly.txt"}, 1, "ERROR:  /polytest Requires base station calibration\n"},
      {{"/reimucal", "missing.json"},
       1,
       "Specified json file missing.json is empty or does not exist.\n"},
      {{"/imucal", "1"},
       1,
       "Attached HID Devices:\n    No devices\nNo photonarch devices detected\n"},
      {{"/preloadcalibration", "%OD 19 00112233", "/reimucal", "f.json"},
       1,
       "ERROR:  Could not parse preload configuration \"%OD 19 00112233\"\n"},
      {{"/preloadcalibration", "%OD 24 001122", "/reimucal", "f.json"},
       1,
       "ERROR:  BDX decode of preload configuration failed \"%OD 24 001122\"\n"},
  };
  for (const Case& c : kCases) {
    std::string line;
    // Brackets around each argument make empty ones, such as the "" after "/fovplot", visible in a
    // failure trace as "[]".
    for (const std::string& arg : c.args) line += " [" + arg + "]";
    SCOPED_TRACE(line);
    const CapturedRun outcome = RunPxcalib(c.args);
    EXPECT_EQ(outcome.code, c.code);
    EXPECT_EQ(outcome.printed, kBanner + c.printed);
  }
}

TEST_F(PxcalibMainTest, EveryOptionShortOfArgumentsSaysWhatItNeeds) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
    // Whether the full usage text follows the message.
    bool usage;
  };
  const Case kCases[] = {
      {{"/outputdir"}, "ERROR:  /outputdir requires an output directory name argument.\n", true},
      {{"/bodycal", "c.json", "5"},
       "ERROR:  /bodycal requires a cad tracked device file, min observation count, and min hits "
       "per sensor.\n",
       false},
      {{"/bodyserial"}, "ERROR:  /bodyserial requires a quillon serial argument.\n", true},
      {{"/bodycalmulti"}, "ERROR:  /bodycalmulti requires a count of bases argument.\n", false},
      {{"/rebodycal"}, "ERROR:  /rebodycal requires a calib observations file argument.\n", false},
      {{"/dumpposes"}, "ERROR:  /dumpposes requires a time (number of seconds) argument.\n", true},
      {{"/usedisambiguation"}, "ERROR:  /usedisambiguation requires a string argument.\n", true},
      {{"/imucal"}, "ERROR:  /imucal requires a time (number of seconds) argument.\n", true},
      {{"/reimucal"}, "ERROR:  /reimucal requires a string argument.\n", true},
      {{"/timedcapture"},
       "ERROR:  /timedcapture requires a time (number of seconds) argument.\n",
       true},
      {{"/preloadcalibration"}, "ERROR:  /preloadcalibration requires a string argument.\n", true},
      {{"/robotbasecal", "a", "b"}, "ERROR:  /robotbasecal requires 3 arguments.\n", true},
      {{"/robottestarc"}, "ERROR:  /robottestarc requires an arc path file argument.\n", true},
      {{"/arcfit"}, "ERROR:  /arcfit requires an input observations file.\n", true},
      {{"/rebasecal", "c.json"},
       "ERROR:  /rebasecal requires calib observations file and arc observations file "
       "arguments.\n",
       false},
      {{"/basecal", "10"},
       "ERROR:  /basecal requires a minimum observation count and a base position count.\n",
       false},
      {{"/contourplot"},
       "ERROR:  /contourplot requires a basestation filename or serial number argument.\n",
       true},
      {{"/fovplot"},
       "ERROR:  /fovplot requires a basestation filename or serial number argument.\n",
       true},
      {{"/polyfit"},
       "ERROR:  /polyfit requires a basestation filename or serial number argument.\n",
       true},
      {{"/polycal", "b.json"},
       "ERROR:  /polycal requires a basestation filename plus polynomial filename\n",
       true},
      {{"/pointcal", "b.json"},
       "ERROR:  /pointcal requires a basestation filename plus JSON point filename\n",
       true},
      {{"/polytest", "b.json"},
       "ERROR:  /polytest requires a basestation filename plus polynomial filename\n",
       true},
      {{"/basecalcompare", "a.json"},
       "ERROR:  /basecalcompare requires two basestation calibration filenames as arguments.\n",
       true},
      {{"/multicapture"},
       "ERROR:  /multicapture requires an expected-number-of-objects argument.\n",
       true},
      {{"/multisolve"},
       "ERROR:  /multisolve requires a path to the multisolve input directory.\n",
       true},
      {{"/multitestonly"},
       "ERROR:  /multitestonly requires a basestation calibration filename argument (or "
       "\"none\" to use existing calibration).\n",
       true},
      {{"/baseserial"}, "ERROR:  /baseserial requires a string argument.\n", true},
  };
  // The trace names the option under test, because every run starts with the same command.
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.args[0]);
    // A command first, so that only the missing arguments can stop the run.
    std::vector<std::string> args = {"/reimucal", "f.json"};
    // The option goes last, so its missing arguments run off the end of the command line:
    // "/reimucal f.json /outputdir" leaves nothing after "/outputdir".
    args.insert(args.end(), c.args.begin(), c.args.end());
    const CapturedRun outcome = RunPxcalib(args);
    EXPECT_EQ(outcome.code, 1);
    // The banner always comes first, then exactly one error line, then usage only when the case
    // asks for it.
    EXPECT_EQ(outcome.printed, kBanner + c.message + (c.usage ? kUsage : ""));
  }
}

// The plots and calibrations on the command line's base: an uncalibrated base named by its
// serial. Plots land in the working folder under the base's serial; a calibration whose input
// cannot be read fails with exit 1 and writes nothing.
TEST_F(PxcalibMainTest, BaseCommandsWriteTheirFilesOrSayWhyNot) {
  // A successful plot is checked in its file, and a failed calibration in the printed text.
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string file;      // written into the working folder, when not empty
    std::string contains;  // in the file, or in what was printed when no file is named
  };
  // The serial is written upper case in the file name: "1234abcd" gives "fov_1234ABCD.csv". The
  // expected fov text is the header and first row of that plot.
  const Case kCases[] = {
      {{"/fovplot", "1234abcd"}, 0, "fov_1234ABCD.csv", "Elevation,Position\n-1.0472,0.785398\n"},
      {{"/contourplot", "00c0ffee"}, 0, "contour_00C0FFEE.svg", "<svg"},
      {{"/polytest", "1234abcd", "missing.txt"}, 1, "", "ERROR:  "},
      {{"/polycal", "1234abcd", "missing.txt"}, 1, "", "ERROR:  "},
      {{"/pointcal", "1234abcd", "missing.json"}, 1, "", "ERROR:  "},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.args.front());
    const CapturedRun outcome = RunPxcalib(c.args);
    // Printed output is streamed on failure, so a wrong exit code shows what the program said.
    EXPECT_EQ(outcome.code, c.code) << outcome.printed;
    if (c.file.empty()) {
      EXPECT_NE(outcome.printed.find(c.contains), std::string::npos) << outcome.printed;
    } else {
      // The file is read from the working folder, because the plots do not use an output folder.
      EXPECT_NE(Path_ReadTextFile(c.file).find(c.contains), std::string::npos);
    }
  }
  // Failed calibrations leave no configuration behind.
  EXPECT_FALSE(Path_Exists("auto_1234ABCD.json"));
}

// A base argument naming an unreadable file stops the run with exit 1 before any command runs,
// printing two error lines.
TEST_F(PxcalibMainTest, BaseArgumentFileThatCannotBeReadStopsTheRun) {
  const CapturedRun outcome = RunPxcalib({"/fovplot", "nofile.json"});
  EXPECT_EQ(outcome.code, 1);
  EXPECT_EQ(outcome.printed,
            kBanner + "ERROR:  Failed to read base configuration \"nofile.json\": \n" +
                "ERROR:  Could not read basestation config file ( nofile.json ).\n");
}

TEST_F(PxcalibMainTest, BaseCalCompareReportsTheDifference) {
  BaseStationInfo base;
  base.valid = true;
  base.serialNumber = 0x0BADCAFE;
  base.baseCalibration = {0.01,  0.002, 0.03,  0.4, 0.005, 0.0, 0.0,
                          -0.01, 0.003, -0.02, 1.1, 0.004, 0.0, 0.0};
  testing::internal::CaptureStdout();
  // Standard output is captured and thrown away around the write, so the writer's own messages
  // stay out of the test log.
  ASSERT_TRUE(WriteBaseConfigToFile("a.json", base));
  testing::internal::GetCapturedStdout();

  // Comparing a file with itself must report a zero RMS difference on the last line. The text
  // between banner and end is not checked.
  CapturedRun outcome = RunPxcalib({"/basecalcompare", "a.json", "a.json"});
  EXPECT_EQ(outcome.code, 0);
  const std::string kEnd = "\n\nBasestation calibration difference:  0.000000 milliradians RMS\n";
  // Asserted first, so the substr below cannot start before the string's beginning when the output
  // is shorter than banner plus ending.
  ASSERT_GT(outcome.printed.size(), kBanner.size() + kEnd.size()) << outcome.printed;
  EXPECT_EQ(outcome.printed.substr(0, kBanner.size()), kBanner);
  EXPECT_EQ(outcome.printed.substr(outcome.printed.size() - kEnd.size()), kEnd);

  // One unreadable file of the pair fails the whole comparison with exit 1, and the message names
  // that file.
  outcome = RunPxcalib({"/basecalcompare", "a.json", "missing.json"});
  EXPECT_EQ(outcome.code, 1);
  EXPECT_EQ(outcome.printed,
            kBanner + "ERROR:  Failed to read base configuration \"missing.json\": \n" +
                "ERROR:  Could not read basestation calibration file:  missing.json.\n");
}

TEST_F(PxcalibMainTest, EachRunStartsFromTheInitialState) {
  // The two flags must be off after this run, proving that the options took effect before the
  // reset is checked.
  RunPxcalib({"/nocheckerrors", "/nocheckobs", "/reimucal", "missing.json"});
  EXPECT_FALSE(CheckErrorsEnabled);
  EXPECT_FALSE(CheckObservationsEnabled);
  // Set by hand, so the next run must clear them no matter how they were set.
  PreloadedBaseConfig.valid = true;
  ExtraBaseWarningShown = true;
  const int64_t before = ProgramStartTicks;

  // Every flag and value changed above must be back at its initial state, and a fresh start tick
  // must have been recorded.
  RunPxcalib({"/reimucal", "missing.json"});
  EXPECT_TRUE(CheckErrorsEnabled);
  EXPECT_TRUE(CheckObservationsEnabled);
  EXPECT_FALSE(PreloadedBaseConfig.valid);
  EXPECT_FALSE(ExtraBaseWarningShown);
  EXPECT_GT(ProgramStartTicks, before);
}

// Every command that writes into the output folder checks it before it opens a device, reads
// its inputs or asks the operator anything: a file named as the folder stops it with one line.
// A pose dump writes nothing, the plots write into the working folder, and continuous mode
// takes its folders from the controller: they do not look at it.
TEST_F(PxcalibMainTest, OutputFolderThatIsAFileStopsEveryWritingCommandFirst) {
  // A plain file where a folder is named, which every writing command must refuse.
  std::ofstream("taken") << "a file\n";
  const std::string kRefused =
      "ERROR:  Cannot write into output folder ( taken ): Not a directory.\n";
  const std::vector<std::vector<std::string>> kWriting = {
      {"/basecal", "10", "1"},
      {"/bodycal", "cad.json", "10", "1"},
      {"/timedcapture", "2"},
      {"/robotbasecal", "calib.txt", "arc.txt", "1"},
      {"/robottestarc", "arc.txt"},
      {"/arcfit", "arc.json"},
      {"/rebasecal", "calib.json", "arc.json"},
      {"/rebodycal", "calib.json"},
      {"/polycal", "1234abcd", "poly.txt"},
      {"/pointcal", "1234abcd", "points.json"},
      {"/multicapture", "1"},
      {"/multisolve", "."},
      {"/imucal", "1"},
      {"/reimucal", "imu.json"},
  };
  // Taken by value, so appending "/outputdir" changes only this copy and not the constant list.
  for (std::vector<std::string> args : kWriting) {
    SCOPED_TRACE(args.front());
    args.insert(args.end(), {"/outputdir", "taken"});
    const CapturedRun outcome = RunPxcalib(args);
    EXPECT_EQ(outcome.code, 1);
    // An exact match proves that nothing ran before the check: no device listing and no input
    // error precedes the refusal line.
    EXPECT_EQ(outcome.printed, kBanner + kRefused);
  }
  const std::vector<std::vector<std::string>> kNotWriting = {
      {"/dumpposes", "1"},
      {"/fovplot", "1234abcd"},
      {"/bodycal", "cad.json", "10", "1", "/continuousmode"},
  };
  for (std::vector<std::string> args : kNotWriting) {
    SCOPED_TRACE(args.front());
    args.insert(args.end(), {"/outputdir", "taken"});
    const CapturedRun outcome = RunPxcalib(args);
    // These may fail for other reasons; they only must not mention the output folder.
    EXPECT_EQ(outcome.printed.find("output folder"), std::string::npos) << outcome.printed;
  }
  // After all these runs, the file used as the folder still holds its original text.
  EXPECT_EQ(Path_ReadTextFile("taken"), "a file\n");
}

// A missing folder is made, with its missing parents, and the command goes on; without
// "/outputdir" the working folder is the one checked. A folder below a file cannot be made.
TEST_F(PxcalibMainTest, MissingOutputFolderIsMadeBeforeTheCommandGoesOn) {
  // Both "new" and its child "sub" are made, and the command then goes on to its own input error.
  CapturedRun outcome = RunPxcalib({"/reimucal", "missing.json", "/outputdir", "new/sub"});
  EXPECT_EQ(outcome.printed, kBanner + "Created output folder ( new/sub ).\n" +
                                 "Specified json file missing.json is empty or does not exist.\n");
  EXPECT_TRUE(std::filesystem::is_directory("new/sub"));

  // Already there: nothing said about it.
  outcome = RunPxcalib({"/reimucal", "missing.json", "/outputdir", "new/sub"});
  // The folder already exists, so only the command's own message is printed.
  EXPECT_EQ(outcome.printed,
            kBanner + "Specified json file missing.json is empty or does not exist.\n");
  // Without "/outputdir" the working folder is checked; it exists, so nothing is said about it.
  outcome = RunPxcalib({"/reimucal", "missing.json"});
  EXPECT_EQ(outcome.printed,
            kBanner + "Specified json file missing.json is empty or does not exist.\n");

  std::ofstream("taken") << "a file\n";
  // "taken" is a file, so "taken/sub" cannot be made, and the refusal reads "Not a directory".
  outcome = RunPxcalib({"/reimucal", "missing.json", "/outputdir", "taken/sub"});
  EXPECT_EQ(outcome.code, 1);
  EXPECT_EQ(outcome.printed,
            kBanner + "ERROR:  Cannot write into output folder ( taken/sub ): Not a directory.\n");
}

TEST_F(PxcalibMainTest, OutputFolderTheUserCannotWriteStopsTheCommand) {
  TemporaryFolder open("pxcalib_main_rights");
  ASSERT_TRUE(open.ok());
  // Others may look into the test's folder but not write into "locked" below it.
  ASSERT_EQ(chmod(open.path().c_str(), 0755), 0);
  const std::string locked = open.PathOf("locked");
  // Mode 0555 lets the unprivileged child enter and list "locked" but not create anything in it.
  ASSERT_EQ(mkdir(locked.c_str(), 0555), 0);
  struct Case {
    const char* folder;
    const char* printed;
  };
  // An existing locked folder is refused as "Cannot write into", while a missing folder beneath it
  // fails as "Could not create". Both report the system's "Permission denied".
  const Case kCases[] = {
      {"locked", "ERROR:  Cannot write into output folder ( locked ): Permission denied.\n"},
      {"locked/new", "ERROR:  Could not create output folder ( locked/new ): Permission denied.\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.folder);
    // The lambda runs in an unprivileged child that is refused writes to "locked". It switches
    // into the test folder, returns whether the exit code was 1, and hands the printed text back
    // through said.
    const UnprivilegedRun run = RunRefusedWritesTo(locked, [&](std::string* said) {
      if (chdir(open.path().c_str()) != 0) return false;
      const CapturedRun outcome = RunPxcalib({"/basecal", "10", "1", "/outputdir", c.folder});
      *said = outcome.printed;
      return outcome.code == 1;
    }, /*readsOwnExecutable=*/true);
    // Skipped rather than failed when no unprivileged child can be started, as run.why explains.
    if (!run.ran) GTEST_SKIP() << run.why;
    EXPECT_TRUE(run.result) << "exit status other than 1";
    // Said before any device is looked for.
    EXPECT_EQ(run.said, kBanner + c.printed);
  }
  // Neither case may leave any entry inside the locked folder.
  EXPECT_EQ(EntryNamesIn(locked).size(), 0u);
}

// A plot over a file the user made read-only is refused, as an open for writing would refuse
// it, though the folder would take a new file: the file stays as it was, the run says why and
// exits with 1.
TEST_F(PxcalibMainTest, APlotOverAFileTheUserMayNotWriteFails) {
  TemporaryFolder open("pxcalib_main_protected");
  ASSERT_TRUE(open.ok());
  // Anyone may write into the folder, so the refusal below can come only from the file's own mode.
  ASSERT_EQ(chmod(open.path().c_str(), 0777), 0);
  const std::string plot = open.PathOf("contour_00C0FFEE.svg");
  std::ofstream(plot) << "an earlier plot\n";
  // The child's own file, as an ordinary user's would be.
  if (geteuid() == 0) {
    ASSERT_EQ(chown(plot.c_str(), kUnprivilegedUserId, kUnprivilegedGroupId), 0);
  }
  // Read-only for every user, including the file's owner.
  ASSERT_EQ(chmod(plot.c_str(), 0444), 0);
  // The child is refused writes to the plot file only; the folder stays open to it.
  const UnprivilegedRun run = RunRefusedWritesOf(plot, [&](std::string* said) {
    if (chdir(open.path().c_str()) != 0) return false;
    const CapturedRun outcome = RunPxcalib({"/contourplot", "00c0ffee"});
    *said = outcome.printed;
    return outcome.code == 1;
  }, /*readsOwnExecutable=*/true);
  if (!run.ran) GTEST_SKIP() << run.why;
  EXPECT_TRUE(run.result) << "exit status other than 1";
  // The error names the plot file and the system's reason, and follows the banner directly.
  EXPECT_EQ(run.said, kBanner +
                          "ERROR:  Could not write plot file ( contour_00C0FFEE.svg ): Permission "
                          "denied.\n");
  // The earlier plot keeps its content.
  EXPECT_EQ(Path_ReadTextFile(plot), "an earlier plot\n");
  // No other entry is left in the folder beside the untouched plot file.
  EXPECT_EQ(EntryNamesIn(open.path()), std::vector<std::string>{"contour_00C0FFEE.svg"});
}

}  // namespace pxcalib_main_test
}  // namespace corvan
