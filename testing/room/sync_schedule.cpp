/*
 * Lays out a base's syncs on the tick clock and fills in what each one carries. Sync n starts at
 * first_sync_ticks plus n periods divided by the syncs per period. FirstSyncAtOrAfter inverts that
 * by an estimate and a correction, and ScheduleSyncs walks n from there until a start reaches the
 * window's end. The BDX bits come from BdxBitOfBase, which reads the stored bit sequence
 * cyclically from bdx_first_position.
 */
#include "testing/room/sync_schedule.h"

#include "testing/room/sync_code.h"

namespace corvan {
namespace room {
namespace {

int64_t SyncsPerPeriod(const RoomBaseStation& base) {
  // A two-rotor base flashes twice per rotor period, once per axis.
  return base.kind == BaseKind::kTwoRotor ? 2 : 1;
}

// The first sync number whose start is not before `ticks`.
int64_t FirstSyncAtOrAfter(const RoomBaseStation& base, int64_t ticks) {
  // At or before the first sync the answer is sync 0, so a negative sync number is never
  // scheduled.
  if (ticks <= base.first_sync_ticks) return 0;
  // Estimate from the inverted start formula; integer division in both directions can leave it off
  // by one, which the two loops correct.
  int64_t n = (ticks - base.first_sync_ticks) * SyncsPerPeriod(base) / base.period_ticks;
  while (SyncStartTicks(base, n) < ticks) ++n;
  while (n > 0 && SyncStartTicks(base, n - 1) >= ticks) --n;
  return n;
}

}  // namespace

int64_t SyncStartTicks(const RoomBaseStation& base, int64_t sync_number) {
  // Integer steps: an odd two-rotor period puts the odd syncs half a tick early, rounded down.
  return base.first_sync_ticks + sync_number * base.period_ticks / SyncsPerPeriod(base);
}

int BdxBitOfBase(const RoomBaseStation& base, int64_t k) {
  if (base.bdx_bits.empty()) return 0;
  const int64_t size = static_cast<int64_t>(base.bdx_bits.size());
  // The C++ remainder keeps the sign of a negative sum, which the next line folds back: with size
  // 5, position -2 becomes 3.
  int64_t position = (base.bdx_first_position + k) % size;
  if (position < 0) position += size;
  return base.bdx_bits[position] & 1;
}

std::vector<SyncTruth> ScheduleSyncs(const RoomScene& scene, int base_index, int64_t from_ticks,
                                     int64_t to_ticks) {
  const RoomBaseStation& base = scene.bases[base_index];
  std::vector<SyncTruth> syncs;
  for (int64_t n = FirstSyncAtOrAfter(base, from_ticks); SyncStartTicks(base, n) < to_ticks; ++n) {
    SyncTruth sync;
    sync.base = base_index;
    sync.sync_number = n;
    sync.start_ticks = SyncStartTicks(base, n);
    // sweeps is a repeating pattern indexed by sync number.
    sync.sweeps = base.sweeps[n % base.sweeps.size()];
    switch (base.kind) {
      case BaseKind::kTwoRotor:
        sync.axis = static_cast<int>(n % 2);
        sync.axis_bit = sync.axis;
        sync.data_bit = BdxBitOfBase(base, n);
        sync.bdx_index = n;
        break;
      case BaseKind::kSingleRotor:
        // A single rotor sends two BDX bits per sync, the data bit then the axis bit, so sync n
        // uses bits 2n and 2n+1 and bdx_index marks the first.
        sync.data_bit = BdxBitOfBase(base, 2 * n);
        sync.axis_bit = BdxBitOfBase(base, 2 * n + 1);
        sync.bdx_index = 2 * n;
        break;
      case BaseKind::kSyncOnBeam:
        sync.data_bit = BdxBitOfBase(base, n);
        sync.bdx_index = n;
        break;
    }
    // Sync-on-beam syncs keep code and widths as SyncTruth initializes them.
    if (base.kind != BaseKind::kSyncOnBeam) {
      sync.code = SyncCode(sync.sweeps, sync.data_bit, sync.axis_bit);
      sync.code_width_ticks = SyncCodeWidthTicks(sync.code);
      sync.flash_width_ticks = sync.code_width_ticks;
    }
    syncs.push_back(sync);
  }
  return syncs;
}

}  // namespace room
}  // namespace corvan
