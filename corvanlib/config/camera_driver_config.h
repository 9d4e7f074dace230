#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <json/json.h>

namespace corvan {

// One video stream an image processor offers.
struct CameraStream {
  uint16_t width = 0;
  uint16_t height = 0;
  uint32_t fourcc = 0;  // four characters, the first in the most significant byte
  uint16_t rate = 0;    // frames per second
};

// One image processor of a device's cameras: an element of "isps".
struct CameraDriverConfig {
  uint32_t usbVID = 0;
  uint32_t usbPID = 0;
  std::string driver;
  std::vector<CameraStream> streams;

  // Reads "driver", "usbVID", "usbPID" and appends one stream per element of "streams", each a
  // text such as "640,480,'YUYV',30"; a field that does not parse is 0. The list is not
  // emptied first. Always true. Raises JsonShapeError when the value is neither an object nor
  // null, a stream is not a string, or "streams" is an object with members (a scalar
  // "streams" gives no stream).
  bool FromJson(const Json::Value& object);
  // "driver" only: the ids and streams are not part of the written form.
  Json::Value ToJson() const;
};

}  // namespace corvan
