// Configurations as devices and users keep them: read, written with a new revision, read again.
#include <unistd.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "corvanlib/config/device_config.h"
#include "corvanlib/json/json_read.h"
#include "corvanlib/json/json_write.h"
#include "corvanlib/platform/file_io.h"
#include "corvanlib/platform/paths.h"
#include "testing/support/temporary_folder.h"

namespace corvan {
namespace device_config_json_test {

// Poses written in axis form come back through double; q and -q are the same rotation.
constexpr float kAxisPoseTolerance = 1e-6f;

// Reads a named file from the CORVAN_CONFIG_TESTDATA folder. An empty result is reported as a
// missing fixture but still returned.
std::string Fixture(const std::string& name) {
  const std::string text = Path_ReadTextFile(Path_Join(CORVAN_CONFIG_TESTDATA, name));
  EXPECT_FALSE(text.empty()) << "missing fixture " << name;
  return text;
}

// Records a parse failure with ParseJson's error text yet returns the record anyway, so a test
// goes on to report further differences.
DeviceConfig ParseOrFail(const std::string& text) {
  DeviceConfig config;
  std::string error;
  EXPECT_TRUE(config.ParseJson(&error, text)) << error;
  return config;
}

// Quaternions are compared after aligning signs: a dot product below zero means b is compared as
// -b. For a.q (0, 0, 0, 1) and b.q (0, 0, 0, -1) the dot is -1, so b becomes (0, 0, 0, 1) and the
// check passes. Positions are never flipped.
void ExpectPoseNear(const FloatPose& a, const FloatPose& b, const char* what) {
  SCOPED_TRACE(what);
  const float dot = a.q[0] * b.q[0] + a.q[1] * b.q[1] + a.q[2] * b.q[2] + a.q[3] * b.q[3];
  const float sign = dot < 0 ? -1.0f : 1.0f;
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(a.q[i], sign * b.q[i], kAxisPoseTolerance) << i;
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(a.p[i], b.p[i], kAxisPoseTolerance) << i;
}

// Exact equality: distortion values must come back unchanged from a write and read, with no
// tolerance.
void ExpectSameDistortion(const DistortionParams& a, const DistortionParams& b) {
  EXPECT_EQ(a.type, b.type);
  EXPECT_EQ(a.coeffs, b.coeffs);
  EXPECT_EQ(a.center_x, b.center_x);
  EXPECT_EQ(a.center_y, b.center_y);
  EXPECT_EQ(a.r2max, b.r2max);
}

// Compares every display field the record holds. EDID bytes and colour multipliers are per eye, so
// they are checked inside the eye loop beside that eye's transform.
void ExpectSameDisplay(const DeviceConfig& a, const DeviceConfig& b) {
  const StereoSetup& sa = a.stereo_setup;
  const StereoSetup& sb = b.stereo_setup;
  EXPECT_EQ(sa.eye_target_width_in_pixels, sb.eye_target_width_in_pixels);
  EXPECT_EQ(sa.eye_target_height_in_pixels, sb.eye_target_height_in_pixels);
  EXPECT_EQ(sa.num_windows, sb.num_windows);
  EXPECT_EQ(sa.first_eye, sb.first_eye);
  EXPECT_EQ(sa.last_eye, sb.last_eye);
  EXPECT_EQ(sa.subpixel_shift_red_in_pixels, sb.subpixel_shift_red_in_pixels);
  EXPECT_EQ(sa.subpixel_shift_blue_in_pixels, sb.subpixel_shift_blue_in_pixels);
  EXPECT_EQ(sa.hidden_area_mesh, sb.hidden_area_mesh);
  EXPECT_EQ(sa.render_target_scale, sb.render_target_scale);
  for (int eye = 0; eye < eNUM_EYES; ++eye) {
    SCOPED_TRACE(eye);
    const EyeTransform& ea = a.eye_transforms[eye];
    const EyeTransform& eb = b.eye_transforms[eye];
    EXPECT_EQ(ea.intrinsics, eb.intrinsics);
    EXPECT_EQ(ea.eye_to_head, eb.eye_to_head);
    EXPECT_EQ(ea.eye_to_head_present, eb.eye_to_head_present);
    EXPECT_EQ(ea.panel_clocking, eb.panel_clocking);
    ExpectSameDistortion(ea.distortion, eb.distortion);
    ExpectSameDistortion(ea.distortion_red, eb.distortion_red);
    ExpectSameDistortion(ea.distortion_blue, eb.distortion_blue);
    EXPECT_EQ(ea.undistort_r2_cutoff, eb.undistort_r2_cutoff);
    EXPECT_EQ(ea.grow_for_undistort, eb.grow_for_undistort);
    EXPECT_EQ(a.display_edid[eye], b.display_edid[eye]);
    EXPECT_EQ(a.display_color_mult[eye], b.display_color_mult[eye]);
  }
  EXPECT_EQ(a.parallel_render_cameras_present, b.parallel_render_cameras_present);
  EXPECT_EQ(a.parallel_render_cameras, b.parallel_render_cameras);
  EXPECT_EQ(a.direct_mode_edid_vid, b.direct_mode_edid_vid);
  EXPECT_EQ(a.direct_mode_edid_pid, b.direct_mode_edid_pid);
  EXPECT_EQ(a.display_color_mult_present, b.display_color_mult_present);
  EXPECT_EQ(a.seconds_from_vsync_to_photons, b.seconds_from_vsync_to_photons);
  EXPECT_EQ(a.seconds_from_photons_to_vblank, b.seconds_from_photons_to_vblank);
  EXPECT_EQ(a.display_frequency, b.display_frequency);
  EXPECT_EQ(a.display_frequency_present, b.display_frequency_present);
  EXPECT_EQ(a.display_hdr10, b.display_hdr10);
  EXPECT_EQ(a.display_multiframerate, b.display_multiframerate);
  EXPECT_EQ(a.display_mc.type, b.display_mc.type);
  EXPECT_EQ(a.display_mc.offset, b.display_mc.offset);
  EXPECT_EQ(a.display_mc.scale, b.display_mc.scale);
  EXPECT_EQ(a.display_mc.left, b.display_mc.left);
  EXPECT_EQ(a.display_mc.right, b.display_mc.right);
  EXPECT_EQ(a.display_gc.black_clamp, b.display_gc.black_clamp);
  EXPECT_EQ(a.display_gc.type, b.display_gc.type);
  EXPECT_EQ(a.display_gc.offset, b.display_gc.offset);
  EXPECT_EQ(a.display_gc.scale, b.display_gc.scale);
  EXPECT_EQ(a.display_gc.prescale, b.display_gc.prescale);
  EXPECT_EQ(a.display_gc.image, b.display_gc.image);
  EXPECT_EQ(a.dsc_version, b.dsc_version);
  EXPECT_EQ(a.dsc_slices, b.dsc_slices);
  EXPECT_EQ(a.dsc_bppx16, b.dsc_bppx16);
  EXPECT_EQ(a.expected_bases, b.expected_bases);
  EXPECT_EQ(a.expected_controllers, b.expected_controllers);
  EXPECT_EQ(a.ipd_minstep, b.ipd_minstep);
  EXPECT_EQ(a.ipd_low, b.ipd_low);
  EXPECT_EQ(a.ipd_high, b.ipd_high);
  EXPECT_EQ(a.ipd_enable, b.ipd_enable);
  EXPECT_EQ(a.proximity_enable, b.proximity_enable);
  EXPECT_EQ(a.proximity_present, b.proximity_present);
}

// ASSERT on the count returns from this helper on a mismatch, so the per-index loop never reads
// past the shorter list.
void ExpectSameCameras(const DeviceConfig& a, const DeviceConfig& b) {
  ASSERT_EQ(a.tracked_cameras.size(), b.tracked_cameras.size());
  for (size_t i = 0; i < a.tracked_cameras.size(); ++i) {
    SCOPED_TRACE("camera " + std::to_string(i));
    const TrackedCameraConfig& ca = a.tracked_cameras[i];
    const TrackedCameraConfig& cb = b.tracked_cameras[i];
    EXPECT_EQ(ca.name, cb.name);
    EXPECT_EQ(ca.cal_method, cb.cal_method);
    EXPECT_EQ(ca.intrinsics.interface, cb.intrinsics.interface);
    EXPECT_EQ(ca.intrinsics.width, cb.intrinsics.width);
    EXPECT_EQ(ca.intrinsics.height, cb.intrinsics.height);
    EXPECT_EQ(ca.intrinsics.undist_width, cb.intrinsics.undist_width);
    EXPECT_EQ(ca.intrinsics.undist_height, cb.intrinsics.undist_height);
    EXPECT_EQ(ca.intrinsics.focal_x, cb.intrinsics.focal_x);
    EXPECT_EQ(ca.intrinsics.center_x, cb.intrinsics.center_x);
    EXPECT_EQ(ca.intrinsics.focal_y, cb.intrinsics.focal_y);
    EXPECT_EQ(ca.intrinsics.center_y, cb.intrinsics.center_y);
    ExpectSameDistortion(ca.intrinsics.distort, cb.intrinsics.distort);
    ExpectPoseNear(ca.extrinsics, cb.extrinsics, "extrinsics");
    EXPECT_EQ(ca.white_balance, cb.white_balance);
  }
  // Image processors are written by driver name, and only beside two or more cameras.
  if (a.tracked_cameras.size() >= 2) {
    // Only driver names are compared, because written image processors carry only their driver
    // name.
    ASSERT_EQ(a.isps.size(), b.isps.size());
    for (size_t i = 0; i < a.isps.size(); ++i) EXPECT_EQ(a.isps[i].driver, b.isps[i].driver);
  } else {
    // With fewer than two cameras the write drops image processors, so the re-read record must
    // have none.
    EXPECT_TRUE(b.isps.empty());
  }
}

// Everything the record models, field by field. b is a read of a's written text.
void ExpectSameConfig(const DeviceConfig& a, const DeviceConfig& b) {
  EXPECT_EQ(a.device_class, b.device_class);
  EXPECT_EQ(a.json_layout, b.json_layout);
  EXPECT_EQ(a.device_vid, b.device_vid);
  EXPECT_EQ(a.device_pid, b.device_pid);
  EXPECT_EQ(a.device_serial_number, b.device_serial_number);
  EXPECT_EQ(a.device_serial_number_quillon, b.device_serial_number_quillon);
  EXPECT_EQ(a.render_model, b.render_model);
  EXPECT_EQ(a.manufacturer, b.manufacturer);
  EXPECT_EQ(a.model_number, b.model_number);
  EXPECT_EQ(a.attached_device_id, b.attached_device_id);
  EXPECT_EQ(a.required_peer_driver, b.required_peer_driver);
  // Display fields are compared only for kDeviceClassHmd records.
  if (a.device_class == kDeviceClassHmd) ExpectSameDisplay(a, b);
  EXPECT_EQ(a.tracking_camera_intrinsics, b.tracking_camera_intrinsics);
  EXPECT_EQ(a.tracking_camera_unique_id, b.tracking_camera_unique_id);
  // Poses use ExpectPoseNear's sign-aligned tolerance, since they may be rewritten in axis form.
  ExpectPoseNear(a.trackref_from_imu, b.trackref_from_imu, "imu pose");
  ExpectPoseNear(a.trackref_from_head, b.trackref_from_head, "head pose");
  EXPECT_EQ(a.imu_calibration.gyro_bias, b.imu_calibration.gyro_bias);
  EXPECT_EQ(a.imu_calibration.gyro_scale, b.imu_calibration.gyro_scale);
  EXPECT_EQ(a.imu_calibration.acc_bias, b.imu_calibration.acc_bias);
  EXPECT_EQ(a.imu_calibration.acc_scale, b.imu_calibration.acc_scale);
  const PhotonarchConfig& pa = a.photonarch_config;
  const PhotonarchConfig& pb = b.photonarch_config;
  EXPECT_EQ(pa.valid, pb.valid);
  EXPECT_EQ(pa.modelCad, pb.modelCad);
  EXPECT_EQ(pa.channelMap, pb.channelMap);
  EXPECT_EQ(pa.channelOrder, pb.channelOrder);
  EXPECT_EQ(pa.modelPoints, pb.modelPoints);
  EXPECT_EQ(pa.modelNormals, pb.modelNormals);
  EXPECT_EQ(pa.id, pb.id);
  ExpectSameCameras(a, b);
  EXPECT_EQ(a.tracked_controller_role, b.tracked_controller_role);
  EXPECT_EQ(a.resource_root, b.resource_root);
  EXPECT_EQ(a.firmware_config, b.firmware_config);
  EXPECT_EQ(a.extra, b.extra);
  EXPECT_EQ(a.input_profile, b.input_profile);
  EXPECT_EQ(a.registered_device_type_prefix, b.registered_device_type_prefix);
  EXPECT_EQ(a.display_usb_protocol, b.display_usb_protocol);
  EXPECT_EQ(a.display_usb_vid, b.display_usb_vid);
  EXPECT_EQ(a.display_usb_pid, b.display_usb_pid);
  EXPECT_EQ(a.mfg_build_info, b.mfg_build_info);
  EXPECT_EQ(a.audio_playback_device_vid, b.audio_playback_device_vid);
  EXPECT_EQ(a.audio_playback_device_pid, b.audio_playback_device_pid);
  EXPECT_EQ(a.audio_playback_device_name, b.audio_playback_device_name);
  EXPECT_EQ(a.audio_recording_device_vid, b.audio_recording_device_vid);
  EXPECT_EQ(a.audio_recording_device_pid, b.audio_recording_device_pid);
  EXPECT_EQ(a.audio_recording_device_name, b.audio_recording_device_name);
}

// One fixture, with the class, json_layout and tracked-camera count that its first read must give.
struct RoundTrip {
  const char* file;
  DeviceClass device_class;
  uint32_t layout;
  size_t cameras;
};

// headset_objects.json and headset_dual_camera.json both read as kLayoutCameraAxes with two
// cameras, while the controller reads as kLayoutObjects with none.
const RoundTrip kRoundTrips[] = {
    {"headset_flat.json", kDeviceClassHmd, DeviceConfig::kLayoutFlat, 1},
    {"headset_objects.json", kDeviceClassHmd, DeviceConfig::kLayoutCameraAxes, 2},
    {"headset_dual_camera.json", kDeviceClassHmd, DeviceConfig::kLayoutCameraAxes, 2},
    {"controller.json", kDeviceClassController, DeviceConfig::kLayoutObjects, 0},
    {"tracker.json", kDeviceClassGenericTracker, DeviceConfig::kLayoutFlat, 0},
};

TEST(DeviceConfigJson, RealConfigurationsSurviveAWriteAndRead) {
  for (const RoundTrip& c : kRoundTrips) {
    SCOPED_TRACE(c.file);
    const DeviceConfig first = ParseOrFail(Fixture(c.file));
    EXPECT_EQ(first.device_class, c.device_class);
    EXPECT_EQ(first.json_layout, c.layout);
    EXPECT_EQ(first.tracked_cameras.size(), c.cameras);
    // Every fixture carries a photonarch section that must read as valid.
    EXPECT_TRUE(first.photonarch_config.valid);

    // The write raises the revision; the second read must see exactly one more and otherwise the
    // same fields.
    const std::string written = first.SerializeWithNewRevision();
    const DeviceConfig second = ParseOrFail(written);
    EXPECT_EQ(second.revision, first.revision + 1);
    ExpectSameConfig(first, second);

    // A second cycle writes the same text again: nothing creeps.
    const DeviceConfig third = ParseOrFail(second.SerializeWithNewRevision());
    // The revision rises by one each cycle, so it is removed before the styled texts are compared;
    // any other difference means a value changed between writes.
    Json::Value second_json = second.ToJson();
    Json::Value third_json = third.ToJson();
    second_json.removeMember("revision");
    third_json.removeMember("revision");
    EXPECT_EQ(WriteJsonStyled(third_json), WriteJsonStyled(second_json));
  }
}

// Each input is written with a new revision and compared with its .expected.json:
//   small_controller       a controller: no display keys, one camera read from null, axis
//                          objects for the IMU and head even at the identity
//   small_headset_flat     layout 0: pose arrays, all four IMU keys, EDID ids as numbers,
//                          "minimum_ipd_step" -1 for an empty IPD range
//   small_headset_objects  layout 1: EDID ids as text, the "ipd" object, a stored 0 and
//                          presence flags written back
TEST(DeviceConfigJson, SmallConfigurationsAreWrittenExactly) {
  // Each output must equal its expected file exactly, which pins key order, number formatting and
  // which keys are left out.
  for (const char* name : {"small_controller", "small_headset_flat", "small_headset_objects"}) {
    SCOPED_TRACE(name);
    const DeviceConfig config = ParseOrFail(Fixture(std::string(name) + ".json"));
    EXPECT_EQ(config.SerializeWithNewRevision(), Fixture(std::string(name) + ".expected.json"));
  }
}

// Fixture for tests that touch files: each test gets its own temporary folder and has its working
// folder restored afterwards.
class LoadFileTest : public testing::Test {
 protected:
  // Remembers the working folder because some tests chdir into the temporary tree; TearDown
  // returns there so later tests start from the same place.
  void SetUp() override {
    ASSERT_TRUE(folder_.ok());
    old_working_ = Path_GetWorkingDirectory();
  }
  void TearDown() override { ASSERT_EQ(chdir(old_working_.c_str()), 0); }

