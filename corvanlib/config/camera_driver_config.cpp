/*
 * Reads an image processor's entry from JSON, turning each stream text into numbers, and writes
 * back only its driver name.
 */
#include "corvanlib/config/camera_driver_config.h"

#include <cstdio>

#include "corvanlib/json/json_read.h"

namespace corvan {
namespace {

CameraStream ParseStream(const std::string& text) {
  CameraStream stream;
  unsigned short width = 0, height = 0, rate = 0;
  char fourcc[4] = {0, 0, 0, 0};
  // sscanf stops at the first mismatch and returns how many fields it filled, so "640,480,YUYV,30"
  // gives 2 because the quote is missing, and an empty text gives EOF, which sets nothing.
  const int fields = std::sscanf(text.c_str(), "%hu,%hu,'%4c',%hu", &width, &height, fourcc, &rate);
  if (fields >= 1) stream.width = width;
  if (fields >= 2) stream.height = height;
  if (fields >= 3) {
    // Each byte goes through unsigned char so that one above 0x7F does not sign-extend; "ABCD"
    // packs to 0x41424344.
    stream.fourcc = static_cast<uint32_t>(static_cast<unsigned char>(fourcc[0])) << 24 |
                    static_cast<uint32_t>(static_cast<unsigned char>(fourcc[1])) << 16 |
                    static_cast<uint32_t>(static_cast<unsigned char>(fourcc[2])) << 8 |
                    static_cast<uint32_t>(static_cast<unsigned char>(fourcc[3]));
  }
  if (fields >= 4) stream.rate = rate;
  return stream;
}

}  // namespace

bool CameraDriverConfig::FromJson(const Json::Value& object) {
  driver = ReadJsonString(object, "driver", "");
  usbVID = ReadJsonUInt(object, "usbVID", 0);
  usbPID = ReadJsonUInt(object, "usbPID", 0);
  ForEachJsonElement(
      JsonMember(object, "streams"), [&](const Json::Value& element, Json::ArrayIndex i) {
        if (!element.isString()) {
          throw JsonShapeError("stream " + std::to_string(i) + " of \"streams\" is not a string");
        }
        streams.push_back(ParseStream(JsonAsString(element, "")));
      });
  return true;
}

Json::Value CameraDriverConfig::ToJson() const {
  Json::Value json;
  json["driver"] = driver;
  return json;
}

}  // namespace corvan
