/*
 * Exercises DeviceConfig's JSON reading and writing with table-driven gtest cases, each under
 * SCOPED_TRACE so that a failure names its case. Headset builds a minimal accepted headset around
 * extra members. ParseOrFail parses with a non-fatal expectation and returns the record. Written
 * gives the tree ToJson builds, for checks on what is written back. The tests cover defaults, the
 * fields Reset keeps, key-by-key reads with wrong kinds of value, pose layouts and their written
 * forms, round-trip stability, error texts and the state left after a refused parse, and a sweep
 * of every key against many kinds of JSON value.
 */
#include "corvanlib/config/device_config.h"

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "corvanlib/json/json_read.h"
#include "corvanlib/json/json_write.h"

namespace corvan {
namespace device_config_test {

// The smallest "device" section a headset needs to be accepted.
const char kDevice[] =
    R"("device": {"eye_target_width_in_pixels": 1080, "eye_target_height_in_pixels": 1200,
                  "num_windows": 2, "first_eye": "eEYE_LEFT", "last_eye": "eEYE_RIGHT"})";

// Adds the separating comma only when members is non-empty, so Headset("") gives {"device_class":
// "hmd", "device": {...}} and Headset("\"revision\": 3") appends that member after the device
// section.
std::string Headset(const std::string& members) {
  return std::string("{\"device_class\": \"hmd\", ") + kDevice +
         (members.empty() ? "" : ", " + members) + "}";
}

// Uses EXPECT_TRUE rather than ASSERT, so a failed parse is reported with its error text while the
// record is still returned and the caller's checks still run.
DeviceConfig ParseOrFail(const std::string& text) {
  DeviceConfig config;
  std::string error;
  EXPECT_TRUE(config.ParseJson(&error, text)) << error;
  return config;
}

// Lets checks look at keys and values in the form they would be saved.
Json::Value Written(const DeviceConfig& config) { return config.ToJson(); }

// A fresh record is a headset with layout 2, whereas parsing "{}" gives class unknown and layout
// 0, as a later case shows.
TEST(DeviceConfig, NewRecordHoldsTheDefaults) {
  const DeviceConfig config;
  EXPECT_EQ(config.device_class, kDeviceClassHmd);
  EXPECT_EQ(config.json_layout, 2u);
  EXPECT_EQ(config.revision, 0u);
  EXPECT_EQ(config.display_frequency, 90.0f);
  EXPECT_FALSE(config.display_frequency_present);
  for (const auto& triple : config.display_color_mult) {
    EXPECT_EQ(triple, (std::array<float, 3>{1, 1, 1}));
  }
  EXPECT_EQ(config.stereo_setup.render_target_scale, 1.4f);
  EXPECT_EQ(config.expected_controllers, 2u);
  EXPECT_EQ(config.expected_bases, 2u);
  EXPECT_EQ(config.ipd_minstep, -1.0f);
  EXPECT_EQ(config.display_gc.prescale, 1.0f);
  EXPECT_EQ(config.trackref_from_imu.q, (std::array<float, 4>{0, 0, 0, 1}));
  EXPECT_EQ(config.trackref_from_head.p, (Vec3f{0, 0, 0}));
  EXPECT_EQ(config.imu_calibration.gyro_scale, (Vec3f{1, 1, 1}));
  EXPECT_EQ(config.imu_calibration.acc_scale, (Vec3f{1, 1, 1}));
  EXPECT_FALSE(config.photonarch_config.valid);
  EXPECT_TRUE(config.firmware_config.isNull());
  EXPECT_TRUE(config.tracked_cameras.empty());
}

TEST(DeviceConfig, ClassNames) {
  struct Case {
    uint32_t value;
    const char* text;
  };
  // 0, and every value past the last class up to the largest uint32_t, name "unknown".
  const Case kCases[] = {{0, "unknown"},
                         {1, "hmd"},
                         {2, "controller"},
                         {3, "generic_tracker"},
                         {4, "tracking_reference"},
                         {5, "unknown"},
                         {0xFFFFFFFFu, "unknown"}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(DeviceClassToString(static_cast<DeviceClass>(c.value)), c.text);
  }
}

