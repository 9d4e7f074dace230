/*
 * Loads a JSON scene into the simulator. LoadSceneText parses the text and applies "strict" and
 * "journal_file". It then builds each entry of "devices" with the factory registered under its
 * "model" and adds it, and finally runs the registered section handlers for the top-level keys the
 * scene contains. Models and sections live in process-wide maps that RegisterModel and
 * RegisterSceneSection fill under the simulator's lock. LoadScene and LoadSceneFromEnvironmentOnce
 * only supply the text, and the remaining functions convert member values for model factories.
 */
#include "testing/hidsim/scene.h"

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <utility>
#include <vector>

#include "testing/hidsim/hidsim.h"
#include "testing/hidsim/models.h"
#include "testing/hidsim/simulator.h"

namespace hidsim {
namespace {

// Built on the first call and never destroyed, so the map stays usable whatever order other
// statics are constructed or destroyed in.
std::map<std::string, ModelFactory>& Models() {
  static auto* models = new std::map<std::string, ModelFactory>;
  return *models;
}

std::map<std::string, SceneSection>& Sections() {
  static auto* sections = new std::map<std::string, SceneSection>;
  return *sections;
}

// Makes the built-in models register once per process, before the first scene is read.
std::once_flag builtin_models_once;

// Each line of the leak report is recorded as a violation, under the simulator's lock.
void ReportLeaksAtExit() {
  auto& sim = detail::Simulator::Get();
  auto lock = sim.Acquire();
  for (const std::string& line : sim.LeakReport()) sim.Violation(line);
}

}  // namespace

void RegisterModel(const std::string& name, ModelFactory factory) {
  auto lock = detail::Simulator::Get().Acquire();
  // Registering a name twice keeps only the later factory.
  Models()[name] = std::move(factory);
}

void RegisterSceneSection(const std::string& key, SceneSection section) {
  auto lock = detail::Simulator::Get().Acquire();
  Sections()[key] = std::move(section);
}

bool LoadSceneText(const std::string& json, std::string* error) {
  std::call_once(builtin_models_once, RegisterBuiltinModels);
  Json::Value scene;
  Json::CharReaderBuilder builder;
  std::string parse_error;
  std::istringstream stream(json);
  // A parse failure returns before the simulator is touched.
  if (!Json::parseFromStream(builder, stream, &scene, &parse_error)) {
    *error = "scene is not valid JSON: " + parse_error;
    return false;
  }
  if (!scene.isObject()) {
    *error = "scene must be a JSON object";
    return false;
  }
  auto& sim = detail::Simulator::Get();
  auto lock = sim.Acquire();
  std::vector<std::pair<SceneSection, const Json::Value*>> sections;
  // Handlers are copied out while the lock is held and run only after devices are added. They run
  // in the map's sorted key order, not in the scene's order.
  for (const auto& [key, section] : Sections()) {
    if (scene.isMember(key)) sections.emplace_back(section, &scene[key]);
  }
  // Settings take effect before any device, so a later device error leaves them applied.
  if (scene.isMember("strict")) sim.SetStrict(scene["strict"].asBool());
  if (scene.isMember("journal_file")) sim.SetJournalFile(scene["journal_file"].asString());
  // `scene` is not const, so a missing "devices" reads as a null member whose size is 0, and the
  // loop adds nothing.
  const Json::Value& devices = scene["devices"];
  if (!devices.isNull() && !devices.isArray()) {
    *error = "scene member \"devices\" must be an array";
    return false;
  }
  for (Json::ArrayIndex i = 0; i < devices.size(); ++i) {
    const Json::Value& device = devices[i];
    const std::string where = "device " + std::to_string(i) + ": ";
    // A non-object entry gives an empty model name, which fails as an unknown model unless one is
    // registered under that name.
    const std::string model = device.isObject() ? device["model"].asString() : "";
    auto factory = Models().find(model);
    if (factory == Models().end()) {
      *error = where + "unknown model \"" + model + "\"";
      return false;
    }
    std::string model_error;
    std::shared_ptr<SimDevice> made = factory->second(device, &model_error);
    // Devices added in earlier iterations stay in the simulator after this failure.
    if (!made) {
      *error = where + model_error;
      return false;
    }
    sim.AddDevice(made, made->Interfaces());
  }
  if (sim.strict()) {
    static std::once_flag at_exit_once;
    // At most one atexit registration per process, however many strict scenes are loaded.
    std::call_once(at_exit_once, [] { std::atexit(ReportLeaksAtExit); });
  }
  // Sections run without the lock, after every device is in place.
  lock.unlock();
  for (const auto& [section, member] : sections) {
    // The first failing section stops the rest; the effects of earlier sections and devices
    // remain.
    if (!section(*member, error)) return false;
  }
  return true;
}

bool LoadScene(const std::string& file, std::string* error) {
  std::ifstream in(file);
  if (!in) {
    *error = "cannot read the scene file " + file;
    return false;
  }
  std::ostringstream text;
  text << in.rdbuf();
  return LoadSceneText(text.str(), error);
}

void LoadSceneFromEnvironmentOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    const char* file = std::getenv(kSceneEnvVar);
    // An unset or empty variable loads nothing, and because of call_once, setting it afterwards
    // has no effect.
    if (file == nullptr || *file == '\0') return;
    std::string error;
    if (!LoadScene(file, &error)) {
      std::fprintf(stderr, "hidsim: %s: %s\n", file, error.c_str());
      // Aborting keeps a broken scene from letting a test pass unnoticed.
      std::abort();
    }
  });
}

