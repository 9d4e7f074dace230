// The configuration commands, run through the console's body against simulated devices.
#include <gtest/gtest.h>

#include <json/json.h>

#include <functional>
#include <string>
#include <vector>

#include "corvanlib/config/device_config.h"
#include "corvanlib/json/json_read.h"
#include "corvanlib/json/json_write.h"
#include "corvanlib/platform/file_io.h"
#include "corvanlib/platform/paths.h"
#include "photonarch_console/console_program_test.h"
#include "testing/hidsim/wired_controller.h"
#include "testing/support/scratch_working_folder.h"

namespace corvan {
namespace config_commands_test {

using hidsim::Fn;

// The tail the associate command appends to its refusals, so expected replies are built by
// concatenation.
const std::string kPleasePlugIn = "Please plug in exactly one puck and one controller.\n";

// A parse failure is reported as a test failure carrying the error and the text, rather than
// stopping the test.
Json::Value Parsed(const std::string& text) {
  Json::Value root;
  std::string error;
  EXPECT_TRUE(ParseJsonText(text, &root, &error)) << error << text;
  return root;
}

// Every member of `original` but those named is in `rewritten`, unchanged.
void ExpectKeptExcept(const Json::Value& original, const Json::Value& rewritten,
                      const std::vector<std::string>& changed) {
  // Only top-level members are compared, but each comparison covers the whole nested value;
  // members that appear only in rewritten are not checked.
  for (const std::string& name : original.getMemberNames()) {
    if (std::find(changed.begin(), changed.end(), name) != changed.end()) continue;
    EXPECT_EQ(rewritten[name], original[name]) << name;
  }
}

class ConfigCommandsTest : public ConsoleProgramTest {
 protected:
  // The sets of configuration chunks the device was sent.
  int ConfigWrites(const std::string& path) {
    // Each journal entry on the path with report id 16 or 17 adds one, so 0 means nothing of a
    // configuration reached the device.
    int writes = 0;
    for (const hidsim::CallRecord& call : hidsim::Journal(Fn::kSetFeature, path)) {
      if (call.report_id == 16 || call.report_id == 17) ++writes;
    }
    return writes;
  }

