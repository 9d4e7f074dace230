/*
 * Tests the user-data image readers on images built in memory. BuildImage lays out a well-formed
 * image and seals its header CRC. Sealed recomputes that CRC after one field is changed, so only
 * the change itself decides a result. ExactBuffer copies a chosen prefix into a heap block of
 * exactly that size, so a read beyond the handed-over bytes is caught. The main table runs all
 * four readers on each damaged image and checks which of them succeed.
 */
#include "corvanlib/config/user_data_image.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "corvanlib/platform/crc32.h"

namespace corvan {
namespace user_data_image_test {

using Bytes = std::vector<uint8_t>;

// Little-endian: the low byte goes first.
void Put16(Bytes* bytes, size_t at, uint32_t value) {
  (*bytes)[at] = value & 0xFF;
  (*bytes)[at + 1] = (value >> 8) & 0xFF;
}
// The low 16-bit half goes first, giving a little-endian 32-bit field.
void Put32(Bytes* bytes, size_t at, uint32_t value) {
  Put16(bytes, at, value & 0xFFFF);
  Put16(bytes, at + 2, value >> 16);
}

// Field offsets of the header and of an entry.
constexpr size_t kHeaderLength = 4, kHeaderCrc = 8, kVersion = 12, kEntryCount = 16;
constexpr size_t kDirectoryOffset = 18, kNameTableOffset = 20;
constexpr size_t kEntryCrc = 0, kDataOffset = 4, kDataLength = 8, kNameOffset = 12;

// One named blob; its name is stored with a NUL terminator.
struct File {
  std::string name;
  std::string data;
};

// A well-formed image: header, directory right after it, names after the directory, the
// files' data after the header region, header CRC sealed.
Bytes BuildImage(const std::vector<File>& files, uint32_t version = 7) {
  // The directory sits right after the 24-byte header.
  const size_t directory = 24;
  // The name table follows the directory's 16-byte entries.
  const size_t names = directory + 16 * files.size();
  size_t header_length = names;
  // Each name adds its bytes plus the NUL. Example: files "a" and "bb" give 24 + 32 + 2 + 3 = 61.
  for (const File& file : files) header_length += file.name.size() + 1;
  // Zero fill leaves reserved fields and the CRC at 0 until they are set.
  Bytes image(header_length, 0);
  Put32(&image, 0, 0x85736572);
  Put32(&image, kHeaderLength, static_cast<uint32_t>(header_length));
  Put32(&image, kVersion, version);
  Put16(&image, kEntryCount, static_cast<uint32_t>(files.size()));
  Put16(&image, kDirectoryOffset, directory);
  Put16(&image, kNameTableOffset, static_cast<uint32_t>(names));
  // Name offsets count from the name table and data offsets from the end of the header region, as
  // the readers expect.
  size_t name_at = 0;
  size_t data_at = 0;
  for (size_t i = 0; i < files.size(); ++i) {
    const size_t entry = directory + 16 * i;
    // Each entry's CRC covers only its own file's data.
    Put32(&image, entry + kEntryCrc, Crc32(0, files[i].data.data(), files[i].data.size()));
    Put32(&image, entry + kDataOffset, static_cast<uint32_t>(data_at));
    Put32(&image, entry + kDataLength, static_cast<uint32_t>(files[i].data.size()));
    Put16(&image, entry + kNameOffset, static_cast<uint32_t>(name_at));
    std::memcpy(&image[names + name_at], files[i].name.c_str(), files[i].name.size() + 1);
    name_at += files[i].name.size() + 1;
    data_at += files[i].data.size();
  }
  // Data is appended in file order, matching the running data_at offsets.
  for (const File& file : files) image.insert(image.end(), file.data.begin(), file.data.end());
  // The header CRC is computed last, since it covers bytes 12 to header_length - 1, including the
  // version, directory and names.
  Put32(&image, kHeaderCrc, Crc32(0, &image[12], header_length - 12));
  return image;
}

// Recomputes the header CRC after a change, so that only the change itself is under test.
Bytes Sealed(Bytes image) {
  // The top byte is widened to uint32_t before shifting by 24, so the shift is done unsigned
  // rather than on a signed int.
  uint32_t length = image[4] | image[5] << 8 | image[6] << 16 | uint32_t{image[7]} << 24;
  Put32(&image, kHeaderCrc, Crc32(0, &image[12], length - 12));
  return image;
}

// The image in a heap block of exactly its size, so that AddressSanitizer catches any read
// past the end.
struct ExactBuffer {
  // Only the first size bytes are copied, so size may cut the image short; a size of 0 still
  // allocates one byte.
  explicit ExactBuffer(const Bytes& bytes, size_t size)
      : data(new uint8_t[size == 0 ? 1 : size]), size(size) {
    std::memcpy(data.get(), bytes.data(), size);
  }
  std::unique_ptr<uint8_t[]> data;
  size_t size;
};

TEST(UserDataImage, HeaderRangeIsTheFirst24Bytes) {
  uint32_t offset = 99;
  uint32_t size = 99;
  // Both outputs are set: offset 0, 24 bytes.
  UserData_GetHeaderRange(&offset, &size);
  EXPECT_EQ(offset, 0u);
  EXPECT_EQ(size, 24u);
  // Null outputs are accepted.
  UserData_GetHeaderRange(nullptr, nullptr);
}

TEST(UserDataImage, EveryFunctionChecksTheImageItIsGiven) {
  const Bytes one = BuildImage({{"abc", "payload"}});
  // The 7 bytes of "payload" follow the region, so this is the region's end: 24 + 16 + 4 = 44.
  const size_t one_region = one.size() - 7;
  Bytes bad_crc = one;
  // Flipping one bit of the stored CRC leaves every other field intact.
  bad_crc[kHeaderCrc] ^= 0x01;
  Bytes bad_magic = one;
  // Only the magic's top byte changes.
  bad_magic[3] ^= 0x80;
  Bytes directory_outside = one;
  // Offset 0xFFF0 is far past the 51-byte image.
  Put16(&directory_outside, kDirectoryOffset, 0xFFF0);
  Bytes entry_straddles_end = one;
  // The entry starts 8 bytes before the end, so its 16 bytes cross it.
  Put16(&entry_straddles_end, kDirectoryOffset, static_cast<uint32_t>(one.size() - 8));
  Bytes name_outside = one;
  // Name offset 0xFFFF puts the name's start beyond the buffer.
  Put16(&name_outside, 24 + kNameOffset, 0xFFFF);
  // With empty data the name's NUL is the image's last byte; replacing it with 'x' leaves no
  // terminator inside the buffer.
  Bytes name_unterminated = BuildImage({{"abc", ""}});  // the name's NUL is the last byte
  name_unterminated.back() = 'x';
  Bytes data_end_overflows = one;
  // The start becomes 44 + (0xFFFFFFFF - 44) = 0xFFFFFFFF, and adding the 7-byte length passes 32
  // bits, so GetEntry fails while FindEntry still finds the name.
  Put32(&data_end_overflows, 24 + kDataOffset, 0xFFFFFFFF - static_cast<uint32_t>(one_region));
  Bytes short_region = BuildImage({});
  // Left unsealed: the length check fails before any CRC matters.
  Put32(&short_region, kHeaderLength, 11);
  Bytes huge_region = one;
  // 0x80000000 exceeds INT_MAX and also lies beyond the buffer.
  Put32(&huge_region, kHeaderLength, 0x80000000u);

  struct Case {
    const char* name;
    Bytes image;
    size_t size;  // bytes of the image handed over
    bool read_header;
    bool validate;
    bool find_abc;
    bool get_first;
  };
  // Each row says which of ReadHeader, ValidateHeader, FindEntry("abc") and GetEntry(0) succeed.
  // ReadHeader needs only the 24-byte header and the others need the whole region. Only
  // ValidateHeader checks the CRC, and no reader needs the file data to be in the buffer.
  const Case kCases[] = {
      {"23 bytes", BuildImage({}), 23, false, false, false, false},
      {"header only", BuildImage({}), 24, true, true, false, false},
      {"one entry", one, one.size(), true, true, true, true},
      {"one entry, header region only", one, one_region, true, true, true, true},
      {"truncated inside the region", one, one_region - 1, true, false, false, false},
      {"truncated to the header", one, 24, true, false, false, false},
      {"corrupted CRC", bad_crc, bad_crc.size(), true, false, true, true},
      {"wrong magic", bad_magic, bad_magic.size(), false, false, false, false},
      {"directory outside", Sealed(directory_outside), one.size(), true, true, false, false},
      {"entry across the end", Sealed(entry_straddles_end), one.size(), true, true, false, false},
      {"name outside", Sealed(name_outside), one.size(), true, true, false, false},
      {"name without terminator", Sealed(name_unterminated), name_unterminated.size(), true, true,
       false, false},
      {"data end past 32 bits", Sealed(data_end_overflows), one.size(), true, true, true, false},
      {"header length below 12", short_region, 24, true, false, false, false},
      {"header length beyond int", huge_region, huge_region.size(), false, false, false, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Only c.size bytes are handed over, so truncated rows really end early.
    const ExactBuffer buffer(c.image, c.size);
    EXPECT_EQ(UserData_ReadHeader(buffer.data.get(), buffer.size, nullptr, nullptr, nullptr),
              c.read_header);
    EXPECT_EQ(UserData_ValidateHeader(nullptr, buffer.data.get(), buffer.size), c.validate);
    EXPECT_EQ(UserData_FindEntry(buffer.data.get(), buffer.size, "abc", nullptr), c.find_abc);
    EXPECT_EQ(
        UserData_GetEntry(buffer.data.get(), buffer.size, 0, nullptr, nullptr, nullptr, nullptr),
        c.get_first);
  }
  // A null image fails whatever size is claimed.
  EXPECT_FALSE(UserData_ReadHeader(nullptr, 100, nullptr, nullptr, nullptr));
  EXPECT_FALSE(UserData_ValidateHeader(nullptr, nullptr, 100));
}

TEST(UserDataImage, ReadHeaderHandsOutWhatToReadNext) {
  const Bytes image = BuildImage({{"a", "1"}, {"bb", "22"}});
  // Only the 24 header bytes are handed over; ReadHeader needs nothing more.
  const ExactBuffer header(image, 24);
  int count = -1;
  uint32_t start = 99;
  int length = -1;
  ASSERT_TRUE(UserData_ReadHeader(header.data.get(), header.size, &count, &start, &length));
  EXPECT_EQ(count, 2);
  EXPECT_EQ(start, 0u);
  // 24 + 2 entries of 16 + "a" with NUL (2) + "bb" with NUL (3) = 61.
  EXPECT_EQ(length, 24 + 2 * 16 + 2 + 3);
}

TEST(UserDataImage, ValidationHandsOutTheVersionEvenWhenTheCrcDiffers) {
  // With no files the region is exactly the 24-byte header.
  Bytes image = BuildImage({}, 0x01020304);
  uint32_t version = 0;
  EXPECT_TRUE(UserData_ValidateHeader(&version, image.data(), image.size()));
  EXPECT_EQ(version, 0x01020304u);
  // A 24-byte region is checked against the CRC-32 of bytes 12..23.
  EXPECT_EQ(image.size(), 24u);
  EXPECT_EQ(image[8] | image[9] << 8 | image[10] << 16 | uint32_t{image[11]} << 24,
            Crc32(0, &image[12], 12));

  // Bumping the version's low byte breaks the CRC, yet the changed version is still handed out.
  image[12] = 0x05;  // the version itself is covered
  version = 0;
  EXPECT_FALSE(UserData_ValidateHeader(&version, image.data(), image.size()));
  EXPECT_EQ(version, 0x01020305u);

  // Below 12 the check fails before the version is written, so it stays 0.
  Put32(&image, kHeaderLength, 11);
  version = 0;
  EXPECT_FALSE(UserData_ValidateHeader(&version, image.data(), image.size()));
  EXPECT_EQ(version, 0u);
}

TEST(UserDataImage, FindEntryMatchesWholeNamesAndTakesTheFirst) {
  // "abc" occurs at 2 and 3, so the first match wins. "ABC" matches only itself, and the prefix
  // "ab" and the longer "abcde" do not match.
  const Bytes image = BuildImage({{"abcd", "1"}, {"ABC", "2"}, {"abc", "3"}, {"abc", "4"}});
  struct Case {
    const char* name;
    bool found;
    int index;
  };
  const Case kCases[] = {{"abc", true, 2},  {"abcd", true, 0}, {"ABC", true, 1},
                         {"ab", false, -1}, {"", false, -1},   {"abcde", false, -1}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    int index = -1;
    EXPECT_EQ(UserData_FindEntry(image.data(), image.size(), c.name, &index), c.found);
    // When nothing is found the index is left at -1.
    EXPECT_EQ(index, c.index);
  }
  EXPECT_FALSE(UserData_FindEntry(image.data(), image.size(), nullptr, nullptr));
  const Bytes empty = BuildImage({});
  // An empty image has no entries, so even the empty name finds nothing.
  EXPECT_FALSE(UserData_FindEntry(empty.data(), empty.size(), "", nullptr));
}

TEST(UserDataImage, FindEntrySkipsAnEntryWhoseNameLiesOutside) {
  Bytes image = BuildImage({{"abc", "1"}, {"abc", "2"}});
  // The first entry's name is moved outside the buffer and resealed, so the search skips that
  // entry and goes on to the second.
  Put16(&image, 24 + kNameOffset, 0xFFFF);
  image = Sealed(image);
  int index = -1;
  EXPECT_TRUE(UserData_FindEntry(image.data(), image.size(), "abc", &index));
  EXPECT_EQ(index, 1);
}

TEST(UserDataImage, GetEntryGivesAbsoluteDataOffsets) {
  // "{}" is 2 bytes, so the second file's data starts 2 bytes after the region's end.
  const std::vector<File> files = {{"config.json", "{}"}, {"cal.bin", std::string(5, '\x7F')}};
  const Bytes image = BuildImage(files);
  // The data is 2 + 5 = 7 bytes, so the region ends 7 bytes before the image does.
  const uint32_t region = static_cast<uint32_t>(image.size() - 7);
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(files[i].name);
    const char* name = nullptr;
    uint32_t crc = 0;
    uint32_t start = 0;
    uint32_t length = 0;
    ASSERT_TRUE(UserData_GetEntry(image.data(), image.size(), i, &name, &crc, &start, &length));
    EXPECT_STREQ(name, files[i].name.c_str());
    // The name points into the image's header region, not into a copy.
    EXPECT_GE(name, reinterpret_cast<const char*>(image.data()));
    EXPECT_LT(name, reinterpret_cast<const char*>(image.data() + region));
    EXPECT_EQ(length, files[i].data.size());
    EXPECT_EQ(start, i == 0 ? region : region + 2);  // data offset 0 starts at the region's end
    ASSERT_LE(start + length, image.size());
    // The entry's CRC matches the data at the offset handed out, which shows that the offset is
    // absolute.
    EXPECT_EQ(crc, Crc32(0, &image[start], length));
  }
}

TEST(UserDataImage, GetEntryRefusesIndicesOutOfRangeAndHandsOutNothing) {
  const Bytes image = BuildImage({{"abc", "x"}});
  // -1, 1 (equal to the count) and 65536 all lie outside 0 to count - 1.
  for (int index : {-1, 1, 65536}) {
    SCOPED_TRACE(index);
    const char* name = "untouched";
    uint32_t crc = 1, start = 2, length = 3;
    EXPECT_FALSE(
        UserData_GetEntry(image.data(), image.size(), index, &name, &crc, &start, &length));
    // A refused index leaves every output as it was.
    EXPECT_STREQ(name, "untouched");
    EXPECT_EQ(crc, 1u);
    EXPECT_EQ(start, 2u);
    EXPECT_EQ(length, 3u);
  }
}

}  // namespace user_data_image_test
}  // namespace corvan
