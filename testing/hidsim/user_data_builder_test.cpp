/*
 * Checks one file's image byte for byte, the CRC against the standard check value, the offsets for
 * two files, and the empty and NUL-name cases.
 */
#include "testing/hidsim/user_data_builder.h"

#include <gtest/gtest.h>

namespace hidsim {
namespace user_data_builder_test {

TEST(UserDataBuilder, OneFileImageMatchesTheLayout) {
  // Header length 24 + 16 + 2; CRC-32("xyz") = 0xEB8EBA67; the header CRC covers bytes 12..41.
  const Bytes expected = {
      0x72, 0x65, 0x73, 0x85, 0x2A, 0x00, 0x00, 0x00, 0x44, 0x52, 0xD5, 0x40,  // magic, len, CRC
      0x07, 0x00, 0x00, 0x00, 0x01, 0x00, 0x18, 0x00, 0x28, 0x00, 0x00, 0x00,  // version, tables
      0x67, 0xBA, 0x8E, 0xEB, 0x00, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00,  // entry
      0x00, 0x00, 0x00, 0x00, 0x61, 0x00, 0x78, 0x79, 0x7A};                   // name, data
  EXPECT_EQ(BuildUserDataImage({{"a", {'x', 'y', 'z'}}}, 7), expected);
}

TEST(UserDataBuilder, CrcIsTheStandardOne) {
  const std::string check = "123456789";
  EXPECT_EQ(UserDataCrc32(reinterpret_cast<const uint8_t*>(check.data()), check.size()),
            0xCBF43926u);
}

TEST(UserDataBuilder, FilesPackInOrderAfterTheHeaderRegion) {
  const Bytes image = BuildUserDataImage({{"first", {1, 2}}, {"second", {3, 4, 5}}}, 2);
  // 24 header bytes + two entries + "first\0" (6) + "second\0" (7) = 69.
  const size_t header_length = 24 + 2 * 16 + 6 + 7;
  ASSERT_EQ(image.size(), header_length + 5);
  EXPECT_EQ(image[4], header_length);
  // The second file's data offset is 2, the first file's data size.
  EXPECT_EQ(image[24 + 16 + 4], 2);   // the second file's data offset
  EXPECT_EQ(image[24 + 16 + 12], 6);  // and its name offset
  EXPECT_EQ(std::string(image.begin() + 24 + 32 + 6, image.begin() + 24 + 32 + 12), "second");
  EXPECT_EQ(image[header_length + 2], 3);
  // With no files, only the 24-byte header remains.
  EXPECT_EQ(BuildUserDataImage({}, 0).size(), 24u);
  EXPECT_THROW(BuildUserDataImage({{std::string("a\0b", 3), {}}}, 0), std::invalid_argument);
}

}  // namespace user_data_builder_test
}  // namespace hidsim
