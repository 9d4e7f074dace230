/*
 * Exercises the two IMU commands end to end: the samples file round trip, /reimucal on written and
 * hand-edited JSON files, and /imucal against simulated HID trackers. Each test runs in a fresh
 * scratch working folder, so relative paths appear in messages as given. The sorted folder listing
 * then shows exactly which files a command left behind. Solves are judged against the known errors
 * of Truth(), within tolerances set by the noise or count size of each case.
 */
#include "pxcalib/driver/imu/imu_commands.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "corvanlib/json/json.h"
#include "corvanlib/platform/file_io.h"
#include "pxcalib/driver/imu/imu_samples_file.h"
#include "testing/hidsim/hidsim_gtest.h"
#include "testing/hidsim/tracked_device.h"
#include "testing/imu/six_orientations.h"
#include "testing/imu/synthetic_imu_stream.h"
#include "testing/support/captured_run.h"
#include "testing/support/scratch_working_folder.h"

namespace corvan {
namespace imu_commands_test {

namespace fs = std::filesystem;

// Holds both directions of each axis. Recording(5) stops before the last entry, so its five poses
// lack -y and cannot yield six selected windows.
const std::array<double, 3> kUp[] = {{0, 0, 1},  {0, 0, -1}, {1, 0, 0},
                                     {-1, 0, 0}, {0, 1, 0},  {0, -1, 0}};

// The accelerometer bias, the accelerometer scale and the gyro bias that the synthetic streams
// apply, in the order ExpectTruthRecovered reads them.
ImuErrors Truth() { return {{0.12, -0.08, 0.2}, {1.02, 0.97, 1.01}, {0.01, -0.02, 0.005}}; }

// A recording of `poses` of the six orientations between turns, at `rate_hz`.
std::vector<ImuSampleRecord> Recording(int poses, double rate_hz, uint32_t seed) {
  // Turns of 0.3 s before each pose and after the last close every still window, and the low
  // accelerometer noise keeps the recovered terms tight.
  SyntheticImuStream stream(Truth(), rate_hz, seed);
  for (int i = 0; i < poses; ++i) {
    stream.Moving(0.3);
    stream.Still(1.0, kUp[i], /*acc_noise=*/0.005);
  }
  stream.Moving(0.3);
  return stream.samples();
}

// How close a solve must come to Truth(), per term.
struct Tolerance {
  double acc_bias;  // m/s²
  double acc_scale;
  double gyro_bias;  // rad/s
};

// Reads the solve file's imu arrays by axis index.
void ExpectTruthRecovered(const Json::Value& imu, const Tolerance& tolerance) {
  const ImuErrors truth = Truth();
  for (int k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    EXPECT_NEAR(imu["acc_bias"][k].asDouble(), truth.acc_bias[k], tolerance.acc_bias);
    EXPECT_NEAR(imu["acc_scale"][k].asDouble(), truth.acc_scale[k], tolerance.acc_scale);
    EXPECT_NEAR(imu["gyro_bias"][k].asDouble(), truth.gyro_bias[k], tolerance.gyro_bias);
  }
}

Json::Value ReadJsonFile(const std::string& path) {
  Json::Value root;
  std::string errors;
  // Uses EXPECT, not ASSERT: a parse failure is reported and an empty or partial root is returned,
  // so the test goes on.
  EXPECT_TRUE(ParseJsonText(Path_ReadTextFile(path), &root, &errors)) << path << ": " << errors;
  return root;
}

void WriteJsonFile(const std::string& path, const Json::Value& root) {
  ASSERT_TRUE(Path_WriteTextFile(path, WriteJsonStyled(root).c_str()));
}

// Each test works in a scratch working folder, so that relative paths appear in the messages as
// the user gave them.
class ImuCommandsTest : public ::testing::Test {
 protected:
  // Stops the test before any file is written when the scratch folder reports it is not ok.
  void SetUp() override { ASSERT_TRUE(folder_.ok()); }