// The identity texts checked first survive Reset along with the right eye's EDID, while
// render_model, model_number, revision, the counts and the device section return to defaults;
// FromJson therefore clears the right EDID itself.
TEST(DeviceConfig, ResetKeepsTheIdentityTextsAndTheRightEyeEdid) {
  DeviceConfig config = ParseOrFail(Headset(R"(
      "device_serial_number": "S", "device_serial_number_quillon": "Q", "manufacturer": "M",
      "attached_device_id": "A", "required_peer_driver": "D", "input_profile": "I",
      "registered_device_type_prefix": "P", "render_model": "R", "model_number": "N",
      "display_edid": ["left", "right"], "revision": 9, "expected_bases": 5)"));
  config.Reset();
  EXPECT_EQ(config.device_serial_number, "S");
  EXPECT_EQ(config.device_serial_number_quillon, "Q");
  EXPECT_EQ(config.manufacturer, "M");
  EXPECT_EQ(config.attached_device_id, "A");
  EXPECT_EQ(config.required_peer_driver, "D");
  EXPECT_EQ(config.input_profile, "I");
  EXPECT_EQ(config.registered_device_type_prefix, "P");
  EXPECT_EQ(config.display_edid[eEYE_RIGHT], "right");
  EXPECT_EQ(config.display_edid[eEYE_LEFT], "");
  EXPECT_EQ(config.render_model, "");
  EXPECT_EQ(config.model_number, "");
  EXPECT_EQ(config.revision, 0u);
  EXPECT_EQ(config.expected_bases, 2u);
  EXPECT_FALSE(config.stereo_setup.IsValid());
}

// What is read from each key, by the typed read with default: a member of the wrong kind takes
// the default, and no such member is an error.
TEST(DeviceConfig, KeysReadWithTheirDefaults) {
  struct Case {
    const char* name;
    std::string text;
    std::function<void(const DeviceConfig&)> check;
  };
  // Each case parses its text and hands the record to its check. "class in capitals" swaps the
  // first "hmd" for "HMD" to reach the case-blind match, and a class given as a number names no
  // class, so it reads as unknown.
  const Case kCases[] = {
      {"empty object is class unknown", "{}",
       [](const DeviceConfig& c) {
         // An empty object still reads the count defaults, but the class and layout differ from a
         // fresh record's.
         EXPECT_EQ(c.device_class, kDeviceClassUnknown);
         EXPECT_EQ(c.json_layout, 0u);
         EXPECT_EQ(c.expected_controllers, 2u);
       }},
      {"class in capitals", Headset("").replace(Headset("").find("hmd"), 3, "HMD"),
       [](const DeviceConfig& c) { EXPECT_EQ(c.device_class, kDeviceClassHmd); }},
      {"class of another name", R"({"device_class": "beacon"})",
       [](const DeviceConfig& c) {
         EXPECT_EQ(c.device_class, kDeviceClassUnknown);
         EXPECT_EQ(Written(c)["device_class"].asString(), "unknown");
       }},
      {"class as a number", R"({"device_class": 2})",
       [](const DeviceConfig& c) { EXPECT_EQ(c.device_class, kDeviceClassUnknown); }},
      {"tracking reference", R"({"device_class": "Tracking_Reference"})",
       [](const DeviceConfig& c) { EXPECT_EQ(c.device_class, kDeviceClassTrackingReference); }},
      {"wrong kinds give defaults",
       R"({"device_vid": "12", "revision": -1, "device_pid": 1.9, "manufacturer": 7,
           "model_number": [1], "expected_bases": "3", "display_usb_vid": 70000,
           "tracking_camera_unique_id": true})",
       [](const DeviceConfig& c) {
         // Not every wrong kind gives the default: 1.9 is truncated to 1, the number 7 becomes the
         // text "7", 70000 keeps its low 16 bits (4464) and true reads as 1, while the text "12",
         // -1, an array and the text "3" give defaults.
         EXPECT_EQ(c.device_vid, 0u);
         EXPECT_EQ(c.revision, 0u);
         EXPECT_EQ(c.device_pid, 1u);
         EXPECT_EQ(c.manufacturer, "7");
         EXPECT_EQ(c.model_number, "");
         EXPECT_EQ(c.expected_bases, 2u);
         EXPECT_EQ(c.display_usb_vid, 70000 & 0xFFFF);
         EXPECT_EQ(c.tracking_camera_unique_id, 1u);
       }},
      {"expected counts: null is 0, absent is 2", R"({"expected_controllers": null})",
       [](const DeviceConfig& c) {
         // An explicit null reads as 0, unlike an absent key, which gives 2.
         EXPECT_EQ(c.expected_controllers, 0u);
         EXPECT_EQ(c.expected_bases, 2u);
       }},
      {"resource root in lower case", R"({"resource_root": "Corvan/PX-1"})",
       [](const DeviceConfig& c) { EXPECT_EQ(c.resource_root, "corvan/px-1"); }},
      {"display frequency absent", Headset(""),
       [](const DeviceConfig& c) {
         // An absent frequency reads as 90 but is not written back.
         EXPECT_EQ(c.display_frequency, 90.0f);
         EXPECT_FALSE(c.display_frequency_present);
         EXPECT_FALSE(Written(c).isMember("display_frequency"));
       }},
      {"display frequency present at 90", Headset(R"("display_frequency": 90)"),
       [](const DeviceConfig& c) {
         // A present 90 is written back as the integer text 90.
         EXPECT_TRUE(c.display_frequency_present);
         EXPECT_EQ(WriteJsonCompact(Written(c)["display_frequency"]), "90\n");
       }},
      {"EDID ids as text",
       Headset(R"("direct_mode_edid_vid": "cvn", "direct_mode_edid_pid": "1a2b", "imu": {})"),
       [](const DeviceConfig& c) {
         // The "imu" member puts the record in the object layout, where the ids are written back
         // as upper-case text; 6699 is 0x1A2B. The two cases that follow expect a five-digit
         // product text and a two-letter manufacturer text to read as 0.
         EXPECT_EQ(c.direct_mode_edid_vid, 52750u);
         EXPECT_EQ(c.direct_mode_edid_pid, 6699u);
         EXPECT_EQ(Written(c)["direct_mode_edid_vid"].asString(), "CVN");
         EXPECT_EQ(Written(c)["direct_mode_edid_pid"].asString(), "1A2B");
       }},
      {"EDID product text of five digits", Headset(R"("direct_mode_edid_pid": "1A2B3")"),
       [](const DeviceConfig& c) { EXPECT_EQ(c.direct_mode_edid_pid, 0u); }},
      {"EDID manufacturer text not of three letters", Headset(R"("direct_mode_edid_vid": "CV")"),
       [](const DeviceConfig& c) { EXPECT_EQ(c.direct_mode_edid_vid, 0u); }},
      {"EDID ids as numbers in layout 0",
       Headset(R"("direct_mode_edid_vid": "CVN", "direct_mode_edid_pid": "1A2B")"),
       [](const DeviceConfig& c) {
         // Without "imu" or "head" the layout stays 0, and ids read from text are written back as
         // numbers.
         ASSERT_EQ(c.json_layout, 0u);
         EXPECT_EQ(Written(c)["direct_mode_edid_vid"].asUInt(), 52750u);
         EXPECT_EQ(Written(c)["direct_mode_edid_pid"].asUInt(), 6699u);
       }},
      {"colour multipliers", Headset(R"("display_color_mult": [[0.5, 2], null])"),
       [](const DeviceConfig& c) {
         // The first triple lacks blue, which reads as 0 but keeps the triple; the null one reads
         // as all zeros and becomes {1,1,1}.
         EXPECT_TRUE(c.display_color_mult_present);
         EXPECT_EQ(c.display_color_mult[0], (std::array<float, 3>{0.5f, 2, 0}));
         EXPECT_EQ(c.display_color_mult[1], (std::array<float, 3>{1, 1, 1}));
       }},
      {"IPD in millimetres", Headset(R"("ipd": {"low_mm": 60, "high_mm": 70})"),
       [](const DeviceConfig& c) {
         // 60 and 70 mm are held as metres and written back as millimetres; the default step is
         // not written, and neither is a false enable's absence.
         EXPECT_EQ(c.ipd_low, 60.0f * 0.001f);
         EXPECT_EQ(c.ipd_high, 70.0f * 0.001f);
         EXPECT_EQ(c.ipd_minstep, -0.001f);  // "minstep_mm" defaults to -1 mm
         EXPECT_FALSE(c.ipd_enable);
         EXPECT_EQ(WriteJsonCompact(Written(c)["ipd"]),
                   "{\"enable\":false,\"high_mm\":70,\"low_mm\":60}\n");
       }},
      {"IPD step without the object", Headset(R"("minimum_ipd_step": 0.0005, "imu": {})"),
       [](const DeviceConfig& c) {
         // A top-level step is metres, so 0.0005 is written back as minstep_mm 0.5 inside an "ipd"
         // object.
         EXPECT_EQ(c.ipd_minstep, 0.0005f);
         EXPECT_EQ(WriteJsonCompact(Written(c)["ipd"]), "{\"minstep_mm\":0.5}\n");
       }},
      {"no IPD at all", Headset(R"("imu": {})"),
       [](const DeviceConfig& c) {
         // With neither key the step stays -1 and no IPD member of either form is written.
         EXPECT_EQ(c.ipd_minstep, -1.0f);
         EXPECT_FALSE(Written(c).isMember("ipd"));
         EXPECT_FALSE(Written(c).isMember("minimum_ipd_step"));
       }},
      {"proximity present but empty", Headset(R"("proximity": {})"),
       [](const DeviceConfig& c) {
         // An empty object still counts as present, so enable is written as false.
         EXPECT_TRUE(c.proximity_present);
         EXPECT_FALSE(c.proximity_enable);
         EXPECT_EQ(WriteJsonCompact(Written(c)["proximity"]), "{\"enable\":false}\n");
       }},
      {"display corrections", Headset(R"("display_mc": {"type": 1, "offset": 0.1, "left": "l"},
                  "display_gc": {"black_clamp": 0.5, "image": "unused without a type"},
                  "dsc_version": 0, "dsc_slices": 4)"),
       [](const DeviceConfig& c) {
         EXPECT_EQ(c.display_gc.prescale, 1.0f);
         const Json::Value json = Written(c);
         // 0.1 read as a float is written back widened to double as 0.10000000149011612;
         // display_gc without a type writes only black_clamp, and dsc_slices is not written while
         // dsc_version is 0.
         EXPECT_EQ(WriteJsonCompact(json["display_mc"]),
                   "{\"left\":\"l\",\"offset\":0.10000000149011612,\"right\":\"\",\"scale\":0,"
                   "\"type\":1}\n");
         EXPECT_EQ(WriteJsonCompact(json["display_gc"]), "{\"black_clamp\":0.5}\n");
         EXPECT_FALSE(json.isMember("dsc_slices"));
       }},
      {"display USB ids go with the protocol", R"({"display_usb_vid": 5, "display_usb_pid": 6})",
       [](const DeviceConfig& c) {
         // The ids are read but not written without a display_usb_protocol.
         EXPECT_EQ(c.display_usb_vid, 5);
         EXPECT_FALSE(Written(c).isMember("display_usb_vid"));
       }},
      {"audio ids only as a pair",
       R"({"audio_playback_device_vid": 5, "audio_recording_device_vid": 7,
           "audio_recording_device_pid": 8})",
       [](const DeviceConfig& c) {
         // A playback vid without its pid is not written, while the recording vid and pid are
         // written as a pair.
         EXPECT_FALSE(Written(c).isMember("audio_playback_device_vid"));
         EXPECT_EQ(Written(c)["audio_recording_device_pid"].asUInt(), 8u);
       }},
      {"raw members are kept as read",
       R"({"firmware_config": [1, {"a": null}], "mfg_build_info": 3.5, "extra": "x"})",
       [](const DeviceConfig& c) {
         // Values of any kind come back as read: an array holding an object, a fraction and a
         // text.
         const Json::Value json = Written(c);
         EXPECT_EQ(WriteJsonCompact(json["firmware_config"]), "[1,{\"a\":null}]\n");
         EXPECT_EQ(WriteJsonCompact(json["mfg_build_info"]), "3.5\n");
         EXPECT_EQ(json["extra"].asString(), "x");
       }},
      {"a controller keeps its display section but does not write it",
       std::string(R"({"device_class": "controller", "display_frequency": 60, )") + kDevice + "}",
       [](const DeviceConfig& c) {
         // A controller reads the display section and frequency but writes neither, nor any EDID
         // texts.
         EXPECT_EQ(c.stereo_setup.eye_target_width_in_pixels, 1080);
         EXPECT_EQ(c.display_frequency, 60.0f);
         const Json::Value json = Written(c);
         EXPECT_FALSE(json.isMember("device"));
         EXPECT_FALSE(json.isMember("display_frequency"));
         EXPECT_FALSE(json.isMember("display_edid"));
       }},
      {"an invalid sensor block is not written", R"({"photonarch_config": {"modelCad": "x"}})",
       [](const DeviceConfig& c) {
         // A sensor block that fails validation keeps its fields with valid false, and is left out
         // of the written record.
         EXPECT_FALSE(c.photonarch_config.valid);
         EXPECT_EQ(c.photonarch_config.modelCad, "x");
         EXPECT_FALSE(Written(c).isMember("photonarch_config"));
       }},
  };
  // SCOPED_TRACE names the case in any failure raised inside its check.
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    c.check(ParseOrFail(c.text));
  }
}

