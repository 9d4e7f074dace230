// The built pxcalib executable, run as a user runs it: Debian's hidapi is replaced by the
// simulator, preloaded, and the devices come from a scene file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "corvanlib/json/json.h"
#include "corvanlib/platform/file_io.h"
#include "testing/imu/six_orientations.h"
#include "testing/support/scratch_working_folder.h"

// The process environment, copied into the child's environment below.
extern char** environ;

namespace corvan {
namespace pxcalib_program_test {

namespace fs = std::filesystem;

// Result of one run: code stays -1 unless the child exited normally; out and err hold its two
// streams, read back from files.
struct Outcome {
  int code = -1;
  std::string out;
  std::string err;
};

class PxcalibProgramTest : public ::testing::Test {
 protected:
  // Stops the test at once if the scratch folder could not be made.
  void SetUp() override { ASSERT_TRUE(scratch_.ok()); }

  // Runs the program with the scene, standard output and error each into a file.
  Outcome Run(const Json::Value& scene, std::vector<std::string> args) {
    // Every run writes scene.json, stdout.txt and stderr.txt into the same folder, replacing the
    // previous run's files.
    const std::string scene_path = (folder_ / "scene.json").string();
    EXPECT_TRUE(Path_WriteTextFile(scene_path, WriteJsonStyled(scene).c_str()));
    const std::string out_path = (folder_ / "stdout.txt").string();
    const std::string err_path = (folder_ / "stderr.txt").string();

    // The three variables set here come first. Inherited variables with the same names are
    // dropped, so the child sees only these values.
    std::vector<std::string> environment = {
        std::string("LD_PRELOAD=") + HIDSIM_PRELOAD_PATH, "HIDSIM_SCENE=" + scene_path,
        // The sanitizer runtime of an instrumented build must come first; the simulator is
        // preloaded before it all the same.
        "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0"};
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string text = *entry;
      if (text.rfind("LD_PRELOAD=", 0) != 0 && text.rfind("HIDSIM_SCENE=", 0) != 0 &&
          text.rfind("ASAN_OPTIONS=", 0) != 0) {
        environment.push_back(text);
      }
    }
    // argv[0] is the executable path. argv and envp point into the strings of args and
    // environment, so those vectors must stay unchanged until posix_spawn returns.
    args.insert(args.begin(), PXCALIB_PATH);
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(&arg[0]);
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& entry : environment) envp.push_back(&entry[0]);
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard input is /dev/null, so a prompt reads end of input instead of waiting. The output
    // and error files are truncated on each run.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_path.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_path.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    Outcome outcome;
    const int spawned =
        posix_spawn(&pid, PXCALIB_PATH, &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(spawned, 0);
    // A failed spawn returns the default Outcome: code -1 and empty text.
    if (spawned != 0) return outcome;
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, 0), pid);
    // A child ended by a signal fails the test and leaves code at -1.
    EXPECT_TRUE(WIFEXITED(status)) << "status " << status;
    if (WIFEXITED(status)) outcome.code = WEXITSTATUS(status);
    outcome.out = Path_ReadTextFile(out_path);
    outcome.err = Path_ReadTextFile(err_path);
    return outcome;
  }

  ScratchWorkingFolder scratch_{"pxcalib_program_test"};
  // scratch_ is declared first, so it is already constructed when folder_ copies its path.
  const fs::path folder_ = scratch_.path();
};

// Scene file read by the simulator: strict set to true, plus the given device list.
Json::Value Scene(const Json::Value& devices) {
  Json::Value scene(Json::objectValue);
  scene["strict"] = true;
  scene["devices"] = devices;
  return scene;
}

TEST_F(PxcalibProgramTest, WithoutArgumentsPrintsBannerAndUsage) {
  // An empty device list and no arguments: the run exits 1, prints the banner and usage on stdout,
  // and writes nothing to stderr.
  const Outcome outcome = Run(Scene(Json::Value(Json::arrayValue)), {});
  EXPECT_EQ(outcome.code, 1);
  EXPECT_EQ(outcome.out.rfind("Version:  pxcalib  1001\n\npxcalib.exe usage:\n\n", 0), 0u)
      << outcome.out;
  EXPECT_NE(outcome.out.find("    /reimucal <imu calibration filename> : Re-calibrate imu from "
                             "specified IMU observations file\n\n"),
            std::string::npos);
  EXPECT_EQ(outcome.err, "");
}

TEST_F(PxcalibProgramTest, ImuCalibrationOfASimulatedDevice) {
  // Errors the simulated device applies through the six-orientation schedule. The solve is checked
  // only against the accelerometer bias, within 2e-3, and scale, within 5e-4.
  const ImuErrors errors = {{0.12, -0.08, 0.2}, {1.02, 0.97, 1.01}, {0.01, -0.02, 0.005}};
  Json::Value device(Json::objectValue);
  device["model"] = "tracked_device";
  device["serial"] = "PX-2001";
  device["accel_range"] = 0;
  device["gyro_range"] = 0;
  device["imu_schedule"] = ImuScheduleJson(SixOrientationSchedule(errors));
  Json::Value devices(Json::arrayValue);
  devices.append(device);
  // The same folder goes to /outputdir, and the expected printed path is built from it.
  const std::string out = folder_.string();

  const Outcome outcome =
      Run(Scene(devices), {"/imucal", "20", "/imucalautoexit", "/outputdir", out});
  ASSERT_EQ(outcome.code, 0) << outcome.out << outcome.err;
  EXPECT_EQ(outcome.err, "");
  EXPECT_NE(outcome.out.find("Opening PX-2001...\n"), std::string::npos) << outcome.out;
  EXPECT_NE(outcome.out.find("Wrote IMU calibration to " + out + "/imu_solve_PX-2001.json\n"),
            std::string::npos)
      << outcome.out;
  // The raw IMU observations are written next to the solve.
  EXPECT_TRUE(fs::exists(folder_ / "imu_observations_PX-2001.json"));

  Json::Value solve;
  std::string errors_text;
  ASSERT_TRUE(ParseJsonText(Path_ReadTextFile((folder_ / "imu_solve_PX-2001.json").string()),
                            &solve, &errors_text))
      << errors_text;
  for (int k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    EXPECT_NEAR(solve["imu"]["acc_bias"][k].asDouble(), errors.acc_bias[k], 2e-3);
    EXPECT_NEAR(solve["imu"]["acc_scale"][k].asDouble(), errors.acc_scale[k], 5e-4);
  }
}

}  // namespace pxcalib_program_test
}  // namespace corvan