  // Each test checks folder_.ok() before touching files, since the commands read and write
  // relative file names.
  ScratchWorkingFolder folder_{"config_commands"};
};

TEST_F(ConfigCommandsTest, DownloadWritesTheDefaultFileOnceAndNeverOverwritesIt) {
  ASSERT_TRUE(folder_.ok());
  const std::string stored = SensorConfig(6);
  AddTracker("PX-1001", stored);
  const std::string wrote = "Wrote " + std::to_string(stored.size()) + " bytes to ";
  // "dc" and "downloadconfig" reach the same command: the first writes the default file, the
  // second finds identical contents and leaves it.
  EXPECT_EQ(Replies({"dc", "downloadconfig"}),
            (std::vector<std::string>{wrote + "PX-1001.json\n",
                                      "PX-1001.json already on disk (up to date)\n"}));
  EXPECT_EQ(Path_ReadTextFile("PX-1001.json"), stored);

  // Once the file differs, only the default name is refused; a file named on the command line
  // skips the exists check, even when it is the same file.
  ASSERT_TRUE(Path_WriteTextFile("PX-1001.json", "{\"edited\": true}"));
  EXPECT_EQ(Replies({"dc", "dc other.json", "dc PX-1001.json"}),
            (std::vector<std::string>{
                "ERROR: Unable to write to PX-1001.json, file already exists (contents differ).\n",
                wrote + "other.json\n", wrote + "PX-1001.json\n"}));
  EXPECT_EQ(Path_ReadTextFile("other.json"), stored);
  EXPECT_EQ(Path_ReadTextFile("PX-1001.json"), stored);  // named, it is overwritten

  // With no configuration to read, neither form writes anything, because the device is read before
  // any file name is considered.
  tracker_->ClearConfig();
  EXPECT_EQ(Replies({"dc", "dc x.json"}),
            (std::vector<std::string>{"Unable to read config from device\n",
                                      "Unable to read config from device\n"}));
  EXPECT_FALSE(Path_Exists("x.json"));
}

TEST_F(ConfigCommandsTest, UploadStoresTheFileAndInstallsItsSensorModel) {
  ASSERT_TRUE(folder_.ok());
  AddTracker("PX-1002", std::nullopt);  // no model when connecting
  const std::string eight = SensorConfig(8);
  const std::string four = SensorConfig(4);
  ASSERT_TRUE(Path_WriteTextFile("eight.json", eight.c_str()));
  ASSERT_TRUE(Path_WriteTextFile("PX-1002.json", four.c_str()));
  const std::string kNote = " NOTE: NO PHOTONARCH MODEL.  NO POSES WILL BE SOLVED!";
  // Each "pose" flips the solver flag; the note goes away after the upload because the command
  // installs the pose model from the parsed file before writing.
  EXPECT_EQ(Replies({"pose", "pose", "uc eight.json", "pose"}),
            (std::vector<std::string>{"pose solver: 1" + kNote + "\n", "pose solver: 0\n",
                                      "Wrote the contents of eight.json as the config on the "
                                      "device\n",
                                      "pose solver: 1\n"}));
  EXPECT_EQ(tracker_->ConfigText(), eight);
  // The device's store holds the file: it comes back whole.
  EXPECT_EQ(
      Replies({"dc copy.json"}),
      std::vector<std::string>{"Wrote " + std::to_string(eight.size()) + " bytes to copy.json\n"});
  EXPECT_EQ(Path_ReadTextFile("copy.json"), eight);

  // Without a name: the device's own file. Too few sensors are worth a warning.
  EXPECT_EQ(
      Replies({"uploadconfig", "uc missing.json"}),
      (std::vector<std::string>{"------ WARNING!  Photonarch config has 4 sensors!\n"
                                "Wrote the contents of PX-1002.json as the config on the device\n",
                                "Could not load config file missing.json\n"}));
  // The default name is the tracker's serial plus ".json", so the four-sensor file replaces the
  // eight-sensor one on the device.
  EXPECT_EQ(tracker_->ConfigText(), four);

  // Every SetFeature with report 16 on this device fails from now on, so the write fails and the
  // device keeps the four-sensor text.
  hidsim::InjectFault(
      {Fn::kSetFeature, hidsim::Fault::Action::kFail, imuPath_, 16, 0, hidsim::kForever});
  EXPECT_EQ(Replies({"uc eight.json"}), std::vector<std::string>{"Failed to write to device\n"});
  EXPECT_EQ(tracker_->ConfigText(), four);
}

TEST_F(ConfigCommandsTest, UploadOfWhatDoesNotParseWritesNothing) {
  ASSERT_TRUE(folder_.ok());
  AddTracker("PX-1003", std::nullopt);
  ASSERT_TRUE(Path_WriteTextFile("broken.json", "{\"device_class\": "));
  // The parse error text carries a line and column, so only its start and the closing line are
  // compared.
  const std::vector<std::string> replies = Replies({"uc broken.json", "pose"});
  const std::string warning = "WARNING!  Error parsing config JSON: * Line 1, Column 18";
  EXPECT_EQ(replies[0].substr(0, warning.size()), warning);
  const std::string not_written = "The config was not written to the device.\n";
  ASSERT_GE(replies[0].size(), not_written.size());
  EXPECT_EQ(replies[0].substr(replies[0].size() - not_written.size()), not_written);
  // The sensor model stayed as it was: none.
  EXPECT_EQ(replies[1], "pose solver: 1 NOTE: NO PHOTONARCH MODEL.  NO POSES WILL BE SOLVED!\n");
  // No chunk was sent and the device still has no configuration, so the parse check comes before
  // any write.
  EXPECT_EQ(ConfigWrites(imuPath_), 0);
  EXPECT_EQ(tracker_->ConfigText(), std::nullopt);
}

TEST_F(ConfigCommandsTest, AReceiverNamesItsFileAfterTheLinkedDevice) {
  ASSERT_TRUE(folder_.ok());
  const std::string stored = SensorConfig(6);
  hidsim::ReceiverOptions options;
  options.serial = "RCV-3001";
  options.linked_serial = 0x1234ABCD;
  options.linked_config_json = stored;
  std::string path;
  auto receiver = AddReceiver(options, &path);
  // The file is named after the linked serial, 0x1234ABCD, and the selection is given in lower
  // case.
  EXPECT_EQ(Replies({"dc"}, {"/serial", "rcv-3001"}),
            std::vector<std::string>{"Wrote " + std::to_string(stored.size()) +
                                     " bytes to PXR-1234ABCD.json\n"});
  EXPECT_EQ(Path_ReadTextFile("PXR-1234ABCD.json"), stored);

  // The same file goes back through the receiver.
  const std::string changed = SensorConfig(7);
  ASSERT_TRUE(Path_WriteTextFile("PXR-1234ABCD.json", changed.c_str()));
  EXPECT_EQ(Replies({"uc"}, {"/serial", "rcv-3001"}),
            std::vector<std::string>{
                "Wrote the contents of PXR-1234ABCD.json as the config on the device\n"});
  // The upload goes through the receiver into the linked device's configuration, not the
  // receiver's own.
  EXPECT_EQ(receiver->LinkedConfigText(), changed);
}

TEST_F(ConfigCommandsTest, AReceiverWithNothingLinkedNamesNoFile) {
  ASSERT_TRUE(folder_.ok());
  hidsim::ReceiverOptions options;
  options.serial = "RCV-3002";
  // With no linked serial the name is just ".json", which both commands refuse before reading or
  // writing anything.
  options.info_entries = {{4, 1500000000}};  // versions only: no linked serial
  options.linked_config_json = SensorConfig(6);
  std::string path;
  AddReceiver(options, &path);
  ASSERT_TRUE(Path_WriteTextFile("x.json", "{}"));
  const std::string refused =
      "ERROR: Refusing the file name \".json\": it comes from the device and is not a safe "
      "name.\n";
  EXPECT_EQ(Replies({"dc", "uc"}, {"/serial", "RCV-3002"}),
            (std::vector<std::string>{refused, refused}));
  // Neither the download made a file nor the upload sent a chunk.
  EXPECT_FALSE(Path_Exists(".json"));
  EXPECT_EQ(ConfigWrites(path), 0);
}

TEST_F(ConfigCommandsTest, ReformatWritesTheRecordsOwnLayout) {
  ASSERT_TRUE(folder_.ok());
  AddTracker("PX-1004");
  const std::string input =
      R"({"revision": 3, "device_class": "generic_tracker", "bench_note": "not modelled"})";
  ASSERT_TRUE(Path_WriteTextFile("in.json", input.c_str()));
  ASSERT_TRUE(Path_WriteTextFile("bad.json", "{\"device_class\": "));

  testing::internal::CaptureStderr();
  // In order: no output name, an empty quoted output name, a file that does not parse, a missing
  // input, and a good run.
  const std::vector<std::string> replies = Replies(
      {"reformatconfig in.json", "reformatconfig in.json \"\"", "reformatconfig bad.json out.json",
       "reformatconfig none.json out.json", "reformatconfig in.json out.json"});
  const std::string errors = testing::internal::GetCapturedStderr();

  const std::string usage = "reformatconfig <inputfilename> <outputfilename>\n";
  EXPECT_EQ(replies[0], usage);
  EXPECT_EQ(replies[1], usage);
  // A parse failure prints to standard error only, so its reply on standard output is empty.
  EXPECT_EQ(replies[2], "");  // the parse error goes to standard error only
  const std::string parse_error = "couldn't parse configuration bad.json: * Line 1";
  EXPECT_EQ(errors.substr(0, parse_error.size()), parse_error);
  EXPECT_EQ(replies[3], "Could not load config file none.json\n");
  // The record's own text, a newline after the writer's: members it does not model are gone
  // and the revision stays.
  DeviceConfig record;
  std::string error;
  ASSERT_TRUE(record.ParseJson(&error, input));
  // The expected text is built the same way as the command builds it, so the test checks what is
  // kept and what is dropped, not the writer's formatting.
  const std::string expected = WriteJsonStyled(record.ToJson()) + "\n";
  EXPECT_EQ(expected.find("bench_note"), std::string::npos);
  EXPECT_NE(expected.find("\n   \"revision\" : 3,\n"), std::string::npos);
  EXPECT_EQ(replies[4], "Wrote " + std::to_string(expected.size()) + " bytes to out.json\n");
  EXPECT_EQ(Path_ReadTextFile("out.json"), expected);
}

// A headset configuration with members nobody models, at the top and nested.
const char kHeadsetWithExtras[] = R"({
  "device_class": "hmd", "revision": 7, "device_serial_number": "OLD-0001",
  "manufacturer": "Someone", "model_number": "M1",
  "device": {"eye_target_width_in_pixels": 1080, "eye_target_height_in_pixels": 1200,
             "num_windows": 1, "first_eye": "eEYE_LEFT", "last_eye": "eEYE_RIGHT",
             "panel_note": "kept"},
  "tracking_to_eye_transform": [{"grow_for_undistort": 0.1, "eye_note": "left"},
                                {"grow_for_undistort": 0.2}],
  "station": {"bench": 4, "notes": ["a", "b"]},
  "resource_root": "Mixed_Case"
})";

