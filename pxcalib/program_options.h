#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace corvan {

// The commands of the calibration program, in their order of precedence: when the command line
// names several, the first of this list runs.
enum class Command {
  kRobotBaseCal,
  kRobotTestArc,
  kArcFit,
  kRebaseCal,
  kBodyCal,
  kBaseCal,
  kTimedCapture,  // "/timedcapture" or "/dumpposes"; a "/multicapture" takes it over
  kRebodyCal,
  kContourPlot,
  kFovPlot,
  kPolyFit,
  kPolyCal,
  kPointCal,
  kPolyTest,
  kBaseCalCompare,
  kMultiCapture,
  kMultiSolve,
  kImuCal,
  kReimuCal,
};
constexpr int kCommandCount = static_cast<int>(Command::kReimuCal) + 1;

// Everything the command line sets, with the defaults of a command line that sets nothing. An
// option given twice keeps its last values.
struct ProgramOptions {
  std::string outputDir;  // empty: the working folder
  bool useExistingCal = false;
  // /bodycal
  std::string cadFile;
  int32_t bodyCalMinObservations = 0;
  int32_t minHitsPerSensor = 0;
  std::string bodySerial;    // the device to work on when several are attached
  int32_t bodyCalBases = 0;  // bases for body calibration ("/bodycalmulti")
  bool deleteMissingSensors = false;
  bool disableNormalShift = false;
  std::string calibObservationsFile;  // /rebodycal's file, and /rebasecal's first
  // Timed capture
  bool dumpPoses = false;
  double captureSeconds = 0.0;
  std::string disambiguation = "auto";
  // IMU
  float imuSeconds = 0.0f;
  bool imuAutoExit = false;
  bool imuOmitSolve = false;
  std::string reimuFile;
  bool continuousMode = false;
  std::string preloadText;
  // Robot
  std::string robotCalPathFile;
  std::string robotArcPathFile;  // /robotbasecal's second, and /robottestarc's
  int32_t robotBasePoses = 1;
  std::string arcFitFile;
  std::string arcObservationsFile;  // /rebasecal's second
  // /basecal
  int32_t baseCalMinObservations = 0;
  int32_t basePositionCount = 1;
  // The plots, polynomial and point calibrations: a base file or 8-digit serial, a second file.
  std::string baseArgument;
  std::string secondFile;
  std::string compareFileA;
  std::string compareFileB;
  // Multi-device capture and solve
  int32_t expectedObjects = 0;
  bool nonInteractive = false;
  std::string multiSolveFolder;
  bool solveCalibration = true;  // false after "/multitestonly"
  std::string suppliedCalFile;   // "/multitestonly"'s file; empty for "none"
  std::string baseSerialText;

  // Per command, the option that asked for it last ("/dumpposes" or "/timedcapture" for the
  // timed capture); null when none did.
  std::array<const char*, kCommandCount> commandOption{};

  bool Has(Command command) const { return commandOption[static_cast<int>(command)] != nullptr; }
};

// Reads the arguments after the program name into *options; sets CheckErrorsEnabled and
// CheckObservationsEnabled (program_state.h) as "/nocheckerrors" and "/nocheckobs" ask. Options
// match whole and ignoring case; numbers are read as a text stream reads them (text that is no
// number gives 0). False, with the message and the usage text printed as each option wants,
// for an option short of arguments, a value refused, or an argument that is no option.
bool ReadProgramOptions(int argc, char** argv, ProgramOptions* options);

}  // namespace corvan
