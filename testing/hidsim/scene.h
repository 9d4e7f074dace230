#pragma once

// Scene files: the devices a whole-program test runs against, read by the preloaded simulator.
//
//   HIDSIM_SCENE=/path/scene.json ./program          (with LD_PRELOAD=.../libhidsim.so)
//
//   {
//     "strict": true,                        // optional: strict mode (hidsim.h)
//     "journal_file": "/tmp/run/journal.txt", // optional: every call and violation, one a line
//     "devices": [
//       {"model": "plain", "vendor_id": "0xC0DE", "product_id": "0x2000",
//        "serial": "PX-0001", "product": "Tracker", "interfaces": [0, 1],
//        "features": {"5": "01 02 03"}}
//     ]
//   }
//
// Each device object names its model; the model's factory reads the rest of the object. The
// scene is loaded once, on the first hidapi call of the process. A scene that cannot be read
// ends the process with a message, so a broken test set-up cannot pass unnoticed. In strict
// mode the handles left open at exit are reported too.

#include <json/json.h>

#include <functional>
#include <memory>
#include <string>

#include "testing/hidsim/sim_device.h"

namespace hidsim {

// The environment variable that names the scene file. Only the simulator reads it.
constexpr const char* kSceneEnvVar = "HIDSIM_SCENE";

// Builds one device from its scene object; on failure returns null and sets *error.
using ModelFactory =
    std::function<std::shared_ptr<SimDevice>(const Json::Value& device, std::string* error)>;

// Adds or replaces a model name. The built-in models are registered in models.cpp.
void RegisterModel(const std::string& name, ModelFactory factory);

// A top-level member of the scene besides "strict", "journal_file" and "devices", handled by
// code outside the simulator (the optical scene of testing/scene/ registers "room"). Called
// after the devices were added, without the simulator's lock; false, with *error set, fails
// the load.
using SceneSection = std::function<bool(const Json::Value& member, std::string* error)>;
void RegisterSceneSection(const std::string& key, SceneSection section);

// Adds the scene's devices and settings to the simulator. On failure *error names the problem
// and devices before the faulty one stay added.
bool LoadSceneText(const std::string& json, std::string* error);
bool LoadScene(const std::string& file, std::string* error);

// Loads the scene named by HIDSIM_SCENE, once per process; does nothing when it is unset.
void LoadSceneFromEnvironmentOnce();

// Helpers for model factories. Each returns false, with *error set, when the member is present
// but malformed; a missing member leaves the output as it was and returns true.
bool SceneUInt16(const Json::Value& object, const char* key, uint16_t* value, std::string* error);
bool SceneText(const Json::Value& object, const char* key, std::optional<std::wstring>* text,
               std::string* error);  // JSON null: no text (a NULL string in hidapi)
bool SceneHexBytes(const Json::Value& value, Bytes* bytes, std::string* error);  // "01 a2 ff"
std::wstring WideFromUtf8(const std::string& utf8);

}  // namespace hidsim