TEST_F(ConfigCommandsTest, FixcalibStampsItsFieldsAndKeepsEverythingElse) {
  ASSERT_TRUE(folder_.ok());
  struct Case {
    const char* name;
    std::function<void()> attach;
    std::vector<std::string> args;
    std::string serial;  // stamped
  };
  const Case kCases[] = {
      // The serial as the connection selected it, in upper case.
      {"tracked device", [this] { AddTracker("px-1005"); }, {}, "PX-1005"},
      // A receiver's file is its linked device's.
      {"receiver",
       [this] {
         hidsim::ReceiverOptions options;
         options.serial = "RCV-3003";
         options.linked_serial = 0x00C0FFEE;
         AddReceiver(options);
       },
       {"/serial", "RCV-3003"},
       "PXR-00C0FFEE"},
  };
  const Json::Value original = Parsed(kHeadsetWithExtras);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Simulated devices are reset for each case, so the previous case's device cannot answer for
    // this one.
    hidsim::Reset();
    hidsim::SetStrict(true);
    c.attach();
    ASSERT_TRUE(Path_WriteTextFile("fix.json", kHeadsetWithExtras));
    // A successful fixcalib prints nothing, so there is one empty reply.
    EXPECT_EQ(Replies({"fixcalib fix.json"}, c.args), std::vector<std::string>{""});
    const std::string text = Path_ReadTextFile("fix.json");
    // The rewrite raises revision from 7 to 8 and writes the styled layout with its three-space
    // indent.
    EXPECT_NE(text.find("\n   \"revision\" : 8,\n"), std::string::npos) << text;  // styled
    const Json::Value fixed = Parsed(text);
    EXPECT_EQ(fixed["device_serial_number"].asString(), c.serial);
    EXPECT_EQ(fixed["manufacturer"].asString(), "Aldane");
    EXPECT_EQ(fixed["model_number"].asString(), "Neo V0");
    const Json::Value& eyes = fixed["tracking_to_eye_transform"];
    ASSERT_EQ(eyes.size(), 2u);
    for (Json::ArrayIndex eye = 0; eye < 2; ++eye) {
      EXPECT_EQ(eyes[eye]["grow_for_undistort"].asFloat(), 0.6f);
    }
    // A member the record does not model survives inside an array element as well as at the top
    // level.
    EXPECT_EQ(eyes[0]["eye_note"].asString(), "left");
    // Deep comparison also covers nested extras such as device's panel_note and all of station.
    ExpectKeptExcept(original, fixed,
                     {"revision", "device_serial_number", "manufacturer", "model_number",
                      "tracking_to_eye_transform"});
  }
}

