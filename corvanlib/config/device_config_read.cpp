/*
 * Fills a DeviceConfig from a parsed JSON tree, with one helper per group of keys, each reading
 * with a default so that an absent member leaves a known value. DeviceConfig::FromJson resets the
 * record and then calls the helpers in a fixed order. The stereo setup read from "device" must
 * come before the EDID texts and eye transforms, which walk its eye range. The IMU and head step
 * sets json_layout, and the written form follows it. Values that must be told apart from their
 * defaults get separate "present" flags. A member of the wrong structure can make a helper raise,
 * and the whole read then fails.
 */
#include <strings.h>

#include "corvanlib/config/device_config.h"
#include "corvanlib/config/pose_json.h"
#include "corvanlib/config/stereo_setup.h"
#include "corvanlib/json/json_number.h"
#include "corvanlib/json/json_read.h"
#include "corvanlib/platform/hex_text.h"
#include "corvanlib/platform/pnp_id.h"
#include "corvanlib/platform/text_convert.h"

namespace corvan {
namespace {

// Compares the text without regard to case against the name of each of the four listed classes, so
// "HMD" and "Tracking_Reference" are accepted. Anything else gives kDeviceClassUnknown, including
// an empty text or a number read as the text "2".
DeviceClass DeviceClassFromString(const std::string& text) {
  const DeviceClass kClasses[] = {kDeviceClassHmd, kDeviceClassController,
                                  kDeviceClassGenericTracker, kDeviceClassTrackingReference};
  for (DeviceClass device_class : kClasses) {
    // strcasecmp stops at the first NUL, so "hmd" followed by a NUL and more characters would
    // compare equal; the find check turns down any text with an embedded NUL.
    if (strcasecmp(text.c_str(), DeviceClassToString(device_class).c_str()) == 0 &&
        text.find('\0') == std::string::npos) {
      return device_class;
    }
  }
  return kDeviceClassUnknown;
}

// Absent keys give 0 for the numbers and an empty text for the strings.
void ReadIdentity(const Json::Value& root, DeviceConfig* c) {
  c->revision = ReadJsonUInt(root, "revision", 0);
  c->device_class = DeviceClassFromString(ReadJsonString(root, "device_class", ""));
  c->device_vid = ReadJsonUInt(root, "device_vid", 0);
  c->device_pid = ReadJsonUInt(root, "device_pid", 0);
  c->device_serial_number = ReadJsonString(root, "device_serial_number", "");
  c->device_serial_number_quillon = ReadJsonString(root, "device_serial_number_quillon", "");
  c->render_model = ReadJsonString(root, "render_model", "");
  c->manufacturer = ReadJsonString(root, "manufacturer", "");
  c->model_number = ReadJsonString(root, "model_number", "");
  c->attached_device_id = ReadJsonString(root, "attached_device_id", "");
  c->required_peer_driver = ReadJsonString(root, "required_peer_driver", "");
}

// Written as text in layouts 1 and 2 and as numbers in layout 0; either form is read.
// Str_HexToInt raises on a text that is not hexadecimal, which fails the whole read.
void ReadEdidIds(const Json::Value& root, DeviceConfig* c) {
  // A text is read as an EDID manufacturer code; the tests expect a text that is not three
  // letters, such as "CV", to give 0.
  const Json::Value& vid = JsonMember(root, "direct_mode_edid_vid");
  c->direct_mode_edid_vid = vid.isString() ? PnpIdFromString(JsonAsString(vid, ""))
                                           : ReadJsonUInt(root, "direct_mode_edid_vid", 0);
  const Json::Value& pid = JsonMember(root, "direct_mode_edid_pid");
  // A product text is parsed as hexadecimal, so "1a2b" gives 0x1A2B = 6699; the tests expect a
  // five-digit text such as "1A2B3" to give 0.
  c->direct_mode_edid_pid = pid.isString()
                                ? static_cast<uint32_t>(Str_HexToInt(JsonAsString(pid, "")))
                                : ReadJsonUInt(root, "direct_mode_edid_pid", 0);
}

void ReadDisplayTiming(const Json::Value& root, DeviceConfig* c) {
  c->seconds_from_vsync_to_photons = ReadJsonFloat(root, "seconds_from_vsync_to_photons", 0.0f);
  c->seconds_from_photons_to_vblank = ReadJsonFloat(root, "seconds_from_photons_to_vblank", 0.0f);
  // Kept apart from the value because the default of 90 cannot tell an explicit 90 from an absent
  // key, and only a present frequency is written back.
  c->display_frequency_present = HasJsonMember(root, "display_frequency");
  c->display_frequency = ReadJsonFloat(root, "display_frequency", 90.0f);
  c->display_hdr10 = ReadJsonBool(root, "display_hdr10", false);
  c->display_multiframerate = ReadJsonBool(root, "display_multiframerate", false);
}

void ReadDisplayEdid(const Json::Value& root, DeviceConfig* c) {
  const Json::Value& edid = JsonMember(root, "display_edid");
  // element counts from the first eye of the range, so with first_eye eEYE_RIGHT the array's
  // element 0 goes to the right eye; eyes outside the range keep the texts they held before.
  ForEachEyeInRange(c->stereo_setup, [&](int32_t eye, int32_t element) {
    c->display_edid[eye] = ReadJsonString(edid, element, "");
  });
  // With two windows an empty right text falls back to the left one, so ["L"] gives L for both
  // eyes; with any other window count the right text is dropped even when the array gave one.
  if (c->stereo_setup.num_windows == 2) {
    if (c->display_edid[eEYE_RIGHT].empty())
      c->display_edid[eEYE_RIGHT] = c->display_edid[eEYE_LEFT];
  } else {
    c->display_edid[eEYE_RIGHT].clear();
  }
}

void ReadDisplayCorrections(const Json::Value& root, DeviceConfig* c) {
  // The two triples are only touched when the key is present, and otherwise keep their earlier
  // values.
  if (HasJsonMember(root, "display_color_mult")) {
    c->display_color_mult_present = true;
    const Json::Value& mult = JsonMember(root, "display_color_mult");
    for (int t = 0; t < 2; ++t) {
      const Json::Value& triple = JsonElement(mult, t);
      const double r = ReadJsonDouble(triple, 0, 0.0);
      const double g = ReadJsonDouble(triple, 1, 0.0);
      const double b = ReadJsonDouble(triple, 2, 0.0);
      // A null or missing triple reads as three zeros and becomes the neutral {1,1,1}; a partial
      // triple such as [0.5, 2] keeps its zero and gives {0.5, 2, 0}.
      if (r == 0.0 && g == 0.0 && b == 0.0) {
        c->display_color_mult[t] = {1.0f, 1.0f, 1.0f};
      } else {
        c->display_color_mult[t] = {NarrowToFloat(r), NarrowToFloat(g), NarrowToFloat(b)};
      }
    }
  }
  // display_mc and display_gc may be absent, in which case every member takes its default;
  // prescale defaults to 1 rather than 0.
  const Json::Value& mc = JsonMember(root, "display_mc");
  c->display_mc.type = ReadJsonInt(mc, "type", 0);
  c->display_mc.offset = ReadJsonFloat(mc, "offset", 0.0f);
  c->display_mc.scale = ReadJsonFloat(mc, "scale", 0.0f);
  c->display_mc.left = ReadJsonString(mc, "left", "");
  c->display_mc.right = ReadJsonString(mc, "right", "");
  const Json::Value& gc = JsonMember(root, "display_gc");
  c->display_gc.black_clamp = ReadJsonFloat(gc, "black_clamp", 0.0f);
  c->display_gc.type = ReadJsonInt(gc, "type", 0);
  c->display_gc.offset = ReadJsonFloat(gc, "offset", 0.0f);
  c->display_gc.scale = ReadJsonFloat(gc, "scale", 0.0f);
  c->display_gc.prescale = ReadJsonFloat(gc, "prescale", 1.0f);
  c->display_gc.image = ReadJsonString(gc, "image", "");
  c->dsc_version = ReadJsonUInt(root, "dsc_version", 0);
  c->dsc_slices = ReadJsonUInt(root, "dsc_slices", 0);
  c->dsc_bppx16 = ReadJsonUInt(root, "dsc_bppx16", 0);
}

void ReadImuAndHead(const Json::Value& root, DeviceConfig* c) {
  // Both poses and the calibration are set back to identity here, so an earlier read cannot leave
  // its values when this one lacks the keys.
  c->trackref_from_imu = FloatPose();
  c->trackref_from_head = FloatPose();
  c->imu_calibration.Reset();
  // Starts flat, and an "imu" or "head" member raises it to the object layout (0 and 1 in the
  // tests).
  c->json_layout = DeviceConfig::kLayoutFlat;
  if (HasJsonMember(root, "imu")) {
    const Json::Value& imu = JsonMember(root, "imu");
    c->json_layout = DeviceConfig::kLayoutObjects;
    c->imu_calibration.FromJson(imu);
    // The axis form is used only when one of its keys exists, so an "imu" holding only calibration
    // keeps the identity pose; a top-level "trackref_from_imu" is ignored whenever "imu" exists.
    if (HasJsonMember(imu, "position") || HasJsonMember(imu, "plus_x") ||
        HasJsonMember(imu, "plus_z")) {
      c->trackref_from_imu = PoseFromJsonAxisObject(imu);
    }
  } else if (HasJsonMember(root, "trackref_from_imu")) {
    // This runs before "head" is looked at, so an array IMU pose is still read when only a "head"
    // object raises the layout.
    PoseFromJson(&c->trackref_from_imu, JsonMember(root, "trackref_from_imu"));
  }
  if (HasJsonMember(root, "head")) {
    c->json_layout = DeviceConfig::kLayoutObjects;
    c->trackref_from_head = PoseFromJsonAxisObject(JsonMember(root, "head"));
  } else if (HasJsonMember(root, "trackref_from_head")) {
    PoseFromJson(&c->trackref_from_head, JsonMember(root, "trackref_from_head"));
  }
  // Top-level calibration keys count only in the flat layout and only with "gyro_bias" present, so
  // "acc_bias" on its own is ignored.
  if (c->json_layout == DeviceConfig::kLayoutFlat && HasJsonMember(root, "gyro_bias")) {
    c->imu_calibration.FromJson(root);
  }
}

void ReadIpd(const Json::Value& root, DeviceConfig* c) {
  if (HasJsonMember(root, "ipd")) {
    const Json::Value& ipd = JsonMember(root, "ipd");
    // Inside the object the values are millimetres and are stored as metres: 60 gives 0.06, and
    // the step's default of -1 gives -0.001.
    c->ipd_high = ReadJsonFloat(ipd, "high_mm", 0.0f) * DeviceConfig::kMetresPerMillimetre;
    c->ipd_low = ReadJsonFloat(ipd, "low_mm", 0.0f) * DeviceConfig::kMetresPerMillimetre;
    c->ipd_minstep = ReadJsonFloat(ipd, "minstep_mm", -1.0f) * DeviceConfig::kMetresPerMillimetre;
    c->ipd_enable = ReadJsonBool(ipd, "enable", false);
  } else {
    c->ipd_low = 0.0f;
    c->ipd_high = 0.0f;
    // The top-level step is taken as metres as it stands, so its default stays -1, unlike the
    // -0.001 an object without a step gives.
    c->ipd_minstep = ReadJsonFloat(root, "minimum_ipd_step", -1.0f);
    c->ipd_enable = false;
  }
}

void ReadMiscellaneous(const Json::Value& root, DeviceConfig* c) {
  c->tracked_controller_role = ReadJsonString(root, "tracked_controller_role", "");
  // Lower-cased on read, so "Corvan/PX-1" is stored as "corvan/px-1".
  c->resource_root = Str_ToLower(ReadJsonString(root, "resource_root", ""));
  // firmware_config, mfg_build_info and extra are kept as raw JSON values of any kind, to be
  // written back as read.
  c->firmware_config = JsonMember(root, "firmware_config");
  // Both counts default to 2 when absent; the tests expect an explicit null to give 0.
  c->expected_controllers = ReadJsonUInt(root, "expected_controllers", 2);
  c->expected_bases = ReadJsonUInt(root, "expected_bases", 2);
  c->input_profile = ReadJsonString(root, "input_profile", "");
  c->registered_device_type_prefix = ReadJsonString(root, "registered_device_type_prefix", "");
  c->display_usb_protocol = ReadJsonString(root, "display_usb_protocol", "");
  c->display_usb_vid = ReadJsonUInt16(root, "display_usb_vid", 0);
  c->display_usb_pid = ReadJsonUInt16(root, "display_usb_pid", 0);
  ReadIpd(root, c);
  // Presence is kept apart from enable, so an empty "proximity" object is written back as
  // {"enable": false} rather than dropped.
  c->proximity_present = HasJsonMember(root, "proximity");
  c->proximity_enable = ReadJsonBool(JsonMember(root, "proximity"), "enable", false);
  c->mfg_build_info = JsonMember(root, "mfg_build_info");
  c->audio_playback_device_vid = ReadJsonUInt16(root, "audio_playback_device_vid", 0);
  c->audio_playback_device_pid = ReadJsonUInt16(root, "audio_playback_device_pid", 0);
  c->audio_playback_device_name = ReadJsonString(root, "audio_playback_device_name", "");
  c->audio_recording_device_vid = ReadJsonUInt16(root, "audio_recording_device_vid", 0);
  c->audio_recording_device_pid = ReadJsonUInt16(root, "audio_recording_device_pid", 0);
  c->audio_recording_device_name = ReadJsonString(root, "audio_recording_device_name", "");
  c->extra = JsonMember(root, "extra");
}

}  // namespace

// The order of the steps matters: the EDID texts and eye transforms follow the eye range of
// "device", the IMU keys at the top level count only when no "imu" or "head" set the layout,
// and the camera list may raise the layout again.
void DeviceConfig::FromJson(const Json::Value& root) {
  Reset();
  // Reset keeps the right eye's EDID text; another device's must not survive into this one.
  display_edid[eEYE_RIGHT].clear();
  ReadIdentity(root, this);
  ReadEdidIds(root, this);
  ReadDisplayTiming(root, this);
  // Must run before ReadDisplayEdid and the eye-transform loop below, both of which walk the eye
  // range it sets.
  stereo_setup.FromJson(JsonMember(root, "device"));
  ReadDisplayEdid(root, this);
  ReadDisplayCorrections(root, this);
  tracking_camera_intrinsics = ReadJsonString(root, "tracking_camera_intrinsics", "");
  tracking_camera_unique_id = ReadJsonUInt(root, "tracking_camera_unique_id", 0);
  const Json::Value& eyes = JsonMember(root, "tracking_to_eye_transform");
  // As with the EDID texts, element indexes the array from the first eye of the range.
  ForEachEyeInRange(stereo_setup, [&](int32_t eye, int32_t element) {
    eye_transforms[eye].FromJson(JsonElement(eyes, element));
  });
  parallel_render_cameras_present = HasJsonMember(root, "parallel_render_cameras");
  parallel_render_cameras = ReadJsonBool(root, "parallel_render_cameras", false);
  // Sets json_layout before ReadTrackedCameras, which may raise it further.
  ReadImuAndHead(root, this);
  // Is given the whole root rather than the member, and runs only when the key exists; the tests
  // show a block that fails validation is still kept, with valid false.
  if (HasJsonMember(root, "photonarch_config")) photonarch_config.FromJson(root);
  ReadTrackedCameras(root);
  ReadMiscellaneous(root, this);
}

}  // namespace corvan
