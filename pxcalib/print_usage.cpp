/*
 * Prints the program's fixed help text: each line is one element of kUsageLines, and PrintUsage
 * writes the elements in order to standard output. ReadProgramOptions prints it after an unknown
 * option, after a refused value, and after the missing-argument messages of options that ask for
 * it, so it follows those messages on the same stream. An element split over two string literals
 * is joined into one at compile time, so each element still ends with its own newline. The array's
 * length follows from its initializer, so adding a help line needs only a new element.
 */
#include "pxcalib/print_usage.h"

#include <cstdio>

namespace corvan {
namespace {

// As users and their scripts know it, spelling included.
const char* const kUsageLines[] = {
    "\n",
    "pxcalib.exe usage:\n",
    "\n",
    "Tracked Device (Sensor) Calibration:\n",
    "    /outputdir <directory name> :  Specifies directory for output files.\n",
    "    /bodyserial <serial Number> :  Specify a tracked device serial number to connect to.\n",
    "    /bodycal <cad device filename> <min observations> <min hits per sensor> :  Run a manual "
    "body calibration.\n",
    "    /bodycalmulti <n> : Use more than one base for body calibration.\n",
    "    /rebodycal <calib observations filename> :  Re-run body calibration from capture file.\n",
    "    /disablenormalshift : Don't allow normal shift correction in body calibration.\n",
    "    /dumpposes <seconds> : Dump live pose information for a specified number of seconds\n",
    "    /usedisambiguation auto : Specify an alternate disambiguator\n",
    "    /nocheckerrors : Do not exit on certain low-level errors.  Bad idea for manufacturing!\n",
    "    /deletemissingsensors : Automatically delete sensors which don't work at all.  FOR "
    "PROTOTYPING ONLY.  NEVER USE IN MANUFACTURING!\n",
    "\n",
    "Basestation Calibration:\n",
    "    /robotbasecal <calib path filename> <test arc path filename> <num base poses> :  Run "
    "robot base calibration sequence.\n",
    "    /robottestarc <test arc path filename> :  Run robot test arc sequence (no base "
    "calibration).\n",
    "    /basecal <min observations> <num base poses> :  Run manual base calibration sequence.\n",
    "    /arcfit <arc observations filename> :  Fit a circle to a set of captured observations.\n",
    "    /rebasecal <calib observations filename> <arc observations filename> :  Re-run base "
    "calibration.\n",
    "    /basecalcompare <base calib file A> <base calib file B>\n",
    "    /useexistingcal :  Use current base calibration during observation capture (instead of "
    "ideal zero cal).\n",
    "    /timedcapture <seconds> :  Run a capture for a specified number of seconds.\n",
    "    /nocheckobs : Do not require a reasonable number of sensor hits.  Bad idea for "
    "manufacturing!\n",
    "    /preloadcalibration <output of fpga od>: Transfer known calibration data from serial "
    "port to speed up mfg\n",
    "\n",
    "    /polyfit : Fit polynomal to projected laser lines\n",
    "    /polycal : Calibrate from polynomials describing laser lines\n",
    "    /polytest : Compare calibration to polynomials describing laser lines\n",
    "    /pointcal : Calibrate from array of arbitrary points/angles\n",
    "\n",
    "    /multicapture : Run a multicircle capture of all attached tracked objects.\n",
    "    /noninteractive : Flag to run multicapture with no user input (for automation). \n",
    "    /multisolve <input data directory path> : Run a multi-circle calibration solve on "
    "multicapture data.\n",
    "    /multitestonly : Flag to run multisolve using the calibration originally captured from "
    "the base (i.e. circle test only).\n",
    "    /baseserial <string>:  Supply a string to use for the basestation serial number in "
    "naming output files (instead of the base's internal serial number). [multicapture/solve "
    "only]\n",
    "\n",
    "IMU Calibration:\n",
    "    /outputdir <directory name> :  Specifies directory for output files.\n",
    "    /imucal <seconds> : Capture IMU data for a specified period of time\n",
    "    /imucalautoexit : early exit after a termination criteria is met (eg: stable poses "
    "detected on all sides)\n",
    "    /imucalomitsolve : skip all imu calibration processing.\n",
    "    /reimucal <imu calibration filename> : Re-calibrate imu from specified IMU observations "
    "file\n",
    "\n",
};

}  // namespace

// Takes no arguments and reads only the constant table, so it prints the same text on every call.
void PrintUsage() {
  // fputs adds no newline, so each element carries its own; unlike printf it reads no format, so a
  // '%' in the text prints as written.
  for (const char* line : kUsageLines) std::fputs(line, stdout);
}

}  // namespace corvan