TEST_F(ConfigCommandsTest, FixcalibNeedsAFileItCanRead) {
  ASSERT_TRUE(folder_.ok());
  AddTracker("PX-1006");
  ASSERT_TRUE(Path_WriteTextFile("bad.json", "{\"device_class\": "));
  // Without an argument the file name is empty, the read gives nothing, and the error ends right
  // after "from ".
  EXPECT_EQ(Replies({"fixcalib", "fixcalib none.json", "fixcalib bad.json"}),
            (std::vector<std::string>{"ERROR: Can't read config from \n",
                                      "ERROR: Can't read config from none.json\n",
                                      "ERROR: Can't read config from bad.json\n"}));
  // A configuration that does not parse is left on disk exactly as it was.
  EXPECT_EQ(Path_ReadTextFile("bad.json"), "{\"device_class\": ");
}

// A puck, "PXR-0000A001", with a configuration that holds members nobody models.
const char kPuckConfig[] = R"({
  "device_class": "generic_tracker", "revision": 2, "station": {"bench": 4},
  "photonarch_config": {"channelMap": [0, 1, 2, 3, 4, 5], "fixture_note": "kept",
    "modelPoints": [[0, 0, 0], [0.01, 0, 0], [0.02, 0, 0], [0.03, 0, 0], [0.04, 0, 0],
                    [0.05, 0, 0]],
    "modelNormals": [[0, 0, 1], [0, 0, 1], [0, 0, 1], [0, 0, 1], [0, 0, 1], [0, 0, 1]]}
})";
constexpr uint32_t kControllerId = 0x00AB0042;  // 11206722

