/*
 * Each event's Save prints its fields as one text line with fprintf and returns fprintf's result,
 * so a negative count tells the buffer's save to stop. Doubles use %.17g, which reads back as the
 * same double; pose values use only %.8g.
 */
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

int CImuEvent::Save(FILE* file) const {
  return std::fprintf(file, "imu %.17g %.17g %.17g %.17g %.17g %.17g %.17g %u\n", time, gyro[0],
                      gyro[1], gyro[2], accel[0], accel[1], accel[2], flags);
}

int CPoseEvent::Save(FILE* file) const {
  // The quaternion's w is stored at q[3] but written first, after the position, followed by q[0]
  // to q[2].
  return std::fprintf(file, "pose %08X %.17g %.8g %.8g %.8g %.8g %.8g %.8g %.8g\n", serial, time,
                      pose.p[0], pose.p[1], pose.p[2], pose.q[3], pose.q[0], pose.q[1], pose.q[2]);
}

}  // namespace corvan
