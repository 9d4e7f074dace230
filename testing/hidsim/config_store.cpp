/*
 * Implements the configuration store's zlib helpers and its report handlers. Downloads walk
 * stored_ with read_at_, which every size get, every new store and every completed upload resets
 * to zero. Uploads collect chunks in upload_ up to upload_size_. stored_ changes only when an
 * upload completes, when a zero size is announced, or through SetCompressed or Clear.
 */
#include "testing/hidsim/config_store.h"

#include <zlib.h>

#include <algorithm>
#include <stdexcept>

namespace hidsim {
namespace {

// This counts data bytes only; the report id is not included.
constexpr size_t kReportBytes = 63;
// One count byte plus 62 data bytes fills a 63-byte report.
constexpr size_t kMaxChunkBytes = 62;

}  // namespace

Bytes CompressConfig(const std::string& text) {
  // compressBound gives the worst-case size; compress2 then writes the real length into size, and
  // the buffer is trimmed to it.
  uLongf size = compressBound(static_cast<uLong>(text.size()));
  Bytes out(size);
  if (compress2(out.data(), &size, reinterpret_cast<const Bytef*>(text.data()),
                static_cast<uLong>(text.size()), Z_DEFAULT_COMPRESSION) != Z_OK) {
    throw std::runtime_error("hidsim: zlib could not compress the configuration");
  }
  out.resize(size);
  return out;
}

std::optional<std::string> InflateConfig(const Bytes& compressed) {
  // A zeroed stream leaves the allocator fields null, so zlib uses its default allocators.
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK) return std::nullopt;
  stream.next_in = const_cast<Bytef*>(compressed.data());
  stream.avail_in = static_cast<uInt>(compressed.size());
  std::string text;
  int status = Z_OK;
  // Each pass inflates up to 1024 bytes and appends what was written. The loop ends on
  // Z_STREAM_END or on any error, including input that runs out before the stream ends.
  while (status == Z_OK) {
    char buffer[1024];
    stream.next_out = reinterpret_cast<Bytef*>(buffer);
    stream.avail_out = sizeof(buffer);
    status = inflate(&stream, Z_NO_FLUSH);
    text.append(buffer, sizeof(buffer) - stream.avail_out);
  }
  inflateEnd(&stream);
  // Without a complete stream, any partly inflated text is dropped.
  if (status != Z_STREAM_END) return std::nullopt;
  return text;
}

ConfigStore::ConfigStore(size_t chunk_bytes, size_t capacity)
    : chunk_bytes_(chunk_bytes), capacity_(capacity) {
  if (chunk_bytes < 1 || chunk_bytes > kMaxChunkBytes) {
    throw std::invalid_argument("hidsim: configuration chunks hold 1 to 62 bytes");
  }
  // Every announced or stored size must stay below 0xFFFF, or it could not be told apart from the
  // "none stored" value.
  if (capacity >= kNoConfigStored) {
    throw std::invalid_argument("hidsim: configuration capacity below 0xFFFF bytes");
  }
}

void ConfigStore::SetText(const std::string& text) { SetCompressed(CompressConfig(text)); }

void ConfigStore::SetCompressed(Bytes compressed) {
  if (compressed.size() >= kNoConfigStored) {
    throw std::invalid_argument("hidsim: a stored configuration is below 0xFFFF bytes");
  }
  stored_ = std::move(compressed);
  read_at_ = 0;
}

void ConfigStore::Clear() {
  stored_.reset();
  read_at_ = 0;
}

std::optional<std::string> ConfigStore::Text() const {
  if (!stored_) return std::nullopt;
  return InflateConfig(*stored_);
}

Bytes ConfigStore::GetSizeReport() {
  // For example, 125 stored bytes give {0x00, 0x7D}.
  const size_t size = stored_ ? stored_->size() : kNoConfigStored;
  Bytes report(kReportBytes, 0);
  report[0] = static_cast<uint8_t>(size >> 8);
  report[1] = static_cast<uint8_t>(size);
  read_at_ = 0;
  return report;
}

Bytes ConfigStore::GetChunkReport() {
  Bytes report(kReportBytes, 0);
  if (!stored_) return report;
  // With 125 bytes and 62-byte chunks the counts run 62, 62, 1, then 0 for every later chunk.
  const size_t count = std::min(chunk_bytes_, stored_->size() - read_at_);
  report[0] = static_cast<uint8_t>(count);
  std::copy(stored_->begin() + read_at_, stored_->begin() + read_at_ + count, report.begin() + 1);
  read_at_ += count;
  return report;
}

bool ConfigStore::SetSizeReport(const Bytes& report) {
  if (report.size() < 3) return false;
  // Byte 0 is the report id, and the size is big-endian in bytes 1 and 2.
  const size_t size = static_cast<size_t>(report[1]) << 8 | report[2];
  if (size > capacity_) return false;
  upload_size_ = size;
  // A new announcement drops any partial upload.
  upload_.clear();
  // No chunk will follow a zero size, so the empty configuration is stored at once. Its size
  // report then reads 0, not 0xFFFF.
  if (size == 0) {
    stored_ = Bytes();
    ++uploads_;
    upload_size_.reset();
  }
  return true;
}

bool ConfigStore::SetChunkReport(const Bytes& report) {
  if (report.size() < 2 || !upload_size_) return false;
  const size_t count = report[1];
  // A refused chunk leaves the partial upload as it was, so a correct chunk can still follow.
  if (count > kMaxChunkBytes || 2 + count > report.size() ||
      upload_.size() + count > *upload_size_) {
    return false;
  }
  upload_.insert(upload_.end(), report.begin() + 2, report.begin() + 2 + count);
  if (upload_.size() == *upload_size_) {
    // The clear leaves upload_ empty for certain once its contents have been moved out.
    stored_ = std::move(upload_);
    upload_.clear();
    upload_size_.reset();
    read_at_ = 0;
    ++uploads_;
  }
  return true;
}

}  // namespace hidsim