  // Created per test; SetUp asserts ok() before any use.
  TemporaryFolder folder_{"device_config_test"};
  std::string old_working_;
};

TEST_F(LoadFileTest, ReadsAFileOrSaysWhyNot) {
  const std::string path = Path_Join(folder_.path(), "controller.json");
  ASSERT_TRUE(Path_WriteTextFile(path.c_str(), Fixture("controller.json").c_str()));
  const std::string empty = Path_Join(folder_.path(), "empty.json");
  ASSERT_TRUE(Path_WriteTextFile(empty.c_str(), ""));
  const std::string broken = Path_Join(folder_.path(), "broken.json");
  ASSERT_TRUE(Path_WriteTextFile(broken.c_str(), "{\"device_class\" : }"));

  DeviceConfig config;
  // Pre-filled so the check below proves that a successful load clears the error to empty.
  std::string error = "stale";
  ASSERT_TRUE(config.LoadFile(&error, path, false)) << error;
  EXPECT_EQ(error, "");
  // The serial number identifies the loaded fixture and marks, in the cases below, that failed
  // loads leave the record untouched.
  EXPECT_EQ(config.device_serial_number, "PXC-0000BEEF");

  struct Case {
    const char* name;
    std::string path;
    const char* error;
  };
  // Missing, empty, extensionless and folder paths all give the same message. Only an existing
  // file with text reaches the JSON reader, whose parse error, with line and column, is passed
  // back as is.
  const Case kCases[] = {
      {"missing file", Path_Join(folder_.path(), "missing.json"),
       "file is empty or does not exist"},
      {"empty file", empty, "file is empty or does not exist"},
      {"no extension is added", Path_Join(folder_.path(), "controller"),
       "file is empty or does not exist"},
      {"a folder", folder_.path(), "file is empty or does not exist"},
      {"not JSON", broken,
       "* Line 1, Column 19\n  Syntax error: value, object or array expected.\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(config.LoadFile(&error, c.path, false));
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(config.device_serial_number, "PXC-0000BEEF");  // unchanged
  }
}

TEST_F(LoadFileTest, BuiltInNamesLiveInTheDriverFolder) {
  // The driver folder is found from a working folder inside "Hostkit".
  const std::string root = Path_Join(folder_.path(), "Hostkit");
  // The driver config tree is Hostkit/drivers/corvan/cfg/hmd, and built-in names resolve to a
  // .json file there.
  const std::string hmd =
      Path_Join(Path_Join(Path_Join(Path_Join(root, "drivers"), "corvan"), "cfg"), "hmd");
  // mkdir -p makes the whole nested chain in one step; the path is quoted for the shell.
  ASSERT_EQ(std::system(("mkdir -p '" + hmd + "'").c_str()), 0);
  ASSERT_TRUE(
      Path_WriteTextFile(Path_Join(hmd, "px1.json").c_str(), Fixture("headset_flat.json").c_str()));
  // A file outside the driver folder, placed where a relative name could try to reach it.
  ASSERT_TRUE(Path_WriteTextFile(Path_Join(folder_.path(), "outside.json").c_str(),
                                 Fixture("controller.json").c_str()));
  ASSERT_EQ(chdir(root.c_str()), 0);

  DeviceConfig config;
  std::string error;
  // A built-in name is given without an extension: "px1" loads hmd/px1.json, identified by its
  // headset serial.
  ASSERT_TRUE(config.LoadFile(&error, "px1", true)) << error;
  EXPECT_EQ(config.device_serial_number, "PXH-0001A2B3");
  // Rejected built-in names are an explicit extension, an absent file, the empty name, a climb out
  // with .., an absolute path and a backslash; each reports the same error.
  for (const char* name : {"px1.json", "missing", "", "../../../../../outside", "/tmp/x", "a\\b"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(config.LoadFile(&error, name, true));
    EXPECT_EQ(error, "file is empty or does not exist");
  }
}

// Save writes the record with its revision raised, and the record keeps its own.
using SaveTest = LoadFileTest;

TEST_F(SaveTest, WritesTheNextRevisionToThePathAsGiven) {
  struct Case {
    const char* name;
    uint32_t revision;  // 0 is left out of the JSON
    uint32_t written;
  };
  const Case kCases[] = {
      {"revision 7", 7, 8},
      {"no revision", 0, 1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    DeviceConfig config = ParseOrFail(Fixture("controller.json"));
    config.revision = c.revision;
    // Revision 0 is left out of the JSON; any other value is written.
    ASSERT_EQ(config.ToJson().isMember("revision"), c.revision != 0);
    const uint32_t revision = config.revision;

    const std::string path = Path_Join(folder_.path(), "auto_PXC-0000BEEF.json");
    ASSERT_TRUE(Path_WriteTextFile(path.c_str(), "old contents"));
    // Save overwrites the placeholder text already at the path.
    ASSERT_TRUE(config.Save(path, false));
    // Save leaves the in-memory revision as it was; only the written text carries the raised one.
    EXPECT_EQ(config.revision, revision);
    const std::string written = Path_ReadTextFile(path);
    EXPECT_EQ(written, config.SerializeWithNewRevision());
    // A revision of 7 is written as 8, and an absent revision 0 as 1.
    EXPECT_EQ(ParseOrFail(written).revision, c.written);
  }
}

TEST_F(SaveTest, AFailedWriteSaysSoAndLeavesNothing) {
  const DeviceConfig config = ParseOrFail(Fixture("controller.json"));
  // A parent folder that does not exist makes Save fail, and no file appears.
  const std::string path = Path_Join(Path_Join(folder_.path(), "missing"), "a.json");
  EXPECT_FALSE(config.Save(path, false));
  EXPECT_FALSE(Path_Exists(path));
  // A folder in the way of the file is not replaced.
  EXPECT_FALSE(config.Save(folder_.path(), false));
}

// Built-in saves land in the hmd driver folder; names that would leave it or that hold separators
// are refused.
TEST_F(SaveTest, BuiltInNamesAreWrittenInsideTheDriverFolderOnly) {
  const std::string root = Path_Join(folder_.path(), "Hostkit");
  const std::string hmd =
      Path_Join(Path_Join(Path_Join(Path_Join(root, "drivers"), "corvan"), "cfg"), "hmd");
  ASSERT_EQ(std::system(("mkdir -p '" + hmd + "'").c_str()), 0);
  ASSERT_EQ(chdir(root.c_str()), 0);

  const DeviceConfig config = ParseOrFail(Fixture("controller.json"));
  // "px2" is written as hmd/px2.json, with the same text SerializeWithNewRevision produces.
  ASSERT_TRUE(config.Save("px2", true));
  EXPECT_EQ(Path_ReadTextFile(Path_Join(hmd, "px2.json")), config.SerializeWithNewRevision());
  // "sub/x" is refused too, so a built-in name cannot reach even a subfolder of the driver folder.
  for (const char* name : {"", "../../../../../outside", "/tmp/x", "a\\b", "sub/x"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(config.Save(name, true));
  }
  // None of the refused names created the outside file.
  EXPECT_FALSE(Path_Exists(Path_Join(folder_.path(), "outside.json")));
}

}  // namespace device_config_json_test
}  // namespace corvan
