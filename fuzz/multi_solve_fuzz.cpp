// "/multisolve": the input folder's listing and the capture files it finds, fitted together, as
// the command does with them, and "/multitestonly"'s calibration file. Whatever the folder
// holds, the command exits 0 or 1, reads the folder without changing it, and writes only its
// two files into the output folder: the residuals, and on success the base configuration,
// which reads back with its 14 values.
//
// Input: a byte of options (bit 0 "/multitestonly", bit 1 with a calibration file rather than
// "none", bit 2 "/baseserial LAB7"); with bits 0 and 1 the calibration file (a 16-bit length,
// then its bytes); then up to four folder entries, each a byte of kind (bit 0: a name of the
// captures' form, "multicapture_observations_" + name + ".json", else the name alone; bit 1: a
// folder in place of a file), the name (a length byte, then its bytes; '/' and NUL become '_')
// and the file's contents (a 16-bit length, then its bytes).
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "corvanlib/config/base_station_info.h"
#include "corvanlib/platform/paths.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/input_cursor.h"
#include "pxcalib/command_dispatch.h"
#include "pxcalib/multi_solve.h"
#include "pxcalib/program_options.h"
#include "pxcalib/solvers/base_config_file.h"
#include "pxcalib/solvers/serial_text.h"
#include "testing/support/temporary_folder.h"

namespace corvan {
namespace {

namespace fs = std::filesystem;

constexpr int kMaxEntries = 4;
constexpr size_t kMaxNameLength = 48;
constexpr char kBaseSerialText[] = "LAB7";

std::string TextOf(const std::vector<uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

std::string EntryName(fuzz::InputCursor* input, bool captureForm) {
  std::string name;
  for (uint8_t c : input->Take(input->Byte() % kMaxNameLength)) {
    name += (c == '/' || c == '\0') ? '_' : static_cast<char>(c);
  }
  if (captureForm) return "multicapture_observations_" + name + ".json";
  if (name.empty() || name == "." || name == "..") name += "_";
  return name;
}

}  // namespace
}  // namespace corvan

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  corvan::fuzz::QuietLibraryMessages();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace corvan;
  static const TemporaryFolder root("multi_solve_fuzz");
  FUZZ_CHECK(root.ok());
  const std::string in = root.PathOf("in");
  const std::string out = root.PathOf("out");
  fuzz::MakeEmptyFolder(in);
  fuzz::MakeEmptyFolder(out);

  fuzz::InputCursor input(data, size);
  const uint8_t flags = input.Byte();
  ProgramOptions options;
  options.multiSolveFolder = in;
  options.outputDir = out;
  options.commandOption[static_cast<int>(Command::kMultiSolve)] = "/multisolve";
  if (flags & 1) {
    options.solveCalibration = false;
    if (flags & 2) {
      options.suppliedCalFile = root.Write("supplied.json", TextOf(input.Take(input.U16())));
    }
  }
  if (flags & 4) options.baseSerialText = kBaseSerialText;
  for (int entry = 0; entry < kMaxEntries && !input.empty(); ++entry) {
    const uint8_t kind = input.Byte();
    const std::string name = EntryName(&input, kind & 1);
    const std::string contents = TextOf(input.Take(input.U16()));
    std::error_code error;
    fs::remove_all(Path_Join(in, name), error);
    if (kind & 2) {
      fs::create_directory(Path_Join(in, name), error);
    } else {
      root.Write("in/" + name, contents);
    }
  }
  const std::vector<std::string> listed = EntryNamesIn(in);

  std::istringstream prompts;
  const int code = RunMultiSolveCommand({options, nullptr, prompts, Command::kMultiSolve});
  FUZZ_CHECK(code == 0 || code == 1);
  FUZZ_CHECK(EntryNamesIn(in) == listed);

  // The two names share the base's name: "/baseserial"'s text or the captured serial.
  std::string baseName;
  bool residuals = false;
  bool configuration = false;
  for (const std::string& name : EntryNamesIn(out)) {
    const std::string kResiduals = "multicircle_residuals_";
    const std::string kConfiguration = "auto_";
    std::string named;
    if (name.rfind(kResiduals, 0) == 0) {
      residuals = true;
      named = name.substr(kResiduals.size());
    } else {
      FUZZ_CHECK(name.rfind(kConfiguration, 0) == 0);
      configuration = true;
      named = name.substr(kConfiguration.size());
    }
    FUZZ_CHECK(named.size() > 5 && named.compare(named.size() - 5, 5, ".json") == 0);
    named.resize(named.size() - 5);
    FUZZ_CHECK(baseName.empty() || named == baseName);
    baseName = named;
  }
  FUZZ_CHECK(!configuration || residuals);
  FUZZ_CHECK(configuration == (code == 0));
  if (code == 0) {
    if (!options.baseSerialText.empty()) FUZZ_CHECK(baseName == kBaseSerialText);
    BaseStationInfo solved;
    FUZZ_CHECK(ReadBaseConfigFile(Path_Join(out, "auto_" + baseName + ".json"), &solved));
    FUZZ_CHECK(solved.baseCalibration.size() == static_cast<size_t>(BaseStationInfo::kValueCount));
    if (options.baseSerialText.empty()) FUZZ_CHECK(FormatSerialHex(solved.serialNumber) == baseName);
  }
  return 0;
}
