// pxcalib's command line: the input's NUL-separated texts are the arguments after the
// program's name. Every command line is read or refused with its message.
#include "fuzz/fuzz_support.h"
#include "pxcalib/driver/program_state.h"
#include "pxcalib/program_options.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace corvan;
  fuzz::CommandLine line("pxcalib", data, size);

  ResetProgramState();
  ProgramOptions options;
  if (ReadProgramOptions(line.argc(), line.argv(), &options)) {
    for (int command = 0; command < kCommandCount; ++command) {
      const char* option = options.commandOption[command];
      FUZZ_CHECK(option == nullptr || option[0] == '/');
    }
  }
  return 0;
}
