#pragma once

#include <cstdint>
#include <vector>

#include "corvanlib/config/base_dynamic_state.h"
#include "corvanlib/config/base_station_info.h"
#include "corvanlib/sync/bdx_bit_ring.h"

namespace corvan {

// The longest BDX payload (version 8); shorter versions read their missing fields as 0.
constexpr int kBdxMaxPayloadBytes = 43;

// Finds the first complete BDX frame in bits, walked twice round so that a frame rotated in a
// ring is found whole; every byte other than zero_value is a 1. The frame must pass its CRC and
// carry the payload version that its length requires. Then fills info and, when not null,
// dynamic, and returns true. On false both records are left untouched.
bool DecodeBdxFromBits(BaseStationInfo* info, BaseDynamicState* dynamic,
                       const std::vector<uint8_t>& bits, uint8_t zero_value);

// DecodeBdxFromBits over the ring's positions with zero value 0; positions that hold no bit
// read as 1.
bool DecodeBdxFromBitRing(const BdxBitRing& ring, BaseStationInfo* info, BaseDynamicState* dynamic);

// Fill the records from a checked payload of kBdxMaxPayloadBytes bytes, zero past its length.
// The calibration gets all 14 values. Nothing happens for a null record.
void ParseBdxCalibration(BaseStationInfo* info, const uint8_t (&payload)[kBdxMaxPayloadBytes]);
void ParseBdxDynamicState(BaseDynamicState* dynamic, const uint8_t (&payload)[kBdxMaxPayloadBytes]);

}  // namespace corvan