// Checks which pose form sets the layout, the positions and gyro bias that result, and that the
// written record uses top-level arrays and calibration keys in layout 0 and "imu" and "head"
// objects otherwise.
TEST(DeviceConfig, PoseLayouts) {
  struct Case {
    const char* name;
    const char* text;
    uint32_t layout;
    // Positions are the translation parts of the two poses; an empty brace means zero.
    Vec3f imu_position, head_position;
    Vec3f gyro_bias;
  };
  // The seven-number arrays are read with their last three numbers as the position. With
  // "acc_bias" alone the top-level keys are not read. The "head" object raises the layout, so
  // gyro_bias is ignored, yet the IMU array, read before "head" is looked at, still gives 1, 2, 3.
  // A head position without plus_x and plus_z leaves the identity pose but still raises the
  // layout.
  const Case kCases[] = {
      {"arrays and top-level IMU keys",
       R"({"trackref_from_imu": [0, 0, 0, 1, 1, 2, 3], "trackref_from_head": [0, 0, 0, 1, 4, 5, 6],
           "gyro_bias": [0.5, 0, 0]})",
       0,
       {1, 2, 3},
       {4, 5, 6},
       {0.5f, 0, 0}},
      {"top-level IMU keys need gyro_bias", R"({"acc_bias": [1, 1, 1]})", 0, {}, {}, {}},
      {"imu without axes keeps the identity and ignores the array",
       R"({"imu": {"gyro_bias": [0.25, 0, 0]}, "trackref_from_imu": [0, 0, 0, 1, 1, 2, 3]})",
       1,
       {},
       {},
       {0.25f, 0, 0}},
      {"imu axes",
       R"({"imu": {"position": [1, 2, 3], "plus_x": [1, 0, 0], "plus_z": [0, 0, 1]}})",
       1,
       {1, 2, 3},
       {},
       {}},
      {"a head object stops the top-level IMU keys",
       R"({"trackref_from_imu": [0, 0, 0, 1, 1, 2, 3], "gyro_bias": [0.5, 0, 0],
           "head": {"position": [4, 5, 6], "plus_x": [1, 0, 0], "plus_z": [0, 0, 1]}})",
       1,
       {1, 2, 3},
       {4, 5, 6},
       {}},
      {"head without axes fails to the identity",
       R"({"head": {"position": [4, 5, 6]}})",
       1,
       {},
       {},
       {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const DeviceConfig config = ParseOrFail(c.text);
    EXPECT_EQ(config.json_layout, c.layout);
    EXPECT_EQ(config.trackref_from_imu.p, c.imu_position);
    EXPECT_EQ(config.trackref_from_head.p, c.head_position);
    EXPECT_EQ(config.imu_calibration.gyro_bias, c.gyro_bias);

    // The written keys must follow the layout just read.
    const Json::Value json = config.ToJson();
    EXPECT_EQ(json.isMember("trackref_from_imu"), c.layout == 0);
    EXPECT_EQ(json.isMember("gyro_scale"), c.layout == 0);
    EXPECT_EQ(json.isMember("imu"), c.layout != 0);
    EXPECT_EQ(json.isMember("head"), c.layout != 0);
  }
}