class AssociateControllerTest : public ConfigCommandsTest {
 protected:
  // Keeps the puck's handle and path under their own names; with two pucks these are the last one
  // added.
  void AddPuck(const std::string& serial, std::optional<std::string> config) {
    hidsim::TrackedDeviceOptions options;
    options.serial = serial;
    options.config_json = std::move(config);
    AddTracker(options);
    puck_ = tracker_;
    puckPath_ = imuPath_;
  }
  // A tracked device that is a controller itself (product 0x2012), reporting `id`.
  void AddControllerDevice(const std::string& serial, uint32_t id) {
    hidsim::TrackedDeviceOptions options;
    options.product_id = 0x2012;
    options.serial = serial;
    options.imu_rate_hz = 0;
    options.controller.controller_id = id;
    // Added directly, not through AddTracker, so tracker_ and imuPath_ still refer to the puck.
    hidsim::AddDevice(std::make_shared<hidsim::TrackedDevice>(options));
  }

  std::shared_ptr<hidsim::TrackedDevice> puck_;
  std::string puckPath_;
};

TEST_F(AssociateControllerTest, StoresTheControllersIdAndKeepsTheRest) {
  struct Case {
    const char* name;
    std::string config;
    std::string printed;
  };
  const std::string with_id =
      std::string(kPuckConfig).replace(1, 0, R"("attached_device_id": "123",)");
  const Case kCases[] = {
      {"no id yet", kPuckConfig, "SUCCESS: Setting attached device ID to 11206722\n"},
      {"an id to replace", with_id, "SUCCESS: Changing attached device ID from 123 to 11206722\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    hidsim::Reset();
    hidsim::SetStrict(true);
    AddPuck("PXR-0000A001", c.config);
    AddControllerDevice("CTL-2001", kControllerId);  // not counted as a second puck
    EXPECT_EQ(Replies({"associatecontroller"}), std::vector<std::string>{c.printed});
    const std::optional<std::string> stored = puck_->ConfigText();
    ASSERT_TRUE(stored);
    const Json::Value original = Parsed(c.config);
    const Json::Value associated = Parsed(*stored);
    EXPECT_EQ(associated["attached_device_id"].asString(), "11206722");
    // The rewrite raises the revision from 2 to 3, as with fixcalib.
    EXPECT_EQ(associated["revision"].asInt(), 3);
    EXPECT_EQ(associated["photonarch_config"]["fixture_note"].asString(), "kept");
    ExpectKeptExcept(original, associated, {"attached_device_id", "revision"});
  }
}

TEST_F(AssociateControllerTest, RefusesAnyOtherSetUp) {
  struct Case {
    const char* name;
    std::function<void()> attach;
    std::string printed;
  };
  const Case kCases[] = {
      {"no puck", [this] { AddControllerDevice("CTL-2001", kControllerId); },
       "ERROR: No matching controller puck detected. " + kPleasePlugIn},
      {"two pucks",
       [this] {
         AddPuck("PXR-0000A002", kPuckConfig);
         AddPuck("PXR-0000A001", kPuckConfig);
         AddControllerDevice("CTL-2001", kControllerId);
       },
       "ERROR: 2 matching photonarch devices detected. " + kPleasePlugIn},
      {"no configuration", [this] { AddPuck("PXR-0000A001", std::nullopt); },
       "ERROR: Unable to read config from attached device\n"},
      {"not a controller",
       [this] { AddPuck("PXR-0000A001", R"({"device_class": "tracking_reference"})"); },
       "ERROR: Attached device is not a controller. " + kPleasePlugIn},
      {"no controller", [this] { AddPuck("PXR-0000A001", kPuckConfig); },
       "ERROR: No attached controllers were detected. " + kPleasePlugIn},
      {"two controllers",
       [this] {
         AddPuck("PXR-0000A001", kPuckConfig);
         AddControllerDevice("CTL-2001", kControllerId);
         hidsim::ControllerOptions options;
         options.controller_id = kControllerId + 1;
         hidsim::AddDevice(std::make_shared<hidsim::WiredController>("CTL-2002", options));
       },
       "ERROR: 2 attached controllers were detected. " + kPleasePlugIn},
      {"id 0",
       [this] {
         AddPuck("PXR-0000A001", kPuckConfig);
         AddControllerDevice("CTL-2001", 0);
       },
       "ERROR: The controller is reporting an ID of 0. Refusing to use that. Push a button on "
       "the controller and try again.\n"},
      {"write refused",
       [this] {
         AddPuck("PXR-0000A001", kPuckConfig);
         AddControllerDevice("CTL-2001", kControllerId);
         // The refusal hits the write itself, so the success line is already printed before the
         // error.
         hidsim::InjectFault(
             {Fn::kSetFeature, hidsim::Fault::Action::kFail, puckPath_, 16, 0, hidsim::kForever});
       },
       "SUCCESS: Setting attached device ID to 11206722\n"
       "ERROR: Unable to write config back to device\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    hidsim::Reset();
    hidsim::SetStrict(true);
    // Cleared for each case, so a case without a puck skips the unchanged-configuration check
    // instead of reading the previous case's puck.
    puck_.reset();
    c.attach();
    // The text before the command, so refusals, including the failed write, can be shown to leave
    // the stored configuration as it was.
    const std::optional<std::string> before = puck_ ? puck_->ConfigText() : std::nullopt;
    EXPECT_EQ(Replies({"associatecontroller"}), std::vector<std::string>{c.printed});
    if (puck_ != nullptr) {
      EXPECT_EQ(puck_->ConfigText(), before);
    }
  }
}

TEST_F(AssociateControllerTest, AConfigurationThatDoesNotParseIsReported) {
  AddPuck("PXR-0000A001", "{\"device_class\": ");
  const std::vector<std::string> replies = Replies({"associatecontroller"});
  const std::string start = "ERROR: Unable to parse config from the attached device: * Line 1";
  EXPECT_EQ(replies[0].substr(0, start.size()), start);
  // A configuration that does not parse is reported and nothing is written back.
  EXPECT_EQ(ConfigWrites(puckPath_), 0);
}

}  // namespace config_commands_test
}  // namespace corvan
