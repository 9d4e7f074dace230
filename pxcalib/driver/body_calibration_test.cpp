#include "pxcalib/driver/body_calibration.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "pxcalib/solvers/photonarch_observations.h"
#include "testing/hidsim/hidsim_gtest.h"
#include "testing/support/captured_run.h"
#include "testing/support/scratch_working_folder.h"

namespace corvan {
namespace body_calibration_test {

PhotonarchConfig Block(std::vector<int32_t> ids, std::vector<Vec3f> points) {
  PhotonarchConfig block;
  block.valid = true;
  block.channelMap = std::move(ids);
  block.modelPoints = std::move(points);
  block.modelNormals.assign(block.modelPoints.size(), {0, 0, 1});
  return block;
}

// Rows of the CAD's ids in id order; a channel id beyond the 32-entry tables is named and left
// out; missing cells; the RMS mark above 0.5 only; averages over every CAD row.
TEST(PrintModelComparison, PrintsTheTableByChannelId) {
  const PhotonarchConfig cad = Block({3, 0, 40}, {{0, 0, 0.001f}, {0, 0, 0}, {1, 1, 1}});
  const PhotonarchConfig old = Block({0, -2}, {{0.002f, 0, 0}, {0, 0, 0}});
  const PhotonarchConfig solved = Block({0, 3}, {{0, 0.003f, 0}, {0, 0, 0.001f}});
  const std::map<int32_t, double> rms = {{0, 0.5}, {3, 0.51}};
  const CapturedRun run = RunCapturingStdout([&] {
    PrintModelComparison(cad, old, solved, rms);
    return 0;
  });
  EXPECT_EQ(run.printed,
            "WARNING:  Sensor channel -2 is outside 0..31; left out of the comparison.\n"
            "WARNING:  Sensor channel 40 is outside 0..31; left out of the comparison.\n"
            "\n"
            "Comparison to CAD and existing (old) object calibration:\n\n"
            "  channel  distance  distance   inlier\n"
            "            vs CAD    vs Old      RMS\n"
            "              mm        mm        mrad\n"
            "     0       3.00      3.61      0.500  \n"
            "     3       0.00     missing    0.510 <\n"
            "\n"
            "   min       0.00      3.61  \n"
            "   max       3.00      3.61  \n"
            "  avg x      0.00      1.00  \n"
            "  avg y      1.50      1.50  \n"
            "  avg z      0.00      0.00  \n");
}

// The serial in an observations file names the result file: one that could leave the folder
// is refused before anything is solved or written.
TEST(RunRebodyCal, RefusesASerialThatCannotNameAFile) {
  hidsim::ScopedSimulator sim;
  ScratchWorkingFolder folder("body_calibration_test");
  ASSERT_TRUE(folder.ok());
  DeviceConfig config;
  config.device_serial_number = "../PX-1001";
  config.photonarch_config = Block({0}, {{0, 0, 0}});
  CPhotonarchObservations store(config);
  const CapturedRun run = RunCapturingStdout([&] { return RunRebodyCal(&store, "") ? 1 : 0; });
  EXPECT_EQ(run.code, 0);
  EXPECT_EQ(run.printed,
            "ERROR:  Device serial \"../PX-1001\" of the observations file cannot name a file.\n");
  EXPECT_TRUE(std::filesystem::is_empty(std::filesystem::current_path()));
}

}  // namespace body_calibration_test
}  // namespace corvan
