#pragma once

#include <cstdint>
#include <string>

#include "corvanlib/records/optical_frame.h"
#include "corvanlib/records/source_event_record.h"
#include "corvanlib/sync/disambiguation_options.h"

namespace corvan {

struct BaseStationInfo;
struct BaseDynamicState;

// Hit counters of a disambiguator, in the order they are copied and printed.
struct DisambiguatorStats {
  int32_t invalid_long = 0;    // hits rejected as too wide
  int32_t invalid_sensor = 0;  // hits whose sensor number is above 31
  int32_t runt = 0;            // hits narrower than the runt limit
  int32_t total = 0;           // hits seen
  int32_t sync_miss = 0;       // expected syncs not found or not decoded
};

// Bits of the flag word that the input calls and Advance return.
constexpr uint32_t kDisambiguatorBaseConfigDecoded = 1u;  // consult GetBaseConfig now
constexpr uint32_t kDisambiguatorFrameBuilt = 2u;

// Turns a device's optical input into frames (one sweep of one base about one axis), decoded
// BDX records, text lines and status events. Objects lock nothing: the data source calls them
// under its own lock, inputs from the polling thread and pops from the program's threads.
// Inputs arrive in time order; Advance fills the gaps between them. Times are device seconds.
class IDisambiguator {
 public:
  virtual ~IDisambiguator() = default;

  virtual void SetSensorType(uint32_t sensorType) = 0;
  virtual uint32_t GetSensorType() = 0;
  virtual void SetOptions(const DisambiguationOptions& options) = 0;
  // Copies the counters to `stats` (may be null); with `reset`, zeroes them.
  virtual void GetStats(DisambiguatorStats* stats, bool reset) = 0;
  virtual std::string GetStatsString(bool reset) = 0;
  virtual int32_t GetMode() = 0;  // a DisambiguationMode

  // Input calls; each returns kDisambiguator... flag bits.
  virtual uint32_t ProcessSensorHit(uint32_t sensor, double time, double width) = 0;
  // A receiver-demodulated sync of a sync-on-beam channel: its BDX bit and channel tag.
  virtual uint32_t ProcessChannelSync(uint32_t channel, uint32_t bdxBit, uint32_t tag,
                                      double time) = 0;
  virtual uint32_t ProcessChannelHit(uint32_t channel, uint32_t sensor, double time) = 0;
  // Time has reached `time` with no further input: close what can be closed.
  virtual uint32_t Advance(double time) = 0;

  virtual bool HasOutput() = 0;
  virtual void Reset() = 0;
  // The newest decoded BDX record still queued, or null. Valid until the next call.
  virtual const BaseStationInfo* GetBaseConfig() = 0;

  // Each Pop takes the oldest entry of its queue; a null output discards it. False, with the
  // outputs untouched, when there is nothing to take.
  virtual bool PopMessage(std::string* message) = 0;
  virtual bool PopEvent(SourceEventRecord* event) = 0;
  virtual bool PopFrame(OpticalFrame* frame) = 0;
  virtual bool PopBdx(BaseStationInfo* info, BaseDynamicState* dynamic) = 0;

  // The time up to which the output is final; the largest double when nothing is tracked.
  virtual double GetTime() = 0;
};

// A new strategy for modes 0, 1 and 2, given the options (defaults when null) and the sensor
// type; null for any other mode and for strategies not built in. The caller owns the object
// and frees it with DestroyDisambiguator.
IDisambiguator* CreateDisambiguator(int32_t mode, const DisambiguationOptions* options,
                                    uint32_t sensorType);
void DestroyDisambiguator(IDisambiguator* disambiguator);  // null is ignored

}  // namespace corvan
