#pragma once

// Little- and big-endian field writers for the device models' encoders. Every write lands at an
// offset the caller has sized the buffer for; a write past the end is a bug in the encoder.

#include <cstdint>
#include <stdexcept>

#include "testing/hidsim/sim_device.h"

namespace hidsim {

inline void PutU8(Bytes* bytes, size_t offset, uint32_t value) {
  if (offset >= bytes->size()) throw std::out_of_range("hidsim: encoder wrote past its report");
  (*bytes)[offset] = static_cast<uint8_t>(value);
}

inline void PutLe16(Bytes* bytes, size_t offset, uint32_t value) {
  PutU8(bytes, offset, value);
  PutU8(bytes, offset + 1, value >> 8);
}

inline void PutLe32(Bytes* bytes, size_t offset, uint32_t value) {
  PutLe16(bytes, offset, value);
  PutLe16(bytes, offset + 2, value >> 16);
}

inline void PutLe64(Bytes* bytes, size_t offset, uint64_t value) {
  PutLe32(bytes, offset, static_cast<uint32_t>(value));
  PutLe32(bytes, offset + 4, static_cast<uint32_t>(value >> 32));
}

inline void PutBe16(Bytes* bytes, size_t offset, uint32_t value) {
  PutU8(bytes, offset, value >> 8);
  PutU8(bytes, offset + 1, value);
}

inline void PutBe32(Bytes* bytes, size_t offset, uint32_t value) {
  PutBe16(bytes, offset, value >> 16);
  PutBe16(bytes, offset + 2, value);
}

inline void AppendLe16(Bytes* bytes, uint32_t value) {
  bytes->push_back(static_cast<uint8_t>(value));
  bytes->push_back(static_cast<uint8_t>(value >> 8));
}

inline void AppendLe32(Bytes* bytes, uint32_t value) {
  AppendLe16(bytes, value);
  AppendLe16(bytes, value >> 16);
}

inline uint32_t GetLe16(const Bytes& bytes, size_t offset) {
  return bytes.at(offset) | (bytes.at(offset + 1) << 8);
}

inline uint32_t GetLe32(const Bytes& bytes, size_t offset) {
  return GetLe16(bytes, offset) | (GetLe16(bytes, offset + 2) << 16);
}

// Pads (or keeps) a report to `length` bytes with zeros; 0 leaves it as it is.
inline Bytes PaddedTo(Bytes bytes, size_t length) {
  if (bytes.size() < length) bytes.resize(length, 0);
  return bytes;
}

}  // namespace hidsim
