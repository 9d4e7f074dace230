// The stored configuration of a tracked device: zlib-compressed JSON behind feature reports 16
// (size) and 17 (chunks).
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#include "corvanlib/devices/hid_device.h"
#include "corvanlib/devices/hid_transfer_codes.h"
#include "corvanlib/platform/message_sink.h"
#include "corvanlib/platform/thread_utils.h"

namespace corvan {
namespace {

constexpr uint8_t kConfigSizeReport = 16;
constexpr uint8_t kConfigChunkReport = 17;
// A size report of 0xFFFF means the device holds no configuration.
constexpr uint16_t kNothingStored = 0xFFFF;
// A chunk is the length byte and up to 62 data bytes; read whole it counts 64 with the id.
constexpr size_t kConfigPacketBytes = 64;
// A full chunk read returns 64 bytes, which is the report id plus 63. Any other count, including
// an error, ends the download.
constexpr int32_t kFullChunkCount = 64;
constexpr int kMaxChunkData = 62;
constexpr size_t kChunkReportBytes = 63;
constexpr size_t kInflateStep = 1024;
constexpr uint32_t kSizeToChunksSleepMs = 100;
// Every chunk of a stored configuration carries at least one byte, so this many reads reach
// the end marker of the largest one; a device that never sends it stops here.
constexpr int kMaxChunkReads = kMaxStoredConfigBytes + 1;

}  // namespace

// Reads the size from report 16 and then pulls report 17 chunks, inflating each chunk's bytes and
// appending them to `*text`; existing contents of `*text` are kept. The loop stops at a
// zero-length chunk, a read that is not full, a chunk that claims too much, an inflate error or
// the read cap. Only exactly `size` fed bytes with a nonzero size count as success.
int CHidDevice::ReadConfig(std::string* text, bool quiet) {
  const char* name = serial.c_str();
  uint8_t packet[kConfigPacketBytes] = {};
  // The size needs both of its bytes.
  if (GetFeatureReport(kConfigSizeReport, packet, sizeof(packet), kFeatureTries) < 3) {
    if (!quiet) MessagePrintf("%s: Unable to request config start from device\n", name);
    return kConfigSizeRequestFailed;
  }
  // The size is big-endian. For example, the bytes 0x01 0x37 give 311.
  const uint32_t size = packet[0] * 256u + packet[1];
  if (size == kNothingStored) {
    if (!quiet) MessagePrintf("%s: Device does not have a stored config\n", name);
    return kConfigNotStored;
  }
  if (size > static_cast<uint32_t>(kMaxStoredConfigBytes)) {
    if (!quiet) {
      MessagePrintf("%s: Not loading device config because its size is too large: 0x%X bytes\n",
                    name, size);
    }
    return kConfigTooLarge;
  }

  std::memset(packet, 0, sizeof(packet));
  // This first chunk read comes before zlib is set up and is counted by `reads` starting at 1.
  int32_t count = GetFeatureReport(kConfigChunkReport, packet, sizeof(packet), kFeatureTries);

  z_stream stream;
  std::memset(&stream, 0, sizeof(stream));
  if (inflateInit(&stream) != Z_OK) {
    if (!quiet) MessagePrintf("Unable to init zlib\n");
    return kConfigZlibInitFailed;
  }

  uint32_t received = 0;
  bool rejected = false;
  int reads = 1;
  while (count != 0) {
    if (count != kFullChunkCount) {
      if (!quiet) {
        MessagePrintf("%s: Received short %d byte packet when expecting config\n", name, count);
      }
      break;
    }
    const int claimed = packet[0];
    // A length byte of 0 is the device's end marker.
    if (claimed == 0) break;
    if (claimed > kMaxChunkData) {
      if (!quiet) {
        MessagePrintf(
            "%s: Config chunk claims %d bytes, more than the %d a chunk holds. "
            "Rejecting config\n",
            name, claimed, kMaxChunkData);
      }
      rejected = true;
      break;
    }
    // Bytes past the stored size are read but not used.
    const uint32_t used = std::min<uint32_t>(static_cast<uint32_t>(claimed), size - received);
    if (used > 0) {
      stream.next_in = packet + 1;
      stream.avail_in = used;
      bool failed = false;
      // inflate is called again as long as it fills the whole 1024-byte buffer, since more output
      // may still be pending for the same input.
      do {
        Bytef out[kInflateStep];
        stream.next_out = out;
        stream.avail_out = kInflateStep;
        const int result = inflate(&stream, Z_NO_FLUSH);
        // This message ignores `quiet`, so a quiet download still reports zlib errors.
        if (result == Z_DATA_ERROR || result == Z_MEM_ERROR || result == Z_NEED_DICT) {
          MessagePrintf("Error unzipping config data: %s\n",
                        stream.msg != nullptr ? stream.msg : zError(result));
          failed = true;
          break;
        }
        text->append(reinterpret_cast<const char*>(out), kInflateStep - stream.avail_out);
      } while (stream.avail_out == 0);
      if (failed) break;
      // A chunk that fails to inflate is not added, so `received` falls short and the result is
      // kConfigIncomplete.
      received += used;
    }
    if (reads == kMaxChunkReads) {
      if (!quiet) MessagePrintf("%s: Config did not end after %d chunks\n", name, reads);
      break;
    }
    std::memset(packet, 0, sizeof(packet));
    count = GetFeatureReport(kConfigChunkReport, packet, sizeof(packet), kFeatureTries);
    ++reads;
  }
  // Every path that passes inflateInit reaches this line, so the stream is always released.
  inflateEnd(&stream);

  // Success depends on the byte count alone. Size 0 never succeeds, because `used` is then always
  // 0.
  if (!rejected && received == size && size != 0) {
    if (!quiet) {
      MessagePrintf(
          "%s: Read config of %u bytes from [vid:%hx, pid:%hx] (%s) and inflated to %u bytes\n",
          name, size, static_cast<unsigned short>(vendorId), static_cast<unsigned short>(productId),
          name, static_cast<unsigned>(text->size()));
    }
    return kTransferOk;
  }
  if (!quiet && (received != size || size == 0)) {
    MessagePrintf("%s: Expected %u bytes of config but only found %d. Rejecting config\n", name,
                  size, static_cast<int>(received));
  }
  return kConfigIncomplete;
}

// Compresses the text in one deflate call and sends the size on report 16. After a 100 ms pause it
// sends the data in chunks of up to 62 bytes on report 17. Nothing reaches the device if
// compression fails or the result exceeds kMaxStoredConfigBytes.
bool CHidDevice::WriteConfig(const std::string& text) {
  if (!IsOpen()) return false;
  // zlib's avail_in is a uInt, so larger input could not be passed in one call.
  if (text.size() > std::numeric_limits<uInt>::max()) {
    MessagePrintf("Compressed size too large\n");
    return false;
  }

  z_stream stream;
  std::memset(&stream, 0, sizeof(stream));
  if (deflateInit(&stream, Z_DEFAULT_COMPRESSION) != Z_OK) {
    MessagePrintf("Unable to init zlib\n");
    return false;
  }
  // Large enough for any input, so the one call always finishes the stream.
  std::vector<Bytef> compressed(deflateBound(&stream, text.size()));
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  stream.avail_in = static_cast<uInt>(text.size());
  stream.next_out = compressed.data();
  stream.avail_out = static_cast<uInt>(compressed.size());
  const int result = deflate(&stream, Z_FINISH);
  // The size is taken before deflateEnd releases the stream.
  const size_t size = compressed.size() - stream.avail_out;
  deflateEnd(&stream);
  if (result != Z_STREAM_END) {
    MessagePrintf("Unable to compress config\n");
    return false;
  }
  // The device could not give a larger one back: its size report has room for 8192.
  if (size > static_cast<size_t>(kMaxStoredConfigBytes)) {
    MessagePrintf("Compressed size too large\n");
    return false;
  }
  MessagePrintf("Compressed config size is %d\n", static_cast<int>(size));

  // High byte first, matching ReadConfig's decode. For example, 125 is sent as 0, 125.
  const uint8_t size_bytes[2] = {static_cast<uint8_t>(size >> 8), static_cast<uint8_t>(size)};
  // The size report is tried once. If it fails, no chunk is sent.
  if (SendFeatureReport(kConfigSizeReport, size_bytes, sizeof(size_bytes), 1) != 0) {
    MessagePrintf("Unable to write size of config\n");
    return false;
  }
  Thread_Sleep(kSizeToChunksSleepMs);

  size_t sent = 0;
  while (sent < size) {
    const size_t length = std::min<size_t>(kMaxChunkData, size - sent);
    // Every chunk report is 63 bytes, with the unused tail zeroed. For example, 125 bytes go out
    // as 62, 62 and 1.
    uint8_t chunk[kChunkReportBytes] = {static_cast<uint8_t>(length)};
    std::memcpy(chunk + 1, compressed.data() + sent, length);
    if (SendFeatureReport(kConfigChunkReport, chunk, sizeof(chunk), kFeatureTries) != 0) {
      MessagePrintf("Failed to send config chunk after %d bytes\n", static_cast<int>(sent));
      // The chunks sent before the failure are not retracted.
      return false;
    }
    sent += length;
  }
  return true;
}

}  // namespace corvan
