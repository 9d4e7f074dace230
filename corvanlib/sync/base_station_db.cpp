/*
 * Implements the process-wide base-station registry and how a universe takes in bases the registry
 * knows. Every registry method takes the registry's re-entrant lock, so methods such as Clear,
 * StopTracking and RecomputeUniverse call one another while already holding it. Clear runs
 * StopTracking first, so listeners hear that tracking ended before the universes and bases they
 * point into are destroyed. A universe reaches into the registry as a friend, under the same lock,
 * to look up records and to set the changed flag.
 */
#include "corvanlib/sync/base_station_db.h"

#include <algorithm>

#include "corvanlib/platform/message_sink.h"
#include "corvanlib/platform/time_utils.h"

namespace corvan {
namespace {

// Set once by CreateInstance and never deleted here; Get returns null until then.
BaseStationDb* instance = nullptr;

}  // namespace

void CPhotonarchDBUniverse::OnBaseAdded(uint32_t serial) {
  // Locked before the look-up, so that the record cannot go between the two.
  CScopedLock lock(&registry_->lock_);
  BaseStationRecord* base = registry_->FindBase(serial);
  // An unknown serial and one already held are both ignored, so repeated calls add nothing and
  // leave changed_ as it was.
  if (base == nullptr || bases_.count(serial) != 0) return;
  Entry entry;
  entry.base = base;
  entry.serial = serial;
  entry.second_serial = serial;
  bases_.emplace(serial, entry);
  registry_->changed_ = true;
}

void CPhotonarchDBUniverse::OnBaseChanged(uint32_t serial) {
  CScopedLock lock(&registry_->lock_);
  // OnBaseAdded locks again; the lock is re-entrant, so the nested call does not block.
  if (bases_.count(serial) == 0) OnBaseAdded(serial);
}

BaseStationDb* BaseStationDb::Get() { return instance; }

void BaseStationDb::CreateInstance() {
  if (instance == nullptr) instance = new BaseStationDb();
}

BaseStationDb::BaseStationDb() {
  Sync_InitCriticalSectionWithSpin(&lock_);
  creation_time_ = Time_GetUnixTime();
  Clear();
}

BaseStationDb::~BaseStationDb() {
  Clear();
  Sync_DeleteCriticalSection(&lock_);
}

void BaseStationDb::Clear() {
  CScopedLock lock(&lock_);
  StopTracking();
  bases_.clear();
  // A universe may still listen without being tracked; it must not outlive its slot.
  for (const std::unique_ptr<CPhotonarchDBUniverse>& universe : universes_) {
    IPhotonarchDBListener* listener = universe.get();
    // Every copy of each universe leaves the listeners before universes_.clear() destroys it, so
    // NotifyListeners never calls a freed object; outside listeners stay.
    listeners_.erase(std::remove(listeners_.begin(), listeners_.end(), listener), listeners_.end());
  }
  universes_.clear();
  universe_records_.clear();
  RecomputeUniverse();
}

BaseStationRecord* BaseStationDb::FindBase(uint32_t serial) {
  CScopedLock lock(&lock_);
  const auto it = bases_.find(serial);
  return it == bases_.end() ? nullptr : it->second.get();
}

bool BaseStationDb::ListBases(std::vector<uint32_t>* out) {
  CScopedLock lock(&lock_);
  out->clear();
  std::vector<std::pair<uint64_t, uint32_t>> by_time;
  by_time.reserve(bases_.size());
  for (const auto& [serial, base] : bases_) by_time.emplace_back(base->UpdateTime(), serial);
  // Compared as uint64_t stamps; stable_sort keeps map order, ascending serial, for ties, e.g. two
  // bases without updates both at 0 list lower serial first.
  std::stable_sort(by_time.begin(), by_time.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [time, serial] : by_time) out->push_back(serial);
  return !out->empty();
}

void BaseStationDb::StopTracking() {
  CScopedLock lock(&lock_);
  if (current_universe_ == nullptr) return;
  MessagePrintf("Stopped tracking with universe %llu\n",
                static_cast<unsigned long long>(current_universe_->id()));
  IPhotonarchDBListener* stopped = current_universe_;
  // Removed before notifying, so the stopped universe is not told of its own stop; erase-remove
  // drops every copy.
  listeners_.erase(std::remove(listeners_.begin(), listeners_.end(), stopped), listeners_.end());
  current_universe_ = nullptr;
  NotifyListeners(
      [](IPhotonarchDBListener* listener) { listener->OnTrackingUniverseChanged(nullptr); });
}

void BaseStationDb::NotifyListeners(const std::function<void(IPhotonarchDBListener*)>& notify) {
  CScopedLock lock(&lock_);
  // By index: a listener may add or remove listeners while it is being told.
  for (size_t i = 0; i < listeners_.size(); ++i) notify(listeners_[i]);
}

void BaseStationDb::RecomputeUniverse() {
  CScopedLock lock(&lock_);
  universe_serials_.clear();
  if (universe_records_.empty()) {
    current_universe_id_ = 0;
    return;
  }
  const UniverseRecord* first = nullptr;
  const UniverseRecord* first_kind1 = nullptr;
  bool current_takes_part = false;
  for (const auto& [name, record] : universe_records_) {
    if (!record->in_use) continue;
    universe_serials_.insert(record->serials.begin(), record->serials.end());
    // Mask 0x5 tests bits 0 and 2: flags 2 take part, flags 1, 4 or 5 do not, nor does id 0;
    // serials are collected regardless.
    const bool takes_part = (record->state_flags & 0x5u) == 0 && record->id != 0;
    if (!takes_part) continue;
    if (first == nullptr) first = record.get();
    if (first_kind1 == nullptr && record->kind == 1) first_kind1 = record.get();
    if (record->id == current_universe_id_) current_takes_part = true;
  }
  // A kind-1 record wins; otherwise a current id still taking part stays, else the first taking
  // part in name order, or 0.
  if (first_kind1 != nullptr) {
    current_universe_id_ = first_kind1->id;
  } else if (!current_takes_part) {
    current_universe_id_ = first != nullptr ? first->id : 0;
  }
}

}  // namespace corvan
