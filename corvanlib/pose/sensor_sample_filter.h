#pragma once

#include <vector>

#include "corvanlib/config/sensor_model.h"
#include "corvanlib/records/optical_frame.h"

namespace corvan {

// Pulse widths a sensor hit may have to serve a pose, seconds: 1/(600 pi) times 0.002 (as one
// double product) up to 1/(2400 pi).
inline constexpr double kMinSampleWidth = 0.0020000000000000005 * 0.0005305164769729845;
inline constexpr double kMaxSampleWidth = 0.00013262911924324613;

// Appends to *out, in input order, the samples that can serve as pose observations: axis 0 or
// 1, id 0 to 31, the only sample of its (axis, id) in `samples`, and, with a model, an id the
// model knows and a width within [kMinSampleWidth, kMaxSampleWidth]. *out is not cleared.
void FilterSensorSamples(const CSensorModel* model, const std::vector<OpticalSample>& samples,
                         std::vector<OpticalSample>* out);

// True when `list` holds a sample equal to `sample` in all seven fields, bit for bit.
bool SampleListContains(const std::vector<OpticalSample>& list, const OpticalSample& sample);

}  // namespace corvan
