#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "corvanlib/config/base_station_info.h"
#include "corvanlib/platform/sync.h"

namespace corvan {

class BaseStationDb;
class CPhotonarchDBUniverse;

// One change of a base station, stamped with the time it arrived.
struct BaseStationUpdate {
  uint64_t time = 0;
};

// A known base station: its record and its updates in time order.
struct BaseStationRecord {
  BaseStationInfo info;
  std::vector<BaseStationUpdate> updates;

  // The last update's stamp; 0 without an update.
  uint64_t UpdateTime() const { return updates.empty() ? 0 : updates.back().time; }
};

// Hears about changes of the registry. Called under the registry's lock. The registry does not
// own its listeners and never deletes through this interface.
class IPhotonarchDBListener {
 public:
  virtual void OnBaseAdded(uint32_t serial) = 0;
  virtual void OnBaseChanged(uint32_t serial) = 0;
  virtual void OnBaseRemoved(uint32_t serial) = 0;  // never called
  // The universe being tracked; null when tracking stopped.
  virtual void OnTrackingUniverseChanged(CPhotonarchDBUniverse* universe) = 0;
  virtual void OnUniverseListChanged() = 0;  // never called

 protected:
  ~IPhotonarchDBListener() = default;
};

// A group of base stations tracked together, each placed by a pose (identity until solved).
class CPhotonarchDBUniverse : public IPhotonarchDBListener {
 public:
  struct Pose {
    float rotation[4] = {0.0f, 0.0f, 0.0f, 1.0f};  // quaternion x, y, z, w
    float position[3] = {0.0f, 0.0f, 0.0f};
  };
  struct Entry {
    BaseStationRecord* base = nullptr;  // owned by the registry
    uint32_t serial = 0;
    Pose pose;
    uint32_t second_serial = 0;
    Pose second_pose;
    uint32_t reserved = 0;
  };

  CPhotonarchDBUniverse(BaseStationDb* registry, uint64_t id) : registry_(registry), id_(id) {}
  virtual ~CPhotonarchDBUniverse() = default;

  // Takes in a base the registry knows and this universe does not yet hold, and marks the
  // registry changed.
  void OnBaseAdded(uint32_t serial) override;
  void OnBaseChanged(uint32_t serial) override;
  void OnBaseRemoved(uint32_t) override {}
  void OnTrackingUniverseChanged(CPhotonarchDBUniverse*) override {}
  void OnUniverseListChanged() override {}

  uint64_t id() const { return id_; }
  // Read under the registry's lock.
  const std::map<uint32_t, Entry>& bases() const { return bases_; }

 private:
  BaseStationDb* registry_;
  uint64_t id_;
  std::map<uint32_t, Entry> bases_;
};

// The process-wide registry of base stations by serial, grouped into universes. The programs
// never add a base, universe or listener, so it stays empty; the operations still work on
// whatever it holds. Every operation takes the registry's re-entrant lock, which comes after a
// data source's lock in the lock order. Records returned by FindBase stay valid until Clear.
class BaseStationDb {
 public:
  // The process-wide registry, made by the start-up unit before main and never destroyed:
  // threads may read it until the process has ended. Null before start-up.
  static BaseStationDb* Get();
  static void CreateInstance();  // start-up unit only

  ~BaseStationDb();
  BaseStationDb(const BaseStationDb&) = delete;
  BaseStationDb& operator=(const BaseStationDb&) = delete;

  // Stops tracking and forgets every base, universe and universe record.
  void Clear();
  // The record of serial, or null.
  BaseStationRecord* FindBase(uint32_t serial);
  // Empties out, then lists every base's serial by update time, oldest first. True when any.
  bool ListBases(std::vector<uint32_t>* out);
  // With a current universe: prints "Stopped tracking with universe %llu\n", drops it from the
  // listeners, leaves no current universe and tells every listener. Otherwise nothing.
  void StopTracking();
  // Applies notify to each listener in list order.
  void NotifyListeners(const std::function<void(IPhotonarchDBListener*)>& notify);
  // Collects the serials of the universe records in use and chooses the current universe id.
  void RecomputeUniverse();

 private:
  friend class CPhotonarchDBUniverse;
  friend class BaseStationDbTestPeer;

  struct UniverseRecord {
    std::string name;
    bool in_use = false;
    uint32_t state_flags = 0;  // bits 0 and 2 keep a record out of the choice
    int32_t id = 0;
    int32_t kind = 0;  // kind 1 is preferred
    std::set<uint32_t> serials;
  };

  BaseStationDb();

  std::map<uint32_t, std::unique_ptr<BaseStationRecord>> bases_;
  std::vector<std::unique_ptr<CPhotonarchDBUniverse>> universes_;
  CPhotonarchDBUniverse* current_universe_ = nullptr;
  int32_t current_universe_id_ = 0;
  std::set<uint32_t> universe_serials_;
  int64_t creation_time_ = 0;  // Unix seconds
  CCriticalSection lock_;
  bool changed_ = false;  // a universe took in a new base
  std::vector<IPhotonarchDBListener*> listeners_;
  std::map<std::string, std::unique_ptr<UniverseRecord>> universe_records_;  // by name
};

}  // namespace corvan
