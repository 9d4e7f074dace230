/*
 * Parses the calibration program's command line from a table with one row per option. A row holds
 * the option's name, how many arguments follow it, the command it selects, a function that stores
 * those arguments into ProgramOptions, and the message for missing arguments. ReadProgramOptions
 * walks argv from left to right, finds each option's row ignoring case, checks that enough
 * arguments remain, lets the row's function store or refuse them, and then records the option name
 * against its command. Two rows write program-wide flags from program_state.h instead of the
 * options. Parsing stops at the first error, leaving in place whatever earlier options stored.
 */
#include "pxcalib/program_options.h"

#include <strings.h>

#include <cstdio>
#include <optional>
#include <sstream>

#include "pxcalib/driver/program_state.h"
#include "pxcalib/print_usage.h"

namespace corvan {
namespace {

// A number as a text stream reads it: leading blanks skipped, reading stops at the first
// character that does not fit; 0 when nothing fits, the type's limit when the number is too
// large for it.
template <typename T>
T ReadNumber(const char* text) {
  std::istringstream stream(text);
  T value = 0;
  // The stream's fail state is dropped along with the stream, so callers cannot tell "0" from
  // "abc".
  stream >> value;
  return value;
}

// ReadNumber that also says whether the text began with a number that fits.
bool ReadCheckedNumber(const char* text, int32_t* value) {
  std::istringstream stream(text);
  // The stream converts to false when extraction failed. "3" and "3x" give true with 3, "x" gives
  // false with 0, and "99999999999" gives false with INT32_MAX, which is still written to *value.
  return static_cast<bool>(stream >> *value);
}

// Stores an option's values; returns the message for a value it refuses (the usage text
// follows it), else null.
using ApplyOption = const char* (*)(ProgramOptions* options, char** values);

// One command-line option; the names are distinct, so FindOption's first match is the only match.
struct OptionRow {
  const char* name;
  // The number of argv entries taken after the name, whatever they look like: an entry that starts
  // with "/" is still taken as a value.
  int arguments;
  std::optional<Command> command;  // the command the option asks for, if any
  ApplyOption apply;
  // Null only on rows with no arguments. Their shortage check can never fail, because at least
  // zero entries always remain.
  const char* missing;  // the message when arguments are missing
  bool usage;           // the usage text follows that message
};

// Lambdas without captures convert to the plain ApplyOption pointer; each one receives v pointing
// at its first value and reads exactly as many entries as its row's argument count.
const OptionRow kOptions[] = {
    {"/outputdir", 1, std::nullopt,
     [](ProgramOptions* o, char** v) -> const char* {
       o->outputDir = v[0];
       return nullptr;
     },
     "ERROR:  /outputdir requires an output directory name argument.\n", true},
    {"/useexistingcal", 0, std::nullopt,
     [](ProgramOptions* o, char**) -> const char* {
       o->useExistingCal = true;
       return nullptr;
     },
     nullptr, false},
    {"/bodycal", 3, Command::kBodyCal,
     [](ProgramOptions* o, char** v) -> const char* {
       o->cadFile = v[0];
       // No range check: "-5" and "abc" are stored as -5 and 0.
       o->bodyCalMinObservations = ReadNumber<int32_t>(v[1]);
       o->minHitsPerSensor = ReadNumber<int32_t>(v[2]);
       return nullptr;
     },
     "ERROR:  /bodycal requires a cad tracked device file, min observation count, and min hits "
     "per sensor.\n",
     false},
    {"/bodyserial", 1, std::nullopt,
     [](ProgramOptions* o, char** v) -> const char* {
       o->bodySerial = v[0];
       return nullptr;
     },
     "ERROR:  /bodyserial requires a quillon serial argument.\n", true},
    {"/bodycalmulti", 1, std::nullopt,
     [](ProgramOptions* o, char** v) -> const char* {
       o->bodyCalBases = ReadNumber<int32_t>(v[0]);
       return nullptr;
     },
     "ERROR:  /bodycalmulti requires a count of bases argument.\n", false},
    {"/deletemissingsensors", 0, std::nullopt,
     [](ProgramOptions* o, char**) -> const char* {
       o->deleteMissingSensors = true;
       return nullptr;
     },
     nullptr, false},
    {"/rebodycal", 1, Command::kRebodyCal,
     [](ProgramOptions* o, char** v) -> const char* {
       o->calibObservationsFile = v[0];
       return nullptr;
     },
     "ERROR:  /rebodycal requires a calib observations file argument.\n", false},
    {"/disablenormalshift", 0, std::nullopt,
     [](ProgramOptions* o, char**) -> const char* {
       o->disableNormalShift = true;
       return nullptr;
     },
     nullptr, false},
    {"/dumpposes", 1, Command::kTimedCapture,
     [](ProgramOptions* o, char** v) -> const char* {
       // /dumpposes and /timedcapture share kTimedCapture and captureSeconds; each sets dumpPoses,
       // so whichever comes last on the line decides it.
       o->dumpPoses = true;
       o->captureSeconds = ReadNumber<double>(v[0]);
       return nullptr;
     },
     "ERROR:  /dumpposes requires a time (number of seconds) argument.\n", true},
    {"/usedisambiguation", 1, std::nullopt,
     [](ProgramOptions* o, char** v) -> const char* {
       o->disambiguation = v[0];
       return nullptr;
     },
     "ERROR:  /usedisambiguation requires a string argument.\n", true},
    {"/nocheckerrors", 0, std::nullopt,
     [](ProgramOptions*, char**) -> const char* {
       // Writes the global, not *o, so the effect outlasts the ProgramOptions the line was read
       // into.
       CheckErrorsEnabled = false;
       return nullptr;
     },
     nullptr, false},
    {"/imucal", 1, Command::kImuCal,
     [](ProgramOptions* o, char** v) -> const char* {
       o->imuSeconds = ReadNumber<float>(v[0]);
       // Written as a negation so that zero, negative values and text with no number (read as 0)
       // are all refused, while "0.5" passes.
       if (!(o->imuSeconds > 0.0f)) {
         return "ERROR:  /imucal requires a non-zero length of time to capture data.\n";
       }
       return nullptr;
     },
     "ERROR:  /imucal requires a time (number of seconds) argument.\n", true},
    {"/imucalautoexit", 0, std::nullopt,
     [](ProgramOptions* o, char**) -> const char* {
       o->imuAutoExit = true;
       return nullptr;
     },
     nullptr, false},
    {"/imucalomitsolve", 0, std::nullopt,
     [](ProgramOptions* o, char**) -> const char* {
       o->imuOmitSolve = true;
       return nullptr;
     },
     nullptr, false},
    {"/reimucal", 1, Command::kReimuCal,
     [](ProgramOptions* o, char** v) -> const char* {
       o->reimuFile = v[0];
       return nullptr;
     },
     "ERROR:  /reimucal requires a string argument.\n", true},
    {"/timedcapture", 1, Command::kTimedCapture,
     [](ProgramOptions* o, char** v) -> const char* {
       o->dumpPoses = false;
       o->captureSeconds = ReadNumber<double>(v[0]);
       return nullptr;
     },
     "ERROR:  /timedcapture requires a time (number of seconds) argument.\n", true},
    {"/continuousmode", 0, std::nullopt,
     [](ProgramOptions* o, char**) -> const char* {
       o->continuousMode = true;
       return nullptr;
     },
     nullptr, false},
    {"/preloadcalibration", 1, std::nullopt,
     [](ProgramOptions* o, char** v) -> const char* {
       o->preloadText = v[0];
       return nullptr;
     },
     "ERROR:  /preloadcalibration requires a string argument.\n", true},
    {"/robotbasecal", 3, Command::kRobotBaseCal,
     [](ProgramOptions* o, char** v) -> const char* {
       o->robotCalPathFile = v[0];
       o->robotArcPathFile = v[1];
       // The path files are already stored when the count is refused. A non-number or an overflow
       // fails the read and 0 or less fails the minimum, so "0" and "x" are both refused.
       if (!ReadCheckedNumber(v[2], &o->robotBasePoses) || o->robotBasePoses < 1) {
         return "ERROR:  Invalid base pose count argument to /robotbasecal.\n";
       }
       return nullptr;
     },
     "ERROR:  /robotbasecal requires 3 arguments.\n", true},
    {"/robottestarc", 1, Command::kRobotTestArc,
     [](ProgramOptions* o, char** v) -> const char* {
       o->robotArcPathFile = v[0];
       return nullptr;
     },
     "ERROR:  /robottestarc requires an arc path file argument.\n", true},
    {"/arcfit", 1, Command::kArcFit,
     [](ProgramOptions* o, char** v) -> const char* {
       o->arcFitFile = v[0];
       return nullptr;
     },
     "ERROR:  /arcfit requires an input observations file.\n", true},
    {"/rebasecal", 2, Command::kRebaseCal,
     [](ProgramOptions* o, char** v) -> const char* {
       o->calibObservationsFile = v[0];
       o->arcObservationsFile = v[1];
       return nullptr;
     },
     "ERROR:  /rebasecal requires calib observations file and arc observations file "
     "arguments.\n",
     false},
    {"/basecal", 2, Command::kBaseCal,
     [](ProgramOptions* o, char** v) -> const char* {
       o->baseCalMinObservations = ReadNumber<int32_t>(v[0]);
       o->basePositionCount = ReadNumber<int32_t>(v[1]);
       return nullptr;
     },
     "ERROR:  /basecal requires a minimum observation count and a base position count.\n", false},
    {"/contourplot", 1, Command::kContourPlot,
     [](ProgramOptions* o, char** v) -> const char* {
       // The plots, /polyfit and the polynomial and point calibrations all write baseArgument, so
       // the last of them on the line supplies it.
       o->baseArgument = v[0];
       return nullptr;
     },
     "ERROR:  /contourplot requires a basestation filename or serial number argument.\n", true},
    {"/fovplot", 1, Command::kFovPlot,
     [](ProgramOptions* o, char** v) -> const char* {
       o->baseArgument = v[0];
       return nullptr;
     },
     "ERROR:  /fovplot requires a basestation filename or serial number argument.\n", true},
    {"/polyfit", 1, Command::kPolyFit,
     [](ProgramOptions* o, char** v) -> const char* {
       o->baseArgument = v[0];
       return nullptr;
     },
     "ERROR:  /polyfit requires a basestation filename or serial number argument.\n", true},
    {"/polycal", 2, Command::kPolyCal,
     [](ProgramOptions* o, char** v) -> const char* {
       o->baseArgument = v[0];
       o->secondFile = v[1];
       return nullptr;
     },
     "ERROR:  /polycal requires a basestation filename plus polynomial filename\n", true},
    {"/pointcal", 2, Command::kPointCal,
     [](ProgramOptions* o, char** v) -> const char* {
       o->baseArgument = v[0];
       o->secondFile = v[1];
       return nullptr;
     },
     "ERROR:  /pointcal requires a basestation filename plus JSON point filename\n", true},
    {"/polytest", 2, Command::kPolyTest,
     [](ProgramOptions* o, char** v) -> const char* {
       o->baseArgument = v[0];
       o->secondFile = v[1];
       return nullptr;
     },
     "ERROR:  /polytest requires a basestation filename plus polynomial filename\n", true},
    {"/basecalcompare", 2, Command::kBaseCalCompare,
     [](ProgramOptions* o, char** v) -> const char* {
       o->compareFileA = v[0];
       o->compareFileB = v[1];
       return nullptr;
     },
     "ERROR:  /basecalcompare requires two basestation calibration filenames as arguments.\n",
     true},
    {"/multicapture", 1, Command::kMultiCapture,
     [](ProgramOptions* o, char** v) -> const char* {
       o->expectedObjects = ReadNumber<int32_t>(v[0]);
       return nullptr;
     },
     "ERROR:  /multicapture requires an expected-number-of-objects argument.\n", true},
    {"/noninteractive", 0, std::nullopt,
     [](ProgramOptions* o, char**) -> const char* {
       o->nonInteractive = true;
       return nullptr;
     },
     nullptr, false},
    {"/multisolve", 1, Command::kMultiSolve,
     [](ProgramOptions* o, char** v) -> const char* {
       o->multiSolveFolder = v[0];
       return nullptr;
     },
     "ERROR:  /multisolve requires a path to the multisolve input directory.\n", true},
    {"/multitestonly", 1, std::nullopt,
     [](ProgramOptions* o, char** v) -> const char* {
       o->solveCalibration = false;
       // "none" in any case stores an empty file name; any other text is kept as given.
       o->suppliedCalFile = strcasecmp(v[0], "none") == 0 ? "" : v[0];
       return nullptr;
     },
     "ERROR:  /multitestonly requires a basestation calibration filename argument (or \"none\" "
     "to use existing calibration).\n",
     true},
    {"/baseserial", 1, std::nullopt,
     [](ProgramOptions* o, char** v) -> const char* {
       o->baseSerialText = v[0];
       return nullptr;
     },
     "ERROR:  /baseserial requires a string argument.\n", true},
    {"/nocheckobs", 0, std::nullopt,
     [](ProgramOptions*, char**) -> const char* {
       CheckObservationsEnabled = false;
       return nullptr;
     },
     nullptr, false},
};

// strcasecmp compares whole strings, so "/OutputDir" matches but "/outputdirs" does not; the
// returned row belongs to the static table.
const OptionRow* FindOption(const char* argument) {
  for (const OptionRow& row : kOptions) {
    if (strcasecmp(argument, row.name) == 0) return &row;
  }
  return nullptr;
}

}  // namespace

bool ReadProgramOptions(int argc, char** argv, ProgramOptions* options) {
  // i starts at 1 to skip the program name and moves forward by whole options, never by one entry
  // at a time.
  for (int i = 1; i < argc;) {
    const OptionRow* row = FindOption(argv[i]);
    if (row == nullptr) {
      PrintUsage();
      return false;
    }
    // argc - 1 - i counts the entries after the option: for "pxcalib /bodycal a", i is 1 and one
    // entry remains against the three needed.
    if (argc - 1 - i < row->arguments) {
      std::fputs(row->missing, stdout);
      if (row->usage) PrintUsage();
      return false;
    }
    // A refused value always brings the usage text, unlike a shortage, which follows the row's
    // usage flag.
    if (const char* refused = row->apply(options, argv + i + 1)) {
      std::fputs(refused, stdout);
      PrintUsage();
      return false;
    }
    // The stored name is the row's literal, which lasts as long as the program; a later option for
    // the same command overwrites it.
    if (row->command) options->commandOption[static_cast<int>(*row->command)] = row->name;
    // Skips the name and its values: for "/robotbasecal a b 3", i moves on by 4.
    i += 1 + row->arguments;
  }
  // An empty command line returns true and leaves every default untouched.
  return true;
}

}  // namespace corvan