// An IMU pose given in axis form at 45 degrees reads as floats a little off unit length. Once
// written, the file must load and save as the same text: axes made from those floats as they
// stand read back a float away in w, and every save flipped it back and forth.
TEST(DeviceConfig, AxisFormImuPoseSavesTheSameTextAfterTheFirstSave) {
  // The first save is the reference, and each of three reload-and-save rounds must give back the
  // first quaternion exactly and the same text.
  const DeviceConfig first =
      ParseOrFail(R"({"imu": {"plus_x": [1, 0, 0], "plus_z": [0, 0.70710678, 0.70710678]}})");
  const std::string saved = WriteJsonStyled(first.ToJson());
  std::string text = saved;
  for (int round = 1; round <= 3; ++round) {
    SCOPED_TRACE(round);
    const DeviceConfig again = ParseOrFail(text);
    EXPECT_EQ(again.trackref_from_imu.q, first.trackref_from_imu.q);
    text = WriteJsonStyled(again.ToJson());
    EXPECT_EQ(text, saved);
  }
}

TEST(DeviceConfig, ParseJsonReportsFailures) {
  struct Case {
    const char* name;
    std::string text;
    const char* error;
    bool reset;  // else unchanged
  };
  // Empty text and syntax errors leave the record untouched. The other failures leave it as Reset
  // leaves it: class hmd, revision 0 and an empty model number. The reader's own message, with
  // line and column, becomes the error text. Replacing the quoted "eEYE_LEFT" (11 characters with
  // its quotes) by 0 gives an eye name that is not a string.
  const Case kCases[] = {
      {"empty text", "", "configuration string is empty", false},
      {"syntax error", "{\"revision\": 3,}",
       "* Line 1, Column 16\n  Missing '}' or object member name\n", false},
      {"headset without a device section", R"({"device_class": "hmd"})",
       "missing values from \"device\" section", true},
      {"headset with a zero window count",
       R"({"device_class": "hmd", "device": {"eye_target_width_in_pixels": 1,
           "eye_target_height_in_pixels": 1, "num_windows": 0}})",
       "missing values from \"device\" section", true},
      {"object key given a number", R"({"device_class": "tracker", "imu": 5})",
       "exception thrown in JSON library", true},
      {"eye name not a string", Headset("").replace(Headset("").find("\"eEYE_LEFT\""), 11, "0"),
       "exception thrown in JSON library", true},
      {"EDID product not hexadecimal", R"({"direct_mode_edid_pid": "XYZ"})",
       "exception thrown in JSON library", true},
      {"camera list element not an object", R"({"tracked_cameras": [true]})",
       "exception thrown in JSON library", true},
      {"stream not a string", R"({"isps": [{"streams": [1]}]})", "exception thrown in JSON library",
       true},
      {"IPD not an object", R"({"ipd": [60]})", "exception thrown in JSON library", true},
      {"sensor point not an array",
       R"({"photonarch_config": {"channelMap": [0], "modelPoints": [1],
           "modelNormals": [[1, 0, 0]]}})",
       "exception thrown in JSON library", true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a parsed controller with revision 6 and a model number, so a reset is
    // visible in all three fields.
    DeviceConfig config = ParseOrFail(R"({"device_class": "controller", "revision": 6,
        "model_number": "before", "device_serial_number": "BEFORE"})");
    // The error must be replaced by the new text, not appended to.
    std::string error = "stale";
    EXPECT_FALSE(config.ParseJson(&error, c.text));
    EXPECT_EQ(error, c.error);
    if (c.reset) {
      EXPECT_EQ(config.device_class, kDeviceClassHmd);
      EXPECT_EQ(config.revision, 0u);
      EXPECT_EQ(config.model_number, "");
    } else {
      EXPECT_EQ(config.device_class, kDeviceClassController);
      EXPECT_EQ(config.revision, 6u);
      EXPECT_EQ(config.model_number, "before");
    }
  }
}

