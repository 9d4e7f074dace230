#pragma once

#include <array>
#include <cstddef>
#include <deque>
#include <vector>

#include "corvanlib/records/optical_frame.h"

namespace corvan {

// The recent frames of one base station, from which samples of both axes are synthesised for
// one instant: each sensor's angle is interpolated between its hits just before and just
// after the query time. Owns copies of the frames; no locking, the owner serialises use.
//
// Samples are expected to have id 0 to 31 and axis 0 or 1 (FilterSensorSamples sees to it);
// queries pass over any other sample.
class SyncHistory {
 public:
  static constexpr int kSensorCount = 32;

  // The state of one (axis, sensor) pair during one query. The hits point into the frames held
  // by the history and stay valid until the next AddFrame.
  struct HitCell {
    const OpticalSample* before = nullptr;  // the latest-starting hit ended by the query time
    const OpticalSample* after = nullptr;   // the earliest hit that ends after it
    bool invalid = false;                   // two hits fell inside one frame
    bool complete() const { return !invalid && before != nullptr && after != nullptr; }
  };
  // Indexed by axis, then sensor id.
  using HitTable = std::array<std::array<HitCell, kSensorCount>, 2>;

  // Drops the frames that ended more than 2.95 of the oldest frame's ideal periods before the
  // new frame's left sync, then appends a copy of `frame`.
  void AddFrame(const OpticalFrame& frame);

  // A time at which both axes can be interpolated: the newest left sync time while the two
  // axes' syncs are in phase within 1/8 of the average period, else half a period earlier.
  // The history must not be empty.
  double EstimateQueryTime() const;

  // Fills *table (normally fresh) with the hits that bound `time`.
  void SelectHits(double time, HitTable* table) const;

  // One sample centred on `time` per complete cell, by sensor id, axis 0 before axis 1. With
  // require-valid-cells set, a sensor whose two cells are not both complete yields nothing.
  // Two hits with one centre give the mean of their angles.
  std::vector<OpticalSample> InterpolateSamples(double time, const HitTable& table) const;

  // The device console's query. A negative (or not-a-number) time asks for
  // EstimateQueryTime(). Fills *early with samples at the latest before-hit time and *late at
  // the earliest after-hit time over the cells that count; true when both are non-empty. With
  // fewer than 4 frames returns false and leaves both untouched.
  bool GetSamples(double time, std::vector<OpticalSample>* early,
                  std::vector<OpticalSample>* late) const;

  // The calibration program's query: samples at `time`, or at EstimateQueryTime() for -1 (or
  // not-a-number). Empty with 3 frames or fewer.
  std::vector<OpticalSample> GetSamplesAt(double time) const;

  void SetRequireValidCells(bool require) { requireValidCells = require; }

  std::size_t size() const { return frames.size(); }

 private:
  std::deque<OpticalFrame> frames;  // oldest first
  bool requireValidCells = false;
};

}  // namespace corvan
