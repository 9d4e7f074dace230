#include "photonarch_console/console_main.h"

#include <cstdio>

#include "corvanlib/platform/exe_version.h"

namespace corvan {

int ConsoleMain(int argc, char** argv, std::istream& input) {
  return RunConsoleProgram(argc, argv, input, ConsoleOptions());
}

int RunConsoleProgram(int argc, char** argv, std::istream& input, const ConsoleOptions& options) {
  PrintExeVersion();  // the console runs on without its version record
  std::fflush(stdout);
  CPhotonarchConsole console(options);
  return console.RunConsole(argc, argv, input);
}

}  // namespace corvan