TEST(DeviceConfig, RefusedHeadsetLeavesItsSerial) {
  // A headset without a device section is refused, yet the serial read from it stays, as Reset
  // keeps the identity texts.
  DeviceConfig config = ParseOrFail(R"({"device_serial_number": "OLD"})");
  std::string error;
  EXPECT_FALSE(
      config.ParseJson(&error, R"({"device_class": "hmd", "device_serial_number": "NEW"})"));
  EXPECT_EQ(config.device_serial_number, "NEW");
}

TEST(DeviceConfig, SerializeRaisesOnlyTheWrittenRevision) {
  // SerializeWithNewRevision writes revision plus one, so 0 gives 1 and 41 gives 42, while the
  // record's own revision stays as it was.
  for (uint32_t revision : {0u, 1u, 41u}) {
    SCOPED_TRACE(revision);
    DeviceConfig config;
    config.device_class = kDeviceClassTrackingReference;
    config.revision = revision;
    const Json::Value written = [&] {
      Json::Value root;
      std::string errors;
      EXPECT_TRUE(ParseJsonText(config.SerializeWithNewRevision(), &root, &errors));
      return root;
    }();
    EXPECT_EQ(written["revision"].asUInt(), revision + 1);
    EXPECT_EQ(config.revision, revision);
  }
}