// Accepts a JSON unsigned number or a string read with base 0: "0xC0DE" gives 49374, "010" gives 8
// and "70000" fails the range check.
bool SceneUInt16(const Json::Value& object, const char* key, uint16_t* value, std::string* error) {
  if (!object.isMember(key)) return true;
  const Json::Value& member = object[key];
  unsigned long number = 0;
  bool ok = false;
  if (member.isUInt()) {
    number = member.asUInt();
    ok = true;
  } else if (member.isString()) {
    const std::string text = member.asString();
    char* end = nullptr;
    number = std::strtoul(text.c_str(), &end, 0);
    // Rejects an empty string and trailing text such as "12ab", because strtoul stops before the
    // end.
    ok = !text.empty() && end != nullptr && *end == '\0';
  }
  if (!ok || number > 0xFFFF) {
    *error = std::string("\"") + key + "\" must be a number from 0 to 0xFFFF";
    return false;
  }
  *value = static_cast<uint16_t>(number);
  return true;
}

bool SceneText(const Json::Value& object, const char* key, std::optional<std::wstring>* text,
               std::string* error) {
  if (!object.isMember(key)) return true;
  const Json::Value& member = object[key];
  // Null clears the text (a NULL string in hidapi), unlike a missing key, which keeps the old
  // value.
  if (member.isNull()) {
    text->reset();
  } else if (member.isString()) {
    *text = WideFromUtf8(member.asString());
  } else {
    *error = std::string("\"") + key + "\" must be a string or null";
    return false;
  }
  return true;
}

// Spaces may appear anywhere: "01 a2 ff" and "01a2ff" both give {0x01, 0xA2, 0xFF}, while "1 23"
// leaves the odd count "123" and fails.
bool SceneHexBytes(const Json::Value& value, Bytes* bytes, std::string* error) {
  if (!value.isString()) {
    *error = "report bytes must be a string of hex pairs";
    return false;
  }
  // Cleared before validation, so a later failure leaves *bytes empty, not as it was.
  bytes->clear();
  std::string digits;
  for (char c : value.asString()) {
    if (c == ' ') continue;
    if (!std::isxdigit(static_cast<unsigned char>(c))) {
      *error = "report bytes must be a string of hex pairs";
      return false;
    }
    digits += c;
  }
  if (digits.size() % 2 != 0) {
    *error = "report bytes must be a string of hex pairs";
    return false;
  }
  for (size_t i = 0; i < digits.size(); i += 2) {
    // stoul cannot throw here, since every pair holds two hex digits.
    bytes->push_back(static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
  }
  return true;
}

// Each lead byte or broken sequence becomes U+FFFD and decoding resumes at the next byte, so one
// bad byte costs one replacement character.
std::wstring WideFromUtf8(const std::string& utf8) {
  std::wstring wide;
  for (size_t i = 0; i < utf8.size();) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    int extra = -1;
    // Lead bytes 0xxxxxxx, 110xxxxx, 1110xxxx and 11110xxx take 0 to 3 continuation bytes; stray
    // continuation bytes and 0xF8 to 0xFF stay at -1.
    if (lead < 0x80) {
      extra = 0;
    } else if ((lead >> 5) == 0x6) {
      extra = 1;
    } else if ((lead >> 4) == 0xE) {
      extra = 2;
    } else if ((lead >> 3) == 0x1E) {
      extra = 3;
    }
    // The sequence would run past the end of the input; size() is at least 1 inside the loop, so
    // size() - 1 cannot wrap.
    if (extra < 0 || i + extra > utf8.size() - 1) {
      wide += L'\xFFFD';
      ++i;
      continue;
    }
    // The mask keeps the payload bits of the lead byte. For "é" (C3 A9): 0xC3 & 0x1F = 0x03, then
    // (0x03 << 6) | 0x29 = 0xE9.
    uint32_t code = extra == 0 ? lead : lead & (0x3F >> extra);
    bool valid = true;
    for (int k = 1; k <= extra; ++k) {
      const auto next = static_cast<unsigned char>(utf8[i + k]);
      if ((next & 0xC0) != 0x80) valid = false;
      code = (code << 6) | (next & 0x3F);
    }
    if (!valid) {
      wide += L'\xFFFD';
      // Only the lead byte is skipped, so the byte that broke the sequence is examined again as a
      // possible lead.
      ++i;
      continue;
    }
    wide += static_cast<wchar_t>(code);
    i += extra + 1;
  }
  return wide;
}

}  // namespace hidsim
