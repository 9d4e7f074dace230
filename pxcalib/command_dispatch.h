#pragma once

#include <istream>

#include "corvanlib/config/base_station_info.h"
#include "pxcalib/program_options.h"

namespace corvan {

// What a command gets: the options, the base calibration of the command line (null when none
// was named), the stream operator prompts read their answers from, and which command won.
struct CommandContext {
  const ProgramOptions& options;
  const BaseStationInfo* base;
  std::istream& input;
  Command command;

  // The option that asked for the command, as the option table spells it.
  const char* option() const { return options.commandOption[static_cast<int>(command)]; }
};

// True when the options ask for any command.
bool HasCommand(const ProgramOptions& options);

// Runs the command of highest precedence among those the options ask for (Command lists the
// order; a "/multicapture" takes a timed capture over) and returns the program's exit code.
// Outside continuous mode, capture files that could not be written are named in the last lines
// and the code is not 0.
int RunCommand(const ProgramOptions& options, const BaseStationInfo* base, std::istream& input);

}  // namespace corvan