// The right eye's EDID text of one device must not carry over into the next one read into the
// same record, whatever the new device's eye range.
TEST(DeviceConfig, RightEyeEdidDoesNotSurviveAnotherDevice) {
  DeviceConfig config = ParseOrFail(Headset(R"("display_edid": ["first-left", "first-right"])"));
  ASSERT_EQ(config.display_edid[eEYE_RIGHT], "first-right");

  // Two windows, only the left eye described: the right eye takes the left eye's text.
  ASSERT_TRUE([&] {
    // The device section gives no eye range of its own here.
    std::string error;
    return config.ParseJson(&error, R"({"device_class": "hmd", "device": {
        "eye_target_width_in_pixels": 1, "eye_target_height_in_pixels": 1, "num_windows": 2},
        "display_edid": ["second-left"]})");
  }());
  EXPECT_EQ(config.display_edid[eEYE_LEFT], "second-left");
  EXPECT_EQ(config.display_edid[eEYE_RIGHT], "second-left");

  // Back to a two-eye record, then a device with no EDID array: the old right text is cleared and
  // the empty left one is copied over it.
  config = ParseOrFail(Headset(R"("display_edid": ["first-left", "first-right"])"));
  std::string error;
  ASSERT_TRUE(config.ParseJson(&error, R"({"device_class": "hmd", "device": {
      "eye_target_width_in_pixels": 1, "eye_target_height_in_pixels": 1, "num_windows": 2}})"));
  EXPECT_EQ(config.display_edid[eEYE_RIGHT], "");
}

