// "/rebodycal": the device's sensor positions solved again from a body calibration capture, by
// the configuration and observations the file holds, compared with them in the printed table
// and written as "auto_" + the file's device serial + ".json". Whatever the file holds, the
// command exits 0 or 1 and writes nothing but that file into the output folder, and only on
// success; the written configuration reads back with the file's serial.
//
// Input: a byte whose bit 0 asks for "/disablenormalshift", then the observations file.
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "corvanlib/config/device_config.h"
#include "corvanlib/platform/paths.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/input_cursor.h"
#include "pxcalib/command_dispatch.h"
#include "pxcalib/program_options.h"
#include "pxcalib/solvers/observations_file.h"
#include "testing/support/temporary_folder.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  corvan::fuzz::QuietLibraryMessages();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace corvan;
  static const TemporaryFolder root("rebody_cal_fuzz");
  FUZZ_CHECK(root.ok());
  const std::string out = root.PathOf("out");
  fuzz::MakeEmptyFolder(out);

  fuzz::InputCursor input(data, size);
  ProgramOptions options;
  options.disableNormalShift = input.Byte() & 1;
  options.outputDir = out;
  const std::string text = input.RestAsText();
  options.calibObservationsFile = root.Write("calib.json", text);
  options.commandOption[static_cast<int>(Command::kRebodyCal)] = "/rebodycal";

  std::istringstream prompts;
  const int code = RunCommand(options, nullptr, prompts);
  FUZZ_CHECK(code == 0 || code == 1);
  const std::vector<std::string> written = EntryNamesIn(out);
  if (code == 1) {
    FUZZ_CHECK(written.empty());
    return 0;
  }
  ObservationsDocument document;
  FUZZ_CHECK(LoadObservationsFile(options.calibObservationsFile, &document));
  const std::string& serial = document.deviceConfig.device_serial_number;
  FUZZ_CHECK(written == std::vector<std::string>{"auto_" + serial + ".json"});
  DeviceConfig solved;
  std::string error;
  if (!solved.LoadFile(&error, Path_Join(out, written.front()), false)) {
    std::fprintf(stderr, "written configuration does not read: %s\n", error.c_str());
    FUZZ_CHECK(false);
  }
  FUZZ_CHECK(solved.device_serial_number == serial);
  return 0;
}