  static std::vector<std::string> Entries(const std::string& folder) {
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
      names.push_back(entry.path().filename().string());
    }
    // Sorted so that comparisons do not depend on directory iteration order.
    std::sort(names.begin(), names.end());
    return names;
  }

  ScratchWorkingFolder folder_{"imu_commands_test"};
};

TEST_F(ImuCommandsTest, SamplesRoundTripThroughTheFileWithTimesInSinglePrecision) {
  std::vector<ImuSampleRecord> samples(3);
  // Times with more digits than a float holds, components near float limits, and flags up to the
  // largest 32-bit value.
  samples[0] = {1.000123456789, {0.1f, -9.80665f, 1e-7f}, {0.25f, -0.003f, 2.5f}, 0};
  samples[1] = {1.001123456789, {-19.6f, 0.0f, 3.3f}, {0.0f, 1e-9f, -4.0f}, 0x2Du};
  samples[2] = {123456.789, {1.0f, 2.0f, 3.0f}, {4.0f, 5.0f, 6.0f}, 0xFFFFFFFFu};
  ASSERT_TRUE(WriteImuSamplesFile("f.json", samples, "PX-1001"));

  std::vector<ImuSampleRecord> read;
  Json::Value root;
  ASSERT_TRUE(ReadImuSamplesFile("f.json", &read, &root));
  EXPECT_EQ(root["device_serial_number"].asString(), "PX-1001");
  EXPECT_TRUE(root["file_tracking"].isObject());
  ASSERT_EQ(read.size(), samples.size());
  for (size_t i = 0; i < samples.size(); ++i) {
    SCOPED_TRACE(i);
    // The reader returns times rounded to float and widened back to double, so the expected value
    // is rounded the same way.
    EXPECT_EQ(read[i].time, static_cast<double>(static_cast<float>(samples[i].time)));
    EXPECT_EQ(read[i].flags, samples[i].flags);
    for (int k = 0; k < 3; ++k) {
      EXPECT_EQ(read[i].accel[k], samples[i].accel[k]);
      EXPECT_EQ(read[i].gyro[k], samples[i].gyro[k]);
    }
  }
  // The file itself keeps the full time.
  EXPECT_EQ(root["imu_samples"][0]["time"].asDouble(), samples[0].time);
}

TEST_F(ImuCommandsTest, ReimuCalWritesTheSolveOfARecordingWithoutSerial) {
  Json::Value recording;
  // Written with a serial first and then rewritten without it, so the reader must fall back to the
  // default serial.
  ASSERT_TRUE(WriteImuSamplesFile("f.json", Recording(6, 400.0, 41), "PX-1001"));
  recording = ReadJsonFile("f.json");
  recording.removeMember("device_serial_number");
  WriteJsonFile("f.json", recording);
  fs::create_directory("out");

  const CapturedRun outcome = RunCapturingStdout([] { return RunReimuCal("f.json", "out"); });
  EXPECT_EQ(outcome.code, kReimuCalOk);
  // Only the end of the output is compared, because the solve prints its progress before this
  // line.
  const std::string kWrote = "Wrote calibration to out/imu_solve_PXR-00000000.json\n";
  ASSERT_GE(outcome.printed.size(), kWrote.size());
  EXPECT_EQ(outcome.printed.substr(outcome.printed.size() - kWrote.size()), kWrote);

  const std::string text = Path_ReadTextFile("out/imu_solve_PXR-00000000.json");
  // Members in key order.
  const size_t serial_at = text.find("\"device_serial_number\"");
  const size_t tracking_at = text.find("\"file_tracking\"");
  const size_t imu_at = text.find("\"imu\"");
  const size_t solve_at = text.find("\"imu_solve\"");
  // Only the last key is asserted to be found; a missing earlier key is npos, the largest value,
  // and fails the order checks below.
  ASSERT_NE(solve_at, std::string::npos);
  EXPECT_LT(serial_at, tracking_at);
  EXPECT_LT(tracking_at, imu_at);
  EXPECT_LT(imu_at, solve_at);
  EXPECT_LT(text.find("\"acc_fit_error\""), text.find("\"observations\""));
  EXPECT_LT(text.find("\"observations\""), text.find("\"ortho_windows\""));

  const Json::Value root = ReadJsonFile("out/imu_solve_PXR-00000000.json");
  EXPECT_EQ(root["device_serial_number"].asString(), "PXR-00000000");
  const Json::Value& imu = root["imu"];
  // The gyro scale, which the solve fixes, is not written.
  EXPECT_FALSE(imu.isMember("gyro_scale"));
  const Json::Value& solve = root["imu_solve"];
  EXPECT_EQ(solve["observations"].asString(), "f.json");
  // The fit error is positive because of the noise, and stays under 0.01 m/s².
  EXPECT_GT(solve["acc_fit_error"].asDouble(), 0.0);
  EXPECT_LT(solve["acc_fit_error"].asDouble(), 0.01);
  const Json::Value& windows = solve["ortho_windows"];
  // Six trimmed windows, each as long as the first and each with a three-component mean
  // acceleration.
  ASSERT_EQ(windows.size(), 6u);
  for (const Json::Value& window : windows) {
    EXPECT_EQ(window["num_samples"].asInt64(),
              window["end_index"].asInt64() - window["start_index"].asInt64());
    EXPECT_EQ(window["num_samples"].asInt64(), windows[0]["num_samples"].asInt64());
    EXPECT_EQ(window["accel_mean"].size(), 3u);
  }
  // 0.005 m/s² of noise over some 350 samples per pose leaves about 3e-4 m/s² in the bias.
  ExpectTruthRecovered(imu, {1e-3, 2e-4, 1e-3});
}

TEST_F(ImuCommandsTest, ReimuCalRefusesWhatItCannotUse) {
  const std::vector<ImuSampleRecord> six = Recording(6, 200.0, 42);
  const std::vector<ImuSampleRecord> five = Recording(5, 200.0, 43);
  ASSERT_TRUE(WriteImuSamplesFile("six.json", six, "PX-1001"));
  ASSERT_TRUE(WriteImuSamplesFile("five.json", five, "PX-1001"));
  Json::Value unsafe = ReadJsonFile("six.json");
  // A serial that would lead out of the output folder; the reader must refuse it before any output
  // path is built.
  unsafe["device_serial_number"] = "../PX-1001";
  WriteJsonFile("unsafe.json", unsafe);
  fs::create_directory("out");

  struct Case {
    const char* name;
    const char* text;  // null: the file is one of the recordings above
    const char* file;
    const char* folder;
    int code;
    std::string printed;  // the end of the output
  };
  // The unreadable cases return 1, a missing or null sample list reaches the solve and returns 2,
  // and an output folder that does not exist returns 3. In the gyro case, sample 0 is an empty
  // object and passes, so the message names sample 1.
  const Case kCases[] = {
      {"missing file", nullptr, "missing.json", "out", kReimuCalUnreadable,
       "Specified json file missing.json is empty or does not exist.\n"},
      {"not JSON", "{\"imu_samples\": [", "t.json", "out", kReimuCalUnreadable,
       "  Syntax error: value, object or array expected.\n\n"},
      {"a list as the document", "[1, 2]", "t.json", "out", kReimuCalUnreadable,
       "Specified json file t.json cannot be parsed: the document is not an object\n"},
      {"samples not a list", "{\"imu_samples\": 5}", "t.json", "out", kReimuCalUnreadable,
       "Specified json file t.json cannot be parsed: \"imu_samples\" is not an array\n"},
      {"acc not a list", "{\"imu_samples\": [{\"acc\": 1}]}", "t.json", "out", kReimuCalUnreadable,
       "Specified json file t.json cannot be parsed: \"acc\" of sample 0 is not an array\n"},
      {"gyro not a list", "{\"imu_samples\": [{}, {\"gyro\": {\"x\": 1}}]}", "t.json", "out",
       kReimuCalUnreadable,
       "Specified json file t.json cannot be parsed: \"gyro\" of sample 1 is not an array\n"},
      {"sample not an object", "{\"imu_samples\": [{}, 7]}", "t.json", "out", kReimuCalUnreadable,
       "Specified json file t.json cannot be parsed: sample 1 is not an object\n"},
      {"serial that leaves the folder", nullptr, "unsafe.json", "out", kReimuCalUnreadable,
       "Specified json file unsafe.json cannot be parsed: \"device_serial_number\" is not a safe "
       "file name\n"},
      {"no samples", "{\"device_serial_number\": \"PX-1001\"}", "t.json", "out",
       kReimuCalSolveFailed, "Error: no IMU samples found in the input file\n"},
      {"null samples", "{\"imu_samples\": null}", "t.json", "out", kReimuCalSolveFailed,
       "Error: no IMU samples found in the input file\n"},
      {"five orientations", nullptr, "five.json", "out", kReimuCalSolveFailed, ""},
      {"no output folder", nullptr, "six.json", "absent", kReimuCalSolveNotWritten,
       "ERROR:  Could not write IMU solve JSON to file ( absent/imu_solve_PX-1001.json ).\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // The text cases all write t.json, each overwriting the previous case's file.
    if (c.text != nullptr) {
      ASSERT_TRUE(Path_WriteTextFile(c.file, c.text));
    }
    const CapturedRun outcome = RunCapturingStdout([&] { return RunReimuCal(c.file, c.folder); });
    EXPECT_EQ(outcome.code, c.code);
    // The output must end with the expected text; an empty expected text, as for five
    // orientations, accepts any output.
    ASSERT_GE(outcome.printed.size(), c.printed.size()) << outcome.printed;
    EXPECT_EQ(outcome.printed.substr(outcome.printed.size() - c.printed.size()), c.printed)
        << outcome.printed;
    // No case may leave a file in out, not even the write failure, which targets a folder that
    // does not exist.
    EXPECT_TRUE(Entries("out").empty());
  }
  // The five-orientation failure message is followed by the window listings, so it is searched for
  // anywhere in the output.
  EXPECT_NE(RunCapturingStdout([] { return RunReimuCal("five.json", "out"); })
                .printed.find("Error: Cannot solve for imu cal with fewer than 6 stable "
                              "orthogonal windows.\n"),
            std::string::npos);
}

// /imucal against simulated devices.
class ImuCalTest : public ImuCommandsTest {
 protected:
  // Returns the device as shared with hidsim::AddDevice; the tests here may ignore the pointer.
  static std::shared_ptr<hidsim::TrackedDevice> AddTracker(hidsim::TrackedDeviceOptions options) {
    auto device = std::make_shared<hidsim::TrackedDevice>(std::move(options));
    hidsim::AddDevice(device);
    return device;
  }
  // A tracker with default options apart from its serial.
  static std::shared_ptr<hidsim::TrackedDevice> AddTracker(const std::string& serial) {
    hidsim::TrackedDeviceOptions options;
    options.serial = serial;
    return AddTracker(options);
  }

  // Held for the life of each test, alongside the scratch folder.
  hidsim::ScopedSimulator sim_;
};

TEST_F(ImuCalTest, StopsForWhatIsAttachedAndWritesNothing) {
  struct Case {
    const char* name;
    std::vector<std::string> serials;
    double imu_rate_hz;
    std::string requested;
    int code;
    std::vector<std::string> printed;  // pieces of the output
  };
  // The zero-rate device opens but streams nothing. Its elapsed time is matched only to its first
  // digits, because the printed time varies from run to run.
  const Case kCases[] = {
      {"no device",
       {},
       1000.0,
       "",
       kImuCalNothingCaptured,
       {"Attached HID Devices:\n    No devices\nNo photonarch devices detected\n"}},
      {"only a serial that names no file",
       {"PX..1001"},
       1000.0,
       "",
       kImuCalNothingCaptured,
       {"Ignoring device of product 2000: its serial number \"PX..1001\" is not a safe name\n"
        "No photonarch devices detected\n"}},
      {"two devices, serial in other case",
       {"PX-1001", "PX-1002"},
       1000.0,
       "px-1002",
       kImuCalNoSingleDevice,
       {"Please make sure only a single photonarch device is connected.\n"}},
      {"a device that sends nothing",
       {"PX-1001"},
       0.0,
       "",
       kImuCalNothingCaptured,
       {"Opening PX-1001...\n", "Captured 0 IMU samples in 0.2",
        "ERROR: No IMU samples captured\n"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Clears the previous case's devices before this case's devices are added.
    hidsim::Reset();
    for (const std::string& serial : c.serials) {
      hidsim::TrackedDeviceOptions options;
      options.serial = serial;
      options.imu_rate_hz = c.imu_rate_hz;
      AddTracker(options);
    }
    // With an empty output folder, files would be joined to bare names in the working folder.
    const CapturedRun outcome =
        RunCapturingStdout([&] { return RunImuCal(0.2, "", false, false, c.requested); });
    EXPECT_EQ(outcome.code, c.code);
    for (const std::string& piece : c.printed) {
      EXPECT_NE(outcome.printed.find(piece), std::string::npos) << outcome.printed;
    }
    // Nothing is written in any case, since each stops before the samples write.
    EXPECT_TRUE(Entries(".").empty());
  }
}

TEST_F(ImuCalTest, WithoutSolveWritesOnlyTheObservationsOfTheNamedDevice) {
  // With two devices attached, the requested serial picks the second.
  AddTracker("PX-1001");
  AddTracker("PX-1002");
  const CapturedRun outcome =
      RunCapturingStdout([] { return RunImuCal(0.2, "", false, true, "PX-1002"); });
  EXPECT_EQ(outcome.code, kImuCalOk);
  EXPECT_NE(outcome.printed.find("Opening PX-1002...\n"), std::string::npos) << outcome.printed;
  EXPECT_NE(outcome.printed.find("IMU streaming...\n"), std::string::npos);
  EXPECT_NE(outcome.printed.find("Wrote IMU observations to file imu_observations_PX-1002.json\n"),
            std::string::npos)
      << outcome.printed;
  // Only the observations file appears, because omit_solve skips the solve file and there were no
  // earlier files to move aside.
  EXPECT_EQ(Entries("."), std::vector<std::string>{"imu_observations_PX-1002.json"});
  std::vector<ImuSampleRecord> samples;
  ASSERT_TRUE(ReadImuSamplesFile("imu_observations_PX-1002.json", &samples, nullptr));
  ASSERT_FALSE(samples.empty());
  EXPECT_NEAR(samples.back().accel[2], hidsim::kStandardGravityMps2, 0.01);
}

TEST_F(ImuCalTest, FailedWritesAndSolvesHaveTheirOwnCodes) {
  AddTracker("PX-1001");
  // Lying still the whole time: one orientation cannot be solved.
  CapturedRun outcome = RunCapturingStdout([] { return RunImuCal(0.2, "", false, false, ""); });
  EXPECT_EQ(outcome.code, kImuCalSolveFailed);
  EXPECT_NE(outcome.printed.find("ERROR:  Could not perform IMU solve\n"), std::string::npos);
  // The samples are written before the solve fails, so the observations file remains.
  EXPECT_EQ(Entries("."), std::vector<std::string>{"imu_observations_PX-1001.json"});

  // With omit_solve the only possible failure is the samples write into a folder that does not
  // exist, which gives code 6.
  outcome = RunCapturingStdout([] { return RunImuCal(0.2, "absent", false, true, ""); });
  EXPECT_EQ(outcome.code, kImuCalSamplesNotWritten);
  EXPECT_NE(outcome.printed.find(
                "Could not write IMU samples to file absent/imu_observations_PX-1001.json\n"),
            std::string::npos);
}

TEST_F(ImuCalTest, AutoExitRecordsSixOrientationsAndSolvesForTheTruth) {
  hidsim::TrackedDeviceOptions options;
  options.serial = "PX-1001";
  options.accel_range = 0;  // the finest counts: 0.0006 m/s² and 0.00013 rad/s
  options.gyro_range = 0;
  // A loaded machine may hold the polling thread up; at this rate the device keeps 256 ms of
  // samples for it, so that what is tested is the capture's own draining.
  options.imu_rate_hz = 250.0;
  // The schedule is built from Truth(), which the solve is later checked against.
  options.imu_schedule = SixOrientationSchedule(Truth());
  AddTracker(options);
  fs::create_directory("out");

  // auto_exit must end the capture well before these 20 s, as the sample count and the last-still
  // check below confirm.
  const double kLongerThanNeeded = 20.0;
  const CapturedRun outcome =
      RunCapturingStdout([&] { return RunImuCal(kLongerThanNeeded, "out", true, false, ""); });
  ASSERT_EQ(outcome.code, kImuCalOk) << outcome.printed;
  EXPECT_EQ(Entries("out"),
            (std::vector<std::string>{"imu_observations_PX-1001.json", "imu_solve_PX-1001.json"}));
  // The observations are written before the solve prints its first line.
  EXPECT_NE(
      outcome.printed.find("Wrote IMU observations to file out/imu_observations_PX-1001.json\n"
                           "Solving "),
      std::string::npos)
      << outcome.printed;
  EXPECT_NE(outcome.printed.find("Wrote IMU calibration to out/imu_solve_PX-1001.json\n"),
            std::string::npos);

  // Every sample the device streamed is there, one each 4 ms.
  const Json::Value observations = ReadJsonFile("out/imu_observations_PX-1001.json");
  const Json::Value& samples = observations["imu_samples"];
  // At 4 ms per sample, more than 750 samples is more than 3 s of recording.
  ASSERT_GT(samples.size(), 750u);
  for (Json::ArrayIndex i = 1; i < samples.size(); ++i) {
    const double step = samples[i]["time"].asDouble() - samples[i - 1]["time"].asDouble();
    // Any step other than 4 ms would mean the capture lost or repeated samples while draining.
    ASSERT_NEAR(step, 0.004, 1e-6) << "after sample " << i - 1;
  }
  // The capture ended within a second of the device leaving its sixth orientation.
  const std::array<double, 3> last_still = options.imu_schedule[10].accel;
  // The last sample whose x and y match the schedule entry's acceleration within 0.01 marks the
  // end of the sixth stillness.
  Json::ArrayIndex last_still_at = 0;
  for (Json::ArrayIndex i = 0; i < samples.size(); ++i) {
    if (std::fabs(samples[i]["acc"][0].asDouble() - last_still[0]) < 0.01 &&
        std::fabs(samples[i]["acc"][1].asDouble() - last_still[1]) < 0.01) {
      last_still_at = i;
    }
  }
  ASSERT_GT(last_still_at, 0u);
  // 250 samples at 4 ms each is the one-second bound.
  EXPECT_LT(samples.size() - 1 - last_still_at, 250u);

  // Counts of 0.0006 m/s² and 0.00013 rad/s bound what the solve can recover.
  ExpectTruthRecovered(ReadJsonFile("out/imu_solve_PX-1001.json")["imu"], {2e-3, 5e-4, 2e-4});
}

}  // namespace imu_commands_test
}  // namespace corvan