TEST(DeviceConfig, EdidTextsFollowTheEyeRangeAndWindows) {
  struct Case {
    const char* name;
    const char* device;
    const char* edid;
    const char* left;
    const char* right;
    const char* written;
  };
  // Right-only puts element 0 on the right eye and writes a one-element array. With one window the
  // right text is cleared though the array gave it, and is written as an empty text. The reversed
  // range reads no eye and writes null. The range up to eNUM_EYES stops at the right eye, so
  // "beyond" is ignored.
  const Case kCases[] = {
      {"both eyes, two windows",
       R"("first_eye": "eEYE_LEFT", "last_eye": "eEYE_RIGHT", "num_windows": 2)", R"(["L", "R"])",
       "L", "R", "[\"L\",\"R\"]\n"},
      {"both eyes, one window",
       R"("first_eye": "eEYE_LEFT", "last_eye": "eEYE_RIGHT", "num_windows": 1)", R"(["L", "R"])",
       "L", "", "[\"L\",\"\"]\n"},
      {"right eye only", R"("first_eye": "eEYE_RIGHT", "last_eye": "eEYE_RIGHT", "num_windows": 2)",
       R"(["R"])", "", "R", "[\"R\"]\n"},
      {"reversed range", R"("first_eye": "eEYE_RIGHT", "last_eye": "eEYE_LEFT", "num_windows": 1)",
       R"(["X"])", "", "", "null\n"},
      {"range to the eye count",
       R"("first_eye": "eEYE_RIGHT", "last_eye": "eNUM_EYES", "num_windows": 2)",
       R"(["R", "beyond"])", "", "R", "[\"R\"]\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Builds a headset with the case's eye range and window count and a 1 by 1 target.
    const DeviceConfig config = ParseOrFail(
        std::string(R"({"device_class": "hmd", "device": {"eye_target_width_in_pixels": 1,
            "eye_target_height_in_pixels": 1, )") +
        c.device + "}, \"display_edid\": " + c.edid + "}");
    EXPECT_EQ(config.display_edid[eEYE_LEFT], c.left);
    EXPECT_EQ(config.display_edid[eEYE_RIGHT], c.right);
    EXPECT_EQ(WriteJsonCompact(config.ToJson()["display_edid"]), c.written);
  }
}

// A headset writes both counts whatever they hold: a 0 left out would read back as 2.
TEST(DeviceConfig, ExpectedCountsAreWrittenAndReadBack) {
  struct Case {
    const char* members;
    uint32_t controllers, bases;
  };
  const Case kCases[] = {
      {R"("expected_controllers": 0, "expected_bases": 0)", 0, 0},
      {"", 2, 2},
      {R"("expected_bases": 16)", 2, 16},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.members);
    const DeviceConfig first = ParseOrFail(Headset(c.members));
    const Json::Value written = first.ToJson();
    EXPECT_EQ(JsonMember(written, "expected_controllers"), Json::Value(c.controllers));
    EXPECT_EQ(JsonMember(written, "expected_bases"), Json::Value(c.bases));
    // The written counts must read back unchanged through a full serialize-and-parse round.
    const DeviceConfig second = ParseOrFail(first.SerializeWithNewRevision());
    EXPECT_EQ(second.expected_controllers, c.controllers);
    EXPECT_EQ(second.expected_bases, c.bases);
  }
}

