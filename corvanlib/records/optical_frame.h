#pragma once

#include <cstdint>
#include <vector>

namespace corvan {

// One sensor hit inside a frame. Times and widths are device seconds, angles radians.
struct OpticalSample {
  int32_t id = 0;      // sensor number, 0 to 31
  int32_t axis = 0;    // axis of the frame that holds the sample
  double time = 0.0;   // start of the pulse
  double angle = 0.0;  // from the frame's left sync; a whole frame spans 2 pi
  double width = 0.0;
  uint32_t flags = 0;
  uint32_t flags2 = 0;
};

// One sweep of one base station about one axis, with the sweep's hits. A value type: queues
// copy frames whole, samples included.
struct OpticalFrame {
  uint32_t serial_number = 0;  // 0 while the base is not identified by its BDX data
  int32_t axis = 0;
  double left_sync_time = 0.0;   // the sync that opens the sweep
  double right_sync_time = 0.0;  // the sync that closes it, observed or predicted
  double sync_width = 0.0;
  double expected_sync_width = 0.0;  // nominal width of the left sync's code, latency included
  double ideal_period = 0.0;
  double average_period = 0.0;
  double previous_period = 0.0;
  int32_t bdxBit = 0;
  int32_t bdxIndex = 0;  // position of bdxBit in the base's BDX bit sequence
  bool left_sync_is_real = false;
  bool right_sync_is_real_as_it_gets = false;
  bool high_frame_jitter = false;
  int32_t unique_base_id = 0;  // the channel or base record that produced the frame
  std::vector<OpticalSample> samples;
};

}  // namespace corvan
