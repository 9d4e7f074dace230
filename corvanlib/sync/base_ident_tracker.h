#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "corvanlib/sync/bdx_bit_ring.h"
#include "corvanlib/sync/bounded_queue.h"
#include "corvanlib/sync/shared_pulse_history.h"

namespace corvan {

// Puts a serial on the frames of a channel whose base has not yet been identified by its own
// BDX data, sooner than that data allows: by borrowing the serial from another device that
// sees the same syncs (the shared pulse history), or by finding, in the BDX bits received so
// far, a stretch that a base known to the base-station registry sends. Remembers each
// channel's serial for 20 s and reports a channel whose serial changed.
//
// Not thread-safe: its data source calls it under the source's lock, and it takes the shared
// history's and the registry's locks inside that one.
class BaseIdentTracker {
 public:
  static constexpr double kSerialCacheSeconds = 20.0;  // host seconds
  static constexpr int kChannelRingSize = 500;
  static constexpr int kRegistryBasesUsed = 17;
  static constexpr int32_t kNoBdxBit = 255;
  static constexpr size_t kChangeQueueCapacity = 10;

  // `history` is not owned. `host_seconds` reads the host clock (tests pass their own).
  explicit BaseIdentTracker(SharedPulseHistory* history,
                            std::function<double()> host_seconds = nullptr);
  BaseIdentTracker(const BaseIdentTracker&) = delete;
  BaseIdentTracker& operator=(const BaseIdentTracker&) = delete;

  // Records a frame's left sync (device and host seconds, width in seconds) and its BDX bit
  // (kNoBdxBit: none) at its BDX index. A serial that differs from the channel's cached one
  // drops the cache entry and queues the old serial as a change.
  void OnFrame(int32_t channel, uint32_t serial, double sync_time, double host_time, double width,
               int32_t bdx_index, int32_t bdx_bit);
  // The channel's serial, searched for in the shared history when not cached; 0 when not
  // found (the channel then starts collecting its BDX bits).
  uint32_t ResolveSerial(int32_t channel);
  // The oldest serial that a channel had before it changed; `serial` may be null.
  bool PopEvent(uint32_t* serial);
  // The cached serial; 0 when none or expired (an expired entry is dropped).
  uint32_t LookupSerial(int32_t channel);
  // Rebuilds the start patterns from the first 17 bases of the registry, leaving out every
  // base whose patterns collide with another pattern (with a warning per pattern).
  void BuildStartPatterns();
  // For a new disambiguator, whose channel ids start over: forgets every channel's serial and
  // BDX bits, and takes a new id, so that this tracker's earlier syncs in the shared history
  // count as another tracker's. Queued changes stay.
  void Restart();

  int32_t id() const { return id_; }

 private:
  struct CachedSerial {
    uint32_t serial = 0;
    double expiry = 0.0;  // host seconds
  };
  struct StartPattern {
    uint32_t serial = 0;
    std::vector<uint8_t> bits;
  };
  struct ChannelRing {
    int64_t firstIndex = -1;  // the BDX index of ring position 0; -1 until the first frame
    BdxBitRing ring{kChannelRingSize};
  };

  double HostSeconds() const;
  void Cache(int32_t channel, uint32_t serial);

  SharedPulseHistory* history;
  int32_t id_;
  std::map<int32_t, CachedSerial> serialCache;
  std::vector<StartPattern> startPatterns;
  std::map<int32_t, ChannelRing> channelRings;
  BoundedQueue<uint32_t> changes{kChangeQueueCapacity};
  std::function<double()> hostSeconds_;
};

}  // namespace corvan
