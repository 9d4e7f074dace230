#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <json/json.h>

#include "corvanlib/config/camera_driver_config.h"
#include "corvanlib/config/eye_transform.h"
#include "corvanlib/config/imu_calibration.h"
#include "corvanlib/config/photonarch_config.h"
#include "corvanlib/config/pose.h"
#include "corvanlib/config/stereo_setup.h"
#include "corvanlib/config/tracked_camera_config.h"

namespace corvan {

enum DeviceClass : uint32_t {
  kDeviceClassUnknown = 0,
  kDeviceClassHmd = 1,
  kDeviceClassController = 2,
  kDeviceClassGenericTracker = 3,
  kDeviceClassTrackingReference = 4,
};

// "hmd", "controller", "generic_tracker" or "tracking_reference"; "unknown" for any other value.
std::string DeviceClassToString(DeviceClass device_class);

// A tracked device's configuration: the JSON object every device stores, and users keep in
// files. The record owns everything by value, so copies are deep.
//
// Reading: ParseJson (text) and LoadFile (a file) never throw; they report failures as text.
// FromJson fills the record from a parsed document and raises JsonShapeError (or another
// std::exception) when the document has the wrong shape where an object or array is needed;
// callers that hand it outside data must catch at their boundary, as ParseJson does.
// Writing: ToJson leaves out members at their defaults; display keys are written for
// headsets only. SerializeWithNewRevision gives the styled text with the revision raised.
//
// Not thread-safe: one thread at a time per record.
struct DeviceConfig {
  // Which JSON layout the record came from, and is written in.
  //   0: 7-number pose arrays, top-level IMU keys, EDID ids as numbers, "minimum_ipd_step"
  //   1: "imu" and "head" objects with axes, EDID ids as text, the "ipd" object
  //   2: as 1, and the poses of two or more cameras in axis form
  static constexpr uint32_t kLayoutFlat = 0;
  static constexpr uint32_t kLayoutObjects = 1;
  static constexpr uint32_t kLayoutCameraAxes = 2;

  struct DisplayMc {
    int32_t type = 0;
    float offset = 0.0f;
    float scale = 0.0f;
    std::string left;
    std::string right;
  };
  struct DisplayGc {
    float black_clamp = 0.0f;
    int32_t type = 0;
    float offset = 0.0f;
    float scale = 0.0f;
    float prescale = 1.0f;
    std::string image;
  };

  // Identity.
  DeviceClass device_class = kDeviceClassHmd;
  uint32_t json_layout = kLayoutCameraAxes;
  uint32_t revision = 0;
  uint32_t device_vid = 0;
  uint32_t device_pid = 0;
  std::string device_serial_number;
  std::string device_serial_number_quillon;  // the device's receiver board
  std::string render_model;
  std::string manufacturer;
  std::string model_number;
  std::string attached_device_id;
  std::string required_peer_driver;

  // Display: read for every class, written for headsets only.
  StereoSetup stereo_setup;                    // the "device" object
  std::array<EyeTransform, 2> eye_transforms;  // indexed by Eye
  bool parallel_render_cameras_present = false;
  bool parallel_render_cameras = false;
  std::string tracking_camera_intrinsics;
  uint32_t tracking_camera_unique_id = 0;
  std::array<std::string, 2> display_edid;  // indexed by Eye
  uint32_t direct_mode_edid_vid = 0;        // 16-bit EDID manufacturer id
  uint32_t direct_mode_edid_pid = 0;        // 16-bit product code
  std::array<std::array<float, 3>, 2> display_color_mult = {
      {{1.0f, 1.0f, 1.0f}, {1.0f, 1.0f, 1.0f}}};
  bool display_color_mult_present = false;
  float seconds_from_vsync_to_photons = 0.0f;
  float seconds_from_photons_to_vblank = 0.0f;
  float display_frequency = 90.0f;  // Hz
  bool display_hdr10 = false;
  bool display_multiframerate = false;
  bool display_frequency_present = false;
  DisplayMc display_mc;
  DisplayGc display_gc;
  uint32_t dsc_version = 0;
  uint32_t dsc_slices = 0;
  uint32_t dsc_bppx16 = 0;

  // IMU, head and sensors. The poses are in the device's tracking-reference frame.
  FloatPose trackref_from_imu;
  FloatPose trackref_from_head;
  ImuCalibration imu_calibration;
  PhotonarchConfig photonarch_config;

  // Cameras.
  std::vector<CameraDriverConfig> isps;
  std::vector<TrackedCameraConfig> tracked_cameras;

  // Miscellaneous.
  std::string tracked_controller_role;
  std::string resource_root;    // lower case when read from JSON
  Json::Value firmware_config;  // kept as read
  Json::Value extra;            // the "extra" member, kept as read
  uint32_t expected_bases = 2;
  uint32_t expected_controllers = 2;
  std::string input_profile;
  std::string registered_device_type_prefix;
  std::string display_usb_protocol;
  uint16_t display_usb_vid = 0;
  uint16_t display_usb_pid = 0;
  float ipd_minstep = -1.0f;  // metres; negative: not set
  float ipd_low = 0.0f;       // metres
  float ipd_high = 0.0f;
  bool ipd_enable = false;
  bool proximity_enable = false;
  bool proximity_present = false;
  Json::Value mfg_build_info;  // kept as read
  uint16_t audio_playback_device_vid = 0;
  uint16_t audio_playback_device_pid = 0;
  std::string audio_playback_device_name;
  uint16_t audio_recording_device_vid = 0;
  uint16_t audio_recording_device_pid = 0;
  std::string audio_recording_device_name;

  // Every member to its default, except the serial numbers, manufacturer, attached device id,
  // required peer driver, input profile, type prefix and the right eye's EDID text, which keep
  // their values.
  void Reset();

  // Resets and fills the record from the document; every key is optional. See the class
  // comment for what it raises. The right eye's EDID text is cleared first, so nothing of a
  // previously read device survives a read of another one.
  void FromJson(const Json::Value& root);
  // The record as the device JSON: an object, members at their defaults left out.
  Json::Value ToJson() const;
  // The camera steps of FromJson and ToJson: the lists from whichever camera layout the
  // document uses, and back as "tracked_camera" (one camera) or "tracked_cameras" with "isps"
  // (two or more).
  void ReadTrackedCameras(const Json::Value& root);
  void WriteTrackedCameras(Json::Value* root) const;

  // Parses the text and fills the record. False with the reason in *error when the text is
  // empty or not JSON (the record unchanged), when a key has the wrong shape ("exception
  // thrown in JSON library") or a headset lacks its display size (the record Reset). Never
  // throws.
  bool ParseJson(std::string* error, const std::string& text);
  // ParseJson of a file: the path as given, or with built_in the named file among the library's
  // configurations ("cfg/hmd/<name>.json" in the driver folder).
  bool LoadFile(std::string* error, const std::string& name, bool built_in);
  // The styled JSON text of the record with "revision" one above the record's; the record
  // itself keeps its revision.
  std::string SerializeWithNewRevision() const;
  // Writes SerializeWithNewRevision's text whole (or not at all) to the path as given, or with
  // built_in to "cfg/hmd/<name>.json" in the driver folder (a name that is no plain file name
  // is refused). True when the file was written. Prints nothing.
  bool Save(const std::string& name, bool built_in) const;
};

}  // namespace corvan
