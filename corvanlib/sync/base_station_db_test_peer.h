#pragma once

// Test-only: fills the base-station registry, which the programs never do, and reads its
// private state. Used by tests of the registry and of the code that reads it.

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <set>
#include <string>
#include <utility>

#include "corvanlib/sync/base_station_db.h"

namespace corvan {

class BaseStationDbTestPeer {
 public:
  // A registry of the test's own, apart from the process-wide one.
  static std::unique_ptr<BaseStationDb> MakeRegistry() {
    return std::unique_ptr<BaseStationDb>(new BaseStationDb());
  }

  // The process-wide registry, emptied, in a test of the sync layer, which runs without the
  // device start-up that otherwise makes it. Like the start-up's, it is never destroyed.
  static BaseStationDb* MakeProcessRegistry() {
    BaseStationDb::CreateInstance();
    BaseStationDb::Get()->Clear();
    return BaseStationDb::Get();
  }

  // Adds (or replaces) a base with updates stamped at the given times.
  static BaseStationRecord* AddBase(BaseStationDb* db, const BaseStationInfo& info,
                                    std::initializer_list<uint64_t> update_times = {}) {
    CScopedLock lock(&db->lock_);
    auto record = std::make_unique<BaseStationRecord>();
    record->info = info;
    for (uint64_t time : update_times) record->updates.push_back({time});
    BaseStationRecord* raw = record.get();
    db->bases_[info.serialNumber] = std::move(record);
    return raw;
  }

  // A universe owned by the registry; optionally listening and tracked.
  static CPhotonarchDBUniverse* AddUniverse(BaseStationDb* db, uint64_t id, bool listening,
                                            bool current) {
    CScopedLock lock(&db->lock_);
    db->universes_.push_back(std::make_unique<CPhotonarchDBUniverse>(db, id));
    CPhotonarchDBUniverse* universe = db->universes_.back().get();
    if (listening) db->listeners_.push_back(universe);
    if (current) db->current_universe_ = universe;
    return universe;
  }

  static void AddListener(BaseStationDb* db, IPhotonarchDBListener* listener) {
    CScopedLock lock(&db->lock_);
    db->listeners_.push_back(listener);
  }

  static void AddUniverseRecord(BaseStationDb* db, const std::string& name, bool in_use,
                                uint32_t state_flags, int32_t id, int32_t kind,
                                std::set<uint32_t> serials) {
    CScopedLock lock(&db->lock_);
    auto record = std::make_unique<BaseStationDb::UniverseRecord>();
    record->name = name;
    record->in_use = in_use;
    record->state_flags = state_flags;
    record->id = id;
    record->kind = kind;
    record->serials = std::move(serials);
    db->universe_records_[name] = std::move(record);
  }

  static void SetCurrentUniverseId(BaseStationDb* db, int32_t id) {
    CScopedLock lock(&db->lock_);
    db->current_universe_id_ = id;
  }

  static int32_t CurrentUniverseId(BaseStationDb* db) {
    CScopedLock lock(&db->lock_);
    return db->current_universe_id_;
  }
  static CPhotonarchDBUniverse* CurrentUniverse(BaseStationDb* db) {
    CScopedLock lock(&db->lock_);
    return db->current_universe_;
  }
  static std::set<uint32_t> UniverseSerials(BaseStationDb* db) {
    CScopedLock lock(&db->lock_);
    return db->universe_serials_;
  }
  static size_t ListenerCount(BaseStationDb* db) {
    CScopedLock lock(&db->lock_);
    return db->listeners_.size();
  }
  static bool Changed(BaseStationDb* db) {
    CScopedLock lock(&db->lock_);
    return db->changed_;
  }
  static int64_t CreationTime(BaseStationDb* db) { return db->creation_time_; }
};

}  // namespace corvan
