#pragma once

#include <cstdint>
#include <cstdio>

#include "corvanlib/config/pose.h"

namespace corvan {

// One entry of the console's record buffer. Times are seconds relative to the console's time
// origin, taken when the event was made. Save writes the event's one line of the save file.
class CPhotonarchEvent {
 public:
  virtual ~CPhotonarchEvent() = default;
  // Writes the line with fprintf; returns its result (negative on error).
  virtual int Save(FILE* file) const = 0;
};

// A sync of an optical frame: "sync %08x %d %.17g\n".
class CSyncEvent : public CPhotonarchEvent {
 public:
  CSyncEvent(uint32_t serial, int32_t axis, double time) : serial(serial), axis(axis), time(time) {}
  int Save(FILE* file) const override;

  uint32_t serial;  // base station
  int32_t axis;
  double time;
};

// A sensor hit: "sample %d %.17g %.17g\n".
class CSampleEvent : public CPhotonarchEvent {
 public:
  CSampleEvent(int32_t id, double time, double width) : id(id), time(time), width(width) {}
  int Save(FILE* file) const override;

  int32_t id;  // sensor
  double time;
  double width;  // seconds
};

// A raw sample-data record: "data %d %d %.17g %08x %08x\n".
class CDataEvent : public CPhotonarchEvent {
 public:
  CDataEvent(int32_t id, int32_t channel, double time, uint32_t bits, uint32_t mask)
      : id(id), channel(channel), time(time), bits(bits), mask(mask) {}
  int Save(FILE* file) const override;

  int32_t id;  // sensor
  int32_t channel;
  double time;
  uint32_t bits;
  uint32_t mask;  // which of `bits` are valid
};

// An IMU sample. Its line gives the angular rate before the acceleration:
// "imu <time> <gyro x y z> <accel x y z> <flags>".
class CImuEvent : public CPhotonarchEvent {
 public:
  CImuEvent(double time, const Vec3d& accel, const Vec3d& gyro, uint32_t flags)
      : time(time), accel(accel), gyro(gyro), flags(flags) {}
  int Save(FILE* file) const override;

  double time;
  Vec3d accel;     // m/s²
  Vec3d gyro;      // rad/s
  uint32_t flags;  // saturation: bits 0 to 2 accel x to z, bits 3 to 5 gyro x to z
};

// A solved static pose. Its line gives the position first, then the quaternion with w first:
// "pose <serial> <time> <px py pz> <qw qx qy qz>", pose values to 8 digits.
class CPoseEvent : public CPhotonarchEvent {
 public:
  CPoseEvent(uint32_t serial, double time, const DoublePose& pose)
      : serial(serial), time(time), pose(pose) {}
  int Save(FILE* file) const override;

  uint32_t serial;  // base station
  double time;
  DoublePose pose;
};

}  // namespace corvan
