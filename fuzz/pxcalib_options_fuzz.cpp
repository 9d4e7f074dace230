// pxcalib's command line: the input's NUL-separated texts are the arguments after the
// program's name. Every command line is read or refused with its message.
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "pxcalib/driver/program_state.h"
#include "pxcalib/program_options.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace corvan;
  constexpr size_t kMaxArguments = 64;
  std::vector<std::string> arguments = {"pxcalib"};
  std::string current;
  for (size_t i = 0; i < size && arguments.size() < kMaxArguments; ++i) {
    if (data[i] == '\0') {
      arguments.push_back(current);
      current.clear();
    } else {
      current += static_cast<char>(data[i]);
    }
  }
  if (!current.empty() && arguments.size() < kMaxArguments) arguments.push_back(current);
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);

  ResetProgramState();
  ProgramOptions options;
  if (ReadProgramOptions(static_cast<int>(arguments.size()), argv.data(), &options)) {
    for (int command = 0; command < kCommandCount; ++command) {
      const char* option = options.commandOption[command];
      FUZZ_CHECK(option == nullptr || option[0] == '/');
    }
  }
  return 0;
}
