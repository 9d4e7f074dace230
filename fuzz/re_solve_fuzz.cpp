// "/arcfit" and "/rebasecal" on the capture files a robot run leaves: the arc's circle test, or
// the base's calibration solved again from a calibration capture, the arc's poses re-solved
// with it and checked. Whatever the files hold, the command exits 0 or 1, leaves both files
// as they were, and writes only its own files: the residuals and the base configuration into
// the output folder, the updated arc beside the arc. On a re-solve's success the base
// configuration reads back with 14 values, and the updated arc reads back with them.
//
// Input: a byte whose bit 0 picks "/rebasecal" (else "/arcfit"); for "/rebasecal" the
// calibration capture (a 16-bit length, then its bytes); then the arc capture, the rest.
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "corvanlib/config/base_station_info.h"
#include "corvanlib/platform/file_io.h"
#include "corvanlib/platform/paths.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/input_cursor.h"
#include "pxcalib/command_dispatch.h"
#include "pxcalib/program_options.h"
#include "pxcalib/re_solve_commands.h"
#include "pxcalib/solvers/base_config_file.h"
#include "pxcalib/solvers/photonarch_observations.h"
#include "testing/support/temporary_folder.h"

namespace corvan {
namespace {

std::string TextOf(const std::vector<uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// The entries of `folder`, each of which must be one of `allowed`.
std::set<std::string> CheckEntries(const std::string& folder, const std::set<std::string>& allowed) {
  std::set<std::string> names;
  for (const std::string& name : EntryNamesIn(folder)) {
    FUZZ_CHECK(allowed.count(name) == 1);
    names.insert(name);
  }
  return names;
}

// "<prefix>" + 8 hex digits + ".json"; the digits name the base.
std::string SerialIn(const std::string& name, const std::string& prefix) {
  FUZZ_CHECK(name.size() == prefix.size() + 8 + 5 && name.rfind(prefix, 0) == 0);
  return name.substr(prefix.size(), 8);
}

}  // namespace
}  // namespace corvan

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  corvan::fuzz::QuietLibraryMessages();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace corvan;
  static const TemporaryFolder root("re_solve_fuzz");
  FUZZ_CHECK(root.ok());
  const std::string in = root.PathOf("in");
  const std::string out = root.PathOf("out");
  fuzz::MakeEmptyFolder(in);
  fuzz::MakeEmptyFolder(out);

  fuzz::InputCursor input(data, size);
  const bool rebase = input.Byte() & 1;
  ProgramOptions options;
  options.outputDir = out;
  std::string calibration;
  if (rebase) {
    calibration = TextOf(input.Take(input.U16()));
    options.calibObservationsFile = root.Write("in/calib.json", calibration);
  }
  const std::string arc = input.RestAsText();
  const std::string arcPath = root.Write("in/arc.json", arc);
  options.arcFitFile = arcPath;
  options.arcObservationsFile = arcPath;

  std::istringstream prompts;
  const Command command = rebase ? Command::kRebaseCal : Command::kArcFit;
  const int code = rebase ? RunRebaseCalCommand({options, nullptr, prompts, command})
                          : RunArcFitCommand({options, nullptr, prompts, command});
  FUZZ_CHECK(code == 0 || code == 1);
  FUZZ_CHECK(Path_ReadTextFile(arcPath) == arc);
  if (rebase) FUZZ_CHECK(Path_ReadTextFile(options.calibObservationsFile) == calibration);

  // Every name is the base's; only a re-solve writes the configuration and the update.
  std::string serial;
  std::set<std::string> allowed;
  for (const std::string& name : EntryNamesIn(out)) {
    const std::string prefix = name.rfind("auto_", 0) == 0 ? "auto_" : "circle_residuals_";
    const std::string named = SerialIn(name, prefix);
    FUZZ_CHECK(serial.empty() || named == serial);
    serial = named;
  }
  const std::set<std::string> written = CheckEntries(
      out, {"auto_" + serial + ".json", "circle_residuals_" + serial + ".json"});
  const std::set<std::string> beside =
      CheckEntries(in, {"calib.json", "arc.json", "arc_updated.json"});
  if (!rebase) {
    FUZZ_CHECK(written.count("auto_" + serial + ".json") == 0);
    FUZZ_CHECK(beside.size() == 1);
    FUZZ_CHECK(code == 1 || written.size() == 1);
    return 0;
  }
  FUZZ_CHECK((code == 0) == (beside.count("arc_updated.json") == 1));
  if (code == 0) {
    FUZZ_CHECK(written.size() == 2);
    BaseStationInfo solved;
    FUZZ_CHECK(ReadBaseConfigFile(Path_Join(out, "auto_" + serial + ".json"), &solved));
    FUZZ_CHECK(solved.baseCalibration.size() == static_cast<size_t>(BaseStationInfo::kValueCount));
    const std::unique_ptr<CPhotonarchObservations> updated =
        CPhotonarchObservations::LoadFromFile(root.PathOf("in/arc_updated.json"));
    FUZZ_CHECK(updated != nullptr);
    const BaseStationInfo* base = updated->GetBaseConfig(solved.serialNumber);
    FUZZ_CHECK(base != nullptr && base->baseCalibration == solved.baseCalibration);
  }
  return 0;
}
