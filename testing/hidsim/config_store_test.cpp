/*
 * Drives ConfigStore through its report methods in the same way a host would. The tests cover
 * chunked download, upload, the refusal of oversized sizes and chunks, and the zlib round trip.
 */
#include "testing/hidsim/config_store.h"

#include <gtest/gtest.h>

namespace hidsim {
namespace config_store_test {

// Builds a set report for 17: the id, the count, count copies of fill, then zeros up to 64 bytes.
Bytes Chunk(size_t count, uint8_t fill) {
  Bytes report = {17, static_cast<uint8_t>(count)};
  report.resize(2 + count, fill);
  report.resize(64, 0);
  return report;
}

TEST(ConfigStore, ServesSizeBigEndianThenChunksThenEmptyChunks) {
  ConfigStore store;
  // Byte i holds i, so every chunk's contents can be checked by position.
  Bytes compressed(125);
  for (size_t i = 0; i < compressed.size(); ++i) compressed[i] = static_cast<uint8_t>(i);
  store.SetCompressed(compressed);
  const Bytes size = store.GetSizeReport();
  ASSERT_EQ(size.size(), 63u);
  EXPECT_EQ(size[0], 0x00);
  EXPECT_EQ(size[1], 125);
  const size_t kCounts[] = {62, 62, 1, 0, 0};
  size_t at = 0;
  for (size_t count : kCounts) {
    const Bytes chunk = store.GetChunkReport();
    ASSERT_EQ(chunk.size(), 63u);
    EXPECT_EQ(chunk[0], count);
    for (size_t i = 0; i < count; ++i) EXPECT_EQ(chunk[1 + i], compressed[at + i]);
    at += count;
  }
  store.GetSizeReport();  // a new download starts over
  EXPECT_EQ(store.GetChunkReport()[1], 0);

  store.Clear();
  const Bytes none = store.GetSizeReport();
  // 0xFFFF in the first two bytes means that nothing is stored.
  EXPECT_EQ(Bytes(none.begin(), none.begin() + 2), (Bytes{0xFF, 0xFF}));
}

TEST(ConfigStore, UploadReplacesTheStoredConfigurationOnceComplete) {
  ConfigStore store;
  store.SetText("{\"old\":1}");
  // 100 bytes are announced; 62 plus 38 complete the upload exactly.
  ASSERT_TRUE(store.SetSizeReport({16, 0x00, 100}));
  ASSERT_TRUE(store.SetChunkReport(Chunk(62, 0xAA)));
  EXPECT_EQ(store.Text(), "{\"old\":1}");               // not yet complete
  // 62 plus 39 makes 101, one byte too many. The refusal keeps the first 62 bytes.
  EXPECT_FALSE(store.SetChunkReport(Chunk(39, 0xBB)));  // one more than announced
  ASSERT_TRUE(store.SetChunkReport(Chunk(38, 0xBB)));
  ASSERT_TRUE(store.Compressed());
  EXPECT_EQ(store.Compressed()->size(), 100u);
  // Byte 61 is the last byte of the first chunk and byte 62 the first byte of the second.
  EXPECT_EQ((*store.Compressed())[61], 0xAA);
  EXPECT_EQ((*store.Compressed())[62], 0xBB);
  EXPECT_EQ(store.uploads(), 1);
  // Completing the upload cleared the announced size, so chunks are refused until a new size is
  // set.
  EXPECT_FALSE(store.SetChunkReport(Chunk(1, 0)));  // no upload announced
}

TEST(ConfigStore, RefusesOversizeUploadsAndChunks) {
  ConfigStore store;
  // 0x2000 is 8192, exactly the default capacity; the limit is inclusive.
  EXPECT_TRUE(store.SetSizeReport({16, 0x20, 0x00}));   // 8192 fits
  EXPECT_FALSE(store.SetSizeReport({16, 0x20, 0x01}));  // 8193 does not
  EXPECT_FALSE(store.SetSizeReport({16, 0xFF, 0xFF}));
  ASSERT_TRUE(store.SetSizeReport({16, 0x01, 0x00}));
  Bytes claims_63 = Chunk(62, 1);
  claims_63[1] = 63;
  // The count claims 63 bytes, which the 256-byte announcement could hold but the 62-byte limit
  // refuses.
  EXPECT_FALSE(store.SetChunkReport(claims_63));
}

TEST(ConfigStore, TextSurvivesCompression) {
  const std::string json = "{\"device_class\":\"generic_tracker\",\"values\":[1,2,3,4,5,6,7,8]}";
  const Bytes compressed = CompressConfig(json);
  // 0x78 is the usual first byte of a zlib header.
  EXPECT_EQ(compressed[0], 0x78);  // a zlib stream
  EXPECT_EQ(InflateConfig(compressed), json);
  // Cutting off two bytes of the trailing checksum stops the stream short of its end, so nothing
  // is returned.
  EXPECT_FALSE(InflateConfig(Bytes(compressed.begin(), compressed.end() - 2)));
}

}  // namespace config_store_test
}  // namespace hidsim
