#pragma once

#include <iosfwd>

#include "photonarch_console/photonarch_console.h"

namespace corvan {

// The body of photonarch_console: the version banner, then one console run on the arguments,
// with the prompt read from `input`. Returns the exit code. Every call builds its own console,
// so runs in one process share nothing of it. Standard output is the caller's to set up.
int ConsoleMain(int argc, char** argv, std::istream& input);

// ConsoleMain with a console built from `options`.
int RunConsoleProgram(int argc, char** argv, std::istream& input, const ConsoleOptions& options);

}  // namespace corvan
