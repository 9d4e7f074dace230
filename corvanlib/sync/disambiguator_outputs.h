#pragma once

#include <cstdint>
#include <string>

#include "corvanlib/config/base_dynamic_state.h"
#include "corvanlib/config/base_station_info.h"
#include "corvanlib/records/optical_frame.h"
#include "corvanlib/records/source_event_record.h"
#include "corvanlib/sync/bounded_queue.h"

namespace corvan {

// The output queues of a disambiguator: text lines, status events, frames and decoded BDX
// records. Each holds at most the capacity (taken as 1 when below 1) and drops its oldest
// entry for a new one. Each Pop takes the oldest entry of its queue, a null output discarding
// it; false, with the outputs untouched, when there is nothing to take. No lock: the data
// source serialises every call.
class DisambiguatorOutputs {
 public:
  explicit DisambiguatorOutputs(int32_t capacity);

  // The options' queue capacity; it takes effect at each queue's next push.
  void SetCapacity(int32_t capacity);

  void PushMessage(std::string message);
  void PushEvent(double time, int32_t code);  // data 0
  void PushFrame(OpticalFrame frame);
  void PushBdx(BaseStationInfo info, BaseDynamicState dynamic);

  bool PopMessage(std::string* message);
  bool PopEvent(SourceEventRecord* event);
  bool PopFrame(OpticalFrame* frame);
  bool PopBdx(BaseStationInfo* info, BaseDynamicState* dynamic);

  bool HasOutput() const;  // any queue holds an entry
  // The newest queued BDX record, or null. Valid until the next push or pop.
  const BaseStationInfo* NewestBaseConfig() const;
  // When the oldest queued frame's data begins: its earliest sample, or half its ideal period
  // after its left sync when it holds none. False, with *time untouched, when none is queued.
  bool OldestFrameTime(double* time) const;

 private:
  struct BdxRecord {
    BaseStationInfo info;
    BaseDynamicState dynamic;
  };

  BoundedQueue<std::string> messages_;
  BoundedQueue<SourceEventRecord> events_;
  BoundedQueue<OpticalFrame> frames_;
  BoundedQueue<BdxRecord> bdx_;
};

}  // namespace corvan
