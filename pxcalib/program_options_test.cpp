/*
 * Tests ReadProgramOptions through Read, which builds an argv with a program name in front and
 * fails the test on any refusal or printed text. The cases cover which of two timed-capture
 * options wins, how numbers are read from odd text, case-blind matching and the fields that
 * several options share, and the defaults a command line keeps until it sets them. SetUp and
 * TearDown reset the program state, because /nocheckerrors and /nocheckobs write globals that
 * would otherwise carry into the next test.
 */
#include "pxcalib/program_options.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "pxcalib/driver/program_state.h"

namespace corvan {
namespace program_options_test {

// Reads a command line (without the program name); the test fails when it is refused.
ProgramOptions Read(std::vector<std::string> args) {
  args.insert(args.begin(), "pxcalib");
  std::vector<char*> argv;
  // &arg[0] gives the writable char* that argv needs; the pointers stay valid because args does
  // not change again while they are in use.
  for (std::string& arg : args) argv.push_back(&arg[0]);
  ProgramOptions options;
  testing::internal::CaptureStdout();
  const bool read = ReadProgramOptions(static_cast<int>(argv.size()), argv.data(), &options);
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(read) << printed;
  // Even an accepted line must print nothing.
  EXPECT_EQ(printed, "");
  return options;
}

class ProgramOptionsTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetProgramState(); }
  void TearDown() override { ResetProgramState(); }
};

TEST_F(ProgramOptionsTest, TheLastOfTwoTimedCapturesWins) {
  // The second option replaces the first's seconds, its dumpPoses and its recorded name.
  ProgramOptions options = Read({"/dumpposes", "10", "/timedcapture", "20"});
  EXPECT_TRUE(options.Has(Command::kTimedCapture));
  EXPECT_STREQ(options.commandOption[static_cast<int>(Command::kTimedCapture)], "/timedcapture");
  EXPECT_EQ(options.captureSeconds, 20.0);
  EXPECT_FALSE(options.dumpPoses);

  options = Read({"/timedcapture", "20", "/dumpposes", "10.5"});
  EXPECT_STREQ(options.commandOption[static_cast<int>(Command::kTimedCapture)], "/dumpposes");
  EXPECT_EQ(options.captureSeconds, 10.5);
  EXPECT_TRUE(options.dumpPoses);
}

TEST_F(ProgramOptionsTest, NumbersReadAsATextStreamReadsThem) {
  // " 7" shows the leading blank skipped, "x" is read as 0, and "-99999999999" is held at
  // INT32_MIN.
  const ProgramOptions options =
      Read({"/bodycal", "cad.json", "99999999999", "-5", "/basecal", "12abc", "x", "/imucal", "2.5",
            "/multicapture", " 7", "/bodycalmulti", "-99999999999"});
  EXPECT_EQ(options.cadFile, "cad.json");
  EXPECT_EQ(options.bodyCalMinObservations, INT32_MAX);  // held at the limit, not wrapped
  EXPECT_EQ(options.minHitsPerSensor, -5);
  EXPECT_EQ(options.baseCalMinObservations, 12);  // reading stops at the first letter
  EXPECT_EQ(options.basePositionCount, 0);        // no number at all
  EXPECT_EQ(options.imuSeconds, 2.5f);
  EXPECT_EQ(options.expectedObjects, 7);
  EXPECT_EQ(options.bodyCalBases, INT32_MIN);
}

TEST_F(ProgramOptionsTest, OptionsMatchInAnyCaseAndShareTheirValues) {
  // /PolyCal sets baseArgument to "a.json" and secondFile to "poly.txt"; /fovplot then replaces
  // only baseArgument, so "1234abcd" and "poly.txt" remain. In the same way, /rebasecal overwrites
  // /rebodycal's file and /robottestarc overwrites arc1.txt.
  const ProgramOptions options =
      Read({"/OUTPUTDIR",  "out",           "/PolyCal",      "a.json",         "poly.txt",
            "/fovplot",    "1234abcd",      "/rebodycal",    "calib.json",     "/rebasecal",
            "calib2.json", "arc.json",      "/robotbasecal", "cal.txt",        "arc1.txt",
            "3",           "/robottestarc", "arc2.txt",      "/multitestonly", "NONE",
            "/nocheckobs", "/nocheckerrors"});
  EXPECT_EQ(options.outputDir, "out");
  // The plots and the polynomial calibrations share one base argument and one second file.
  EXPECT_EQ(options.baseArgument, "1234abcd");
  EXPECT_EQ(options.secondFile, "poly.txt");
  EXPECT_TRUE(options.Has(Command::kPolyCal));
  EXPECT_TRUE(options.Has(Command::kFovPlot));
  // /rebasecal's first file is /rebodycal's; /robottestarc's path is /robotbasecal's second.
  EXPECT_EQ(options.calibObservationsFile, "calib2.json");
  EXPECT_EQ(options.arcObservationsFile, "arc.json");
  EXPECT_EQ(options.robotCalPathFile, "cal.txt");
  EXPECT_EQ(options.robotArcPathFile, "arc2.txt");
  EXPECT_EQ(options.robotBasePoses, 3);
  EXPECT_FALSE(options.solveCalibration);
  EXPECT_EQ(options.suppliedCalFile, "");  // "none" in any case
  EXPECT_FALSE(CheckObservationsEnabled);
  EXPECT_FALSE(CheckErrorsEnabled);

  EXPECT_EQ(Read({"/multitestonly", "cal.json"}).suppliedCalFile, "cal.json");
}

TEST_F(ProgramOptionsTest, FlagsAndTextsKeepTheirDefaultsUntilGiven) {
  // An empty line makes no pass through the loop, so every field keeps its initializer.
  ProgramOptions options = Read({});
  EXPECT_EQ(options.disambiguation, "auto");
  EXPECT_EQ(options.robotBasePoses, 1);
  EXPECT_EQ(options.basePositionCount, 1);
  EXPECT_TRUE(options.solveCalibration);
  for (int i = 0; i < kCommandCount; ++i) EXPECT_FALSE(options.Has(static_cast<Command>(i)));
  // True because no /nocheckerrors appeared; the value is the one SetUp's reset left.
  EXPECT_TRUE(CheckErrorsEnabled);

  options = Read({"/useexistingcal", "/deletemissingsensors", "/disablenormalshift",
                  "/imucalautoexit", "/imucalomitsolve", "/continuousmode", "/noninteractive",
                  "/usedisambiguation", "tdm", "/bodyserial", "PX-1001", "/baseserial", "LAB7",
                  "/preloadcalibration", "%OD 20 00", "/multisolve", "in"});
  EXPECT_TRUE(options.useExistingCal && options.deleteMissingSensors &&
              options.disableNormalShift && options.imuAutoExit && options.imuOmitSolve &&
              options.continuousMode && options.nonInteractive);
  EXPECT_EQ(options.disambiguation, "tdm");
  EXPECT_EQ(options.bodySerial, "PX-1001");
  EXPECT_EQ(options.baseSerialText, "LAB7");
  // The preload text is only stored here; nothing in option reading decodes it.
  EXPECT_EQ(options.preloadText, "%OD 20 00");
  EXPECT_EQ(options.multiSolveFolder, "in");
  EXPECT_TRUE(options.Has(Command::kMultiSolve));
}

}  // namespace program_options_test
}  // namespace corvan