// Every key of the format, given every kind of JSON value: ParseJson either accepts it or
// reports the shape error, and never lets an exception out.
TEST(DeviceConfig, NoValueOfAnyKindEscapesParseJson) {
  const char* const kKeys[] = {"revision",
                               "device_class",
                               "device_vid",
                               "device_serial_number",
                               "device",
                               "display_edid",
                               "direct_mode_edid_vid",
                               "direct_mode_edid_pid",
                               "seconds_from_vsync_to_photons",
                               "display_frequency",
                               "display_hdr10",
                               "display_color_mult",
                               "display_mc",
                               "display_gc",
                               "dsc_version",
                               "tracking_camera_intrinsics",
                               "tracking_camera_unique_id",
                               "tracking_to_eye_transform",
                               "parallel_render_cameras",
                               "imu",
                               "head",
                               "trackref_from_imu",
                               "trackref_from_head",
                               "gyro_bias",
                               "gyro_scale",
                               "acc_bias",
                               "acc_scale",
                               "photonarch_config",
                               "isps",
                               "tracked_camera1",
                               "tracked_camera",
                               "second_tracked_camera",
                               "dual_extrinsics",
                               "tracked_cameras",
                               "tracked_controller_role",
                               "resource_root",
                               "firmware_config",
                               "expected_controllers",
                               "expected_bases",
                               "input_profile",
                               "display_usb_protocol",
                               "display_usb_vid",
                               "ipd",
                               "minimum_ipd_step",
                               "proximity",
                               "mfg_build_info",
                               "audio_playback_device_vid",
                               "audio_recording_device_name",
                               "extra"};
  // The values cover null, a bool, a negative, 2^32 just past uint32_t, a number beyond double
  // range, texts, arrays and objects; the last object puts wrong kinds under keys that helpers
  // read inside objects, such as "type" and "enable".
  const char* const kValues[] = {
      "null",       "true",      "-7",   "4294967296",
      "1e+9999",    "\"AB\"",    "\"\"", "[]",
      "[1, \"x\"]", "[[1], {}]", "{}",   R"({"a": 1, "type": "x", "enable": [1]})"};
  for (const char* key : kKeys) {
    for (const char* value : kValues) {
      SCOPED_TRACE(std::string(key) + ": " + value);
      const std::string text = Headset(std::string("\"") + key + "\": " + value);
      DeviceConfig config;
      std::string error;
      bool accepted = false;
      // ASSERT stops at the first exception that escapes, and SCOPED_TRACE names the key and
      // value.
      ASSERT_NO_THROW(accepted = config.ParseJson(&error, text));
      if (!accepted) {
        // A refusal is allowed only with one of these two messages.
        EXPECT_TRUE(error == "exception thrown in JSON library" ||
                    error == "missing values from \"device\" section")
            << error;
      } else {
        // An accepted record must also serialize without throwing.
        ASSERT_NO_THROW(config.SerializeWithNewRevision());
      }
    }
  }
}

}  // namespace device_config_test
}  // namespace corvan
