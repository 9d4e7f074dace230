/*
 * Turns a DeviceConfig into a JSON object through several writers that each add keys to the same
 * root. DeviceConfig::ToJson sets the order: identity keys first, then headset keys for the HMD
 * class only, then tracking-camera keys, IMU and head poses, and the remaining keys. Most values
 * are left out when they are zero, empty or null. json_layout switches a few groups between a flat
 * form and a nested form.
 */
#include "corvanlib/config/device_config.h"
#include "corvanlib/config/pose_json.h"
#include "corvanlib/config/stereo_setup.h"
#include "corvanlib/json/json_merge.h"
#include "corvanlib/json/json_number.h"
#include "corvanlib/platform/hex_text.h"
#include "corvanlib/platform/pnp_id.h"

namespace corvan {
namespace {

// The reader multiplies millimetres by kMetresPerMillimetre. Dividing by the same float gives
// back the millimetres the reader saw (60, not the 60.0000038 of a product with 1000), so a
// value does not creep up on every read and write.
float Millimetres(float metres) { return metres / DeviceConfig::kMetresPerMillimetre; }

// An empty string leaves the key out, so an empty member and a missing key produce the same
// object.
void SetText(Json::Value* root, const char* key, const std::string& text) {
  if (!text.empty()) (*root)[key] = text;
}

// A value of 0 is never written; any other value goes through JsonNumber.
void SetUInt(Json::Value* root, const char* key, uint32_t value) {
  if (value != 0) (*root)[key] = JsonNumber(value);
}

// device_class is the only identity key written unconditionally; each other key is skipped when it
// is 0 or empty.
void WriteIdentity(const DeviceConfig& c, Json::Value* root) {
  SetUInt(root, "revision", c.revision);
  (*root)["device_class"] = DeviceClassToString(c.device_class);
  SetUInt(root, "device_vid", c.device_vid);
  SetUInt(root, "device_pid", c.device_pid);
  SetText(root, "device_serial_number", c.device_serial_number);
  SetText(root, "device_serial_number_quillon", c.device_serial_number_quillon);
  SetText(root, "render_model", c.render_model);
  SetText(root, "manufacturer", c.manufacturer);
  SetText(root, "model_number", c.model_number);
  SetText(root, "attached_device_id", c.attached_device_id);
  SetText(root, "required_peer_driver", c.required_peer_driver);
}

void WriteEdidIds(const DeviceConfig& c, Json::Value* root) {
  // The flat layout stores both IDs as numbers; the nested layout stores the vendor through
  // PnpIdToString and the product through Str_Hex4.
  const bool flat = c.json_layout == DeviceConfig::kLayoutFlat;
  // Only the low 16 bits reach the text form, through the uint16_t cast here and the 0xFFFF mask
  // below, so 0x12345 writes the same text as 0x2345.
  if (c.direct_mode_edid_vid != 0) {
    (*root)["direct_mode_edid_vid"] =
        flat ? JsonNumber(c.direct_mode_edid_vid)
             : Json::Value(PnpIdToString(static_cast<uint16_t>(c.direct_mode_edid_vid)));
  }
  if (c.direct_mode_edid_pid != 0) {
    (*root)["direct_mode_edid_pid"] = flat
                                          ? JsonNumber(c.direct_mode_edid_pid)
                                          : Json::Value(Str_Hex4(c.direct_mode_edid_pid & 0xFFFFu));
  }
}

// Float members that the format stores as doubles are widened first, so they get 17 digits.
void WriteDisplayCorrections(const DeviceConfig& c, Json::Value* root) {
  // The table is written on the present flag, not on its values, so a table read from a file is
  // written back whatever it holds.
  if (c.display_color_mult_present) {
    Json::Value mult(Json::arrayValue);
    for (const auto& triple : c.display_color_mult) {
      Json::Value entries(Json::arrayValue);
      // Each value goes to JsonNumber as a float, unlike offset and scale below.
      for (float value : triple) entries.append(JsonNumber(value));
      mult.append(entries);
    }
    (*root)["display_color_mult"] = mult;
  }
  const DeviceConfig::DisplayMc& mc = c.display_mc;
  // A type of 0 drops the whole display_mc object, so offset, scale, left and right are written
  // only alongside a non-zero type.
  if (mc.type != 0) {
    Json::Value& object = (*root)["display_mc"];
    object["type"] = JsonNumber(mc.type);
    object["offset"] = JsonNumber(static_cast<double>(mc.offset));
    object["scale"] = JsonNumber(static_cast<double>(mc.scale));
    object["left"] = mc.left;
    object["right"] = mc.right;
  }
  const DeviceConfig::DisplayGc& gc = c.display_gc;
  // gc_object stays null until a key is set; the isNull test below relies on this to skip an empty
  // display_gc.
  Json::Value gc_object;
  // black_clamp does not depend on type; with type 0 it is the object's only member.
  if (gc.black_clamp != 0.0f) gc_object["black_clamp"] = JsonNumber(gc.black_clamp);
  if (gc.type != 0) {
    gc_object["type"] = JsonNumber(gc.type);
    gc_object["offset"] = JsonNumber(static_cast<double>(gc.offset));
    gc_object["scale"] = JsonNumber(static_cast<double>(gc.scale));
    gc_object["prescale"] = JsonNumber(static_cast<double>(gc.prescale));
    gc_object["image"] = gc.image;
  }
  if (!gc_object.isNull()) (*root)["display_gc"] = gc_object;
  // slices and bppx16 follow the version: with version 0 neither is written, and with any other
  // version all three are written, zeros included.
  if (c.dsc_version != 0) {
    (*root)["dsc_version"] = JsonNumber(c.dsc_version);
    (*root)["dsc_slices"] = JsonNumber(c.dsc_slices);
    (*root)["dsc_bppx16"] = JsonNumber(c.dsc_bppx16);
  }
}

void WriteIpd(const DeviceConfig& c, Json::Value* root) {
  // In the flat layout with no range (ipd_high equal to ipd_low), only the top-level step is
  // written, in metres without conversion, and no ipd object.
  if (c.json_layout == DeviceConfig::kLayoutFlat && c.ipd_high == c.ipd_low) {
    (*root)["minimum_ipd_step"] = JsonNumber(c.ipd_minstep);
    return;
  }
  Json::Value ipd;
  // A negative step is skipped, so a negative value acts as absent, while a step of 0 is written
  // as 0.
  if (c.ipd_minstep >= 0.0f) ipd["minstep_mm"] = JsonNumber(Millimetres(c.ipd_minstep));
  // The bounds and the flag are written together when there is a range or the flag is set; equal
  // bounds with enable false leave only the step.
  if (c.ipd_high != c.ipd_low || c.ipd_enable) {
    ipd["high_mm"] = JsonNumber(Millimetres(c.ipd_high));
    ipd["low_mm"] = JsonNumber(Millimetres(c.ipd_low));
    ipd["enable"] = c.ipd_enable;
  }
  // ipd stays null when neither branch set a key, for example a negative step, equal bounds and
  // enable off.
  if (!ipd.isNull()) (*root)["ipd"] = ipd;
}

void WriteHeadset(const DeviceConfig& c, Json::Value* root) {
  (*root)["device"] = c.stereo_setup.ToJson();
  // Each eye in the setup's range writes to array slot element, which can differ from eye;
  // assigning past the end grows the array.
  ForEachEyeInRange(c.stereo_setup, [&](int32_t eye, int32_t element) {
    (*root)["display_edid"][static_cast<Json::ArrayIndex>(element)] = c.display_edid[eye];
  });
  WriteEdidIds(c, root);
  if (c.seconds_from_vsync_to_photons != 0.0f) {
    (*root)["seconds_from_vsync_to_photons"] = JsonNumber(c.seconds_from_vsync_to_photons);
  }
  if (c.seconds_from_photons_to_vblank != 0.0f) {
    (*root)["seconds_from_photons_to_vblank"] = JsonNumber(c.seconds_from_photons_to_vblank);
  }
  // 90 is left out unless the key was present, so an explicit 90 survives a write and a default 90
  // is not added.
  if (c.display_frequency_present || c.display_frequency != 90.0f) {
    (*root)["display_frequency"] = JsonNumber(c.display_frequency);
  }
  // Only true is written, so false and absent give the same output.
  if (c.display_hdr10) (*root)["display_hdr10"] = true;
  if (c.display_multiframerate) (*root)["display_multiframerate"] = true;
  WriteDisplayCorrections(c, root);
  // Eyes are written into the same element slots as the EDIDs above; an eye holding only Reset
  // values writes null.
  ForEachEyeInRange(c.stereo_setup, [&](int32_t eye, int32_t element) {
    (*root)["tracking_to_eye_transform"][static_cast<Json::ArrayIndex>(element)] =
        c.eye_transforms[eye].ToJson();
  });
  if (c.parallel_render_cameras_present) {
    (*root)["parallel_render_cameras"] = c.parallel_render_cameras;
  }
  // Always written: a 0 left out would read back as the default 2.
  (*root)["expected_controllers"] = JsonNumber(c.expected_controllers);
  (*root)["expected_bases"] = JsonNumber(c.expected_bases);
  WriteIpd(c, root);
  // The present flag keeps an explicit false that was read from a file.
  if (c.proximity_present || c.proximity_enable) {
    (*root)["proximity"]["enable"] = c.proximity_enable;
  }
}

void WriteImuAndHead(const DeviceConfig& c, Json::Value* root) {
  // The flat layout puts both poses at the top level and merges the forced calibration into the
  // root itself.
  if (c.json_layout == DeviceConfig::kLayoutFlat) {
    (*root)["trackref_from_imu"] = PoseToJson(c.trackref_from_imu);
    (*root)["trackref_from_head"] = PoseToJson(c.trackref_from_head);
    MergeJsonObjects(*root, c.imu_calibration.ToJson(/*force=*/true));
    return;
  }
  // In the nested layout, the unforced calibration and the IMU pose axes share the "imu" object,
  // while "head" holds only its pose.
  Json::Value imu = c.imu_calibration.ToJson(/*force=*/false);
  MergeJsonObjects(imu, PoseToJsonAxes(c.trackref_from_imu));
  (*root)["imu"] = imu;
  (*root)["head"] = PoseToJsonAxes(c.trackref_from_head);
}

void WriteAudio(const DeviceConfig& c, Json::Value* root) {
  // A lone vendor or product ID is dropped, because the pair is written only when both are
  // non-zero; the name is tested on its own.
  if (c.audio_playback_device_vid != 0 && c.audio_playback_device_pid != 0) {
    (*root)["audio_playback_device_vid"] = JsonNumber(uint32_t{c.audio_playback_device_vid});
    (*root)["audio_playback_device_pid"] = JsonNumber(uint32_t{c.audio_playback_device_pid});
  }
  SetText(root, "audio_playback_device_name", c.audio_playback_device_name);
  if (c.audio_recording_device_vid != 0 && c.audio_recording_device_pid != 0) {
    (*root)["audio_recording_device_vid"] = JsonNumber(uint32_t{c.audio_recording_device_vid});
    (*root)["audio_recording_device_pid"] = JsonNumber(uint32_t{c.audio_recording_device_pid});
  }
  SetText(root, "audio_recording_device_name", c.audio_recording_device_name);
}

void WriteMiscellaneous(const DeviceConfig& c, Json::Value* root) {
  SetText(root, "tracked_controller_role", c.tracked_controller_role);
  SetText(root, "resource_root", c.resource_root);
  if (!c.firmware_config.isNull()) (*root)["firmware_config"] = c.firmware_config;
  SetText(root, "input_profile", c.input_profile);
  SetText(root, "registered_device_type_prefix", c.registered_device_type_prefix);
  // The USB IDs depend on the protocol text: they are written, zeros included, only when the
  // protocol is non-empty.
  if (!c.display_usb_protocol.empty()) {
    (*root)["display_usb_protocol"] = c.display_usb_protocol;
    (*root)["display_usb_vid"] = JsonNumber(uint32_t{c.display_usb_vid});
    (*root)["display_usb_pid"] = JsonNumber(uint32_t{c.display_usb_pid});
  }
  if (!c.mfg_build_info.isNull()) (*root)["mfg_build_info"] = c.mfg_build_info;
  WriteAudio(c, root);
  if (!c.extra.isNull()) (*root)["extra"] = c.extra;
}

}  // namespace

Json::Value DeviceConfig::ToJson() const {
  Json::Value root;
  WriteIdentity(*this, &root);
  // Headset keys are never written for other device classes, even when their members are set.
  if (device_class == kDeviceClassHmd) WriteHeadset(*this, &root);
  SetText(&root, "tracking_camera_intrinsics", tracking_camera_intrinsics);
  SetUInt(&root, "tracking_camera_unique_id", tracking_camera_unique_id);
  WriteTrackedCameras(&root);
  WriteImuAndHead(*this, &root);
  // The photonarch block is skipped unless valid is set, whatever its other fields hold.
  if (photonarch_config.valid) root["photonarch_config"] = photonarch_config.ToJson();
  WriteMiscellaneous(*this, &root);
  return root;
}

}  // namespace corvan
