// The two wireless frame formats, fed the 29-byte slots a receiver hands over (MSB byte,
// payload length, payload), one slot after another so that the sectioned format's announced
// modes carry from frame to frame. Each slot sits in a buffer of exactly its size, so a
// decoder that trusts the length byte beyond the slot is caught.
#include <algorithm>
#include <memory>

#include "corvanlib/devices/vrc_decode_tagged.h"
#include "corvanlib/devices/wireless_decoder_wv2.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace corvan;
  CVrcDecodeTagged tagged;
  CWirelessDecoderWv2 sectioned;
  for (size_t at = 0; at < size; at += kWirelessFrameSize) {
    const size_t taken = std::min<size_t>(kWirelessFrameSize, size - at);
    auto slot = std::make_unique<uint8_t[]>(kWirelessFrameSize);
    std::fill(slot.get(), slot.get() + kWirelessFrameSize, 0);
    std::copy(data + at, data + at + taken, slot.get());
    tagged.Decode(slot[0], slot.get() + 2, slot[1]);
    if (sectioned.Decode(slot[0], slot.get() + 2, slot[1])) {
      FUZZ_CHECK(sectioned.rawInput.size() <= static_cast<size_t>(kMaxWirelessPayload));
    }
    // The hit section on its own, as long as the payload room allows.
    const int hit_bytes = std::min<int>(slot[1], kMaxWirelessPayload);
    auto section = std::make_unique<uint8_t[]>(static_cast<size_t>(hit_bytes));
    std::copy(slot.get() + 2, slot.get() + 2 + hit_bytes, section.get());
    tagged.DecodeHits(section.get(), hit_bytes);
  }
  return 0;
}
