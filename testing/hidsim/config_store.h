#pragma once

// A tracked device's configuration store, behind feature reports 16 and 17. It keeps the
// configuration zlib-compressed, at most `capacity` bytes.
//
// Download: a get of report 16 gives the stored size, big-endian (0xFFFF: none), and starts
// the chunks over; each get of report 17 gives {c, c bytes, zeros to 63}, c at most
// `chunk_bytes`, then chunks of length 0. Upload: a set of report 16 announces a size
// (refused, by a stall, above the capacity); sets of report 17 {c <= 62, c bytes} append; once
// the announced size has come, the upload replaces the stored configuration. A chunk past the
// announced size, or claiming more than 62 bytes, is refused. Not locked: the owner guards it.

#include <cstdint>
#include <optional>
#include <string>

#include "testing/hidsim/sim_device.h"

namespace hidsim {

constexpr size_t kConfigCapacityBytes = 8192;
constexpr uint16_t kNoConfigStored = 0xFFFF;

// zlib's stream of `text` (default level); throws std::runtime_error if zlib fails.
Bytes CompressConfig(const std::string& text);
// The text of a zlib stream; nullopt when it does not inflate whole.
std::optional<std::string> InflateConfig(const Bytes& compressed);

class ConfigStore {
 public:
  explicit ConfigStore(size_t chunk_bytes = 62, size_t capacity = kConfigCapacityBytes);

  void SetText(const std::string& text);  // stores it compressed
  void SetCompressed(Bytes compressed);   // stores these bytes as they are
  void Clear();                           // nothing stored
  std::optional<Bytes> Compressed() const { return stored_; }
  std::optional<std::string> Text() const;
  int uploads() const { return uploads_; }

  Bytes GetSizeReport();                     // report 16, 63 data bytes
  Bytes GetChunkReport();                    // report 17, 63 data bytes
  bool SetSizeReport(const Bytes& report);   // id first
  bool SetChunkReport(const Bytes& report);  // id first

 private:
  size_t chunk_bytes_;
  size_t capacity_;
  std::optional<Bytes> stored_;
  size_t read_at_ = 0;
  std::optional<size_t> upload_size_;
  Bytes upload_;
  int uploads_ = 0;
};

}  // namespace hidsim
