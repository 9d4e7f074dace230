#include "photonarch_console/photonarch_event.h"

namespace corvan {

int CSyncEvent::Save(FILE* file) const {
  return std::fprintf(file, "sync %08x %d %.17g\n", serial, axis, time);
}

int CSampleEvent::Save(FILE* file) const {
  return std::fprintf(file, "sample %d %.17g %.17g\n", id, time, width);
}

int CDataEvent::Save(FILE* file) const {
  return std::fprintf(file, "data %d %d %.17g %08x %08x\n", id, channel, time, bits, mask);
}

CImuEvent::CImuEvent(double time, const double accel[3], const double gyro[3], uint32_t flags)
    : time(time),
      accel{accel[0], accel[1], accel[2]},
      gyro{gyro[0], gyro[1], gyro[2]},
      flags(flags) {}

int CImuEvent::Save(FILE* file) const {
  return std::fprintf(file, "imu %.17g %.17g %.17g %.17g %.17g %.17g %.17g %u\n", time, gyro[0],
                      gyro[1], gyro[2], accel[0], accel[1], accel[2], flags);
}

CPoseEvent::CPoseEvent(uint32_t serial, double time, const double pose[7])
    : serial(serial), time(time), pose{pose[0], pose[1], pose[2], pose[3],
                                       pose[4], pose[5], pose[6]} {}

int CPoseEvent::Save(FILE* file) const {
  return std::fprintf(file, "pose %08X %.17g %.8g %.8g %.8g %.8g %.8g %.8g %.8g\n", serial, time,
                      pose[4], pose[5], pose[6], pose[3], pose[0], pose[1], pose[2]);
}

}  // namespace corvan
