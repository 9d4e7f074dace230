/*
 * Serializes a VersionBlock into a fixed 63-byte little-endian buffer at fixed offsets. Texts are
 * copied into zero-filled 16-byte fields, so shorter ones end NUL-padded; a longer one throws.
 */
#include "testing/hidsim/version_block.h"

#include <stdexcept>

#include "testing/hidsim/le_bytes.h"

namespace hidsim {
namespace {

void PutText(Bytes* bytes, size_t offset, const std::string& text) {
  if (text.size() > 16) throw std::invalid_argument("hidsim: version text over 16 bytes");
  for (size_t i = 0; i < text.size(); ++i) PutU8(bytes, offset + i, text[i]);
}

}  // namespace

Bytes EncodeVersionBlock(const VersionBlock& block) {
  Bytes bytes(kVersionBlockBytes, 0);
  PutLe32(&bytes, 0, block.firmware_version);
  PutLe32(&bytes, 4, block.board_model);
  PutText(&bytes, 8, block.text_a);
  PutText(&bytes, 24, block.text_b);
  PutLe32(&bytes, 40, block.hardware_id);
  PutLe32(&bytes, 44, block.lot);
  PutLe16(&bytes, 48, block.fpga_a);
  PutLe16(&bytes, 50, block.fpga_b);
  PutLe32(&bytes, 52, block.bootloader_version);
  return bytes;
}

}  // namespace hidsim
