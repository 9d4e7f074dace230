/*
 * Tests the version reader on executables the test writes itself. Record lays out a version
 * record, Elf wraps sections in a minimal 64-bit ELF file, and the fixture writes the file into a
 * temporary folder. One table breaks each step in turn and checks the error text and which outputs
 * were written. Other tests check the values read, null outputs, whole-key matching in
 * VersionInfo_QueryValue and the printed banner, and the last reads this program's own record.
 */
#include "corvanlib/platform/exe_version.h"

#include <elf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "corvanlib/platform/version_info.h"
#include "testing/support/temporary_folder.h"

namespace corvan {
namespace exe_version_test {

namespace fs = std::filesystem;

std::string Le16(uint32_t value) {
  return {static_cast<char>(value & 0xFF), static_cast<char>((value >> 8) & 0xFF)};
}
// Two Le16 halves, low half first, which gives four little-endian bytes.
std::string Le32(uint32_t value) { return Le16(value & 0xFFFF) + Le16(value >> 16); }
// String values carry their terminator, and a queried value's length then counts it.
std::string Text(const std::string& text) { return text + std::string(1, '\0'); }

using Entries = std::vector<std::pair<std::string, std::string>>;

// A version record as the build lays it out: "CVVI", the whole length, then per entry the key
// and value lengths (16 bits each), the key and the value. `extra` is added to the length.
std::string Record(const Entries& entries, int extra = 0) {
  std::string body;
  for (const auto& [key, value] : entries)
    body += Le16(key.size()) + Le16(value.size()) + key + value;
  // The 8 covers the magic and the length field, so an empty record is "CVVI" followed by Le32(8).
  // A non-zero extra makes the stated length disagree with the bytes that follow.
  return "CVVI" + Le32(static_cast<uint32_t>(8 + body.size() + extra)) + body;
}

const std::string kTranslationKey = "\\VarFileInfo\\Translation";
// One language and code page pair, 0x0409 and 0x04B0, in little-endian order. This is why kPrefix
// holds "040904b0".
const std::string kUsEnglish = Le16(0x0409) + Le16(0x04B0);
const std::string kPrefix = "\\StringFileInfo\\040904b0\\";

// The order is translation, then a CompanyName entry the reader never asks for, then InternalName
// and FileVersion. The failure cases remove entries by these positions.
Entries CompleteEntries(const std::string& name, const std::string& version) {
  return {{kTranslationKey, kUsEnglish},
          {kPrefix + "CompanyName", Text("Photonarch")},
          {kPrefix + "InternalName", Text(name)},
          {kPrefix + "FileVersion", Text(version)}};
}

// A minimal 64-bit ELF file holding the given sections (name, type, bytes) and the section
// name table, enough for a reader that looks sections up by name.
std::string Elf(const std::vector<std::pair<std::string, std::string>>& sections,
                uint32_t type = SHT_PROGBITS) {
  // Name offset 0 is the empty name, which the null section header at index 0 uses.
  std::string names(1, '\0');
  std::string data;
  // Index 0 is the all-zero null section header that ELF reserves.
  std::vector<Elf64_Shdr> headers(1, Elf64_Shdr{});
  for (const auto& [name, bytes] : sections) {
    Elf64_Shdr header{};
    header.sh_name = static_cast<Elf64_Word>(names.size());
    header.sh_type = type;
    // Section bytes are packed directly after the ELF header, in order and without alignment
    // padding.
    header.sh_offset = sizeof(Elf64_Ehdr) + data.size();
    header.sh_size = bytes.size();
    names += Text(name);
    data += bytes;
    headers.push_back(header);
  }
  // The section name table comes last, and e_shstrndx points at it.
  Elf64_Shdr names_header{};
  names_header.sh_name = static_cast<Elf64_Word>(names.size());
  names += Text(".shstrtab");
  names_header.sh_type = SHT_STRTAB;
  names_header.sh_offset = sizeof(Elf64_Ehdr) + data.size();
  names_header.sh_size = names.size();
  data += names;
  headers.push_back(names_header);

  Elf64_Ehdr header{};
  std::copy_n(ELFMAG, SELFMAG, header.e_ident);
  header.e_ident[EI_CLASS] = ELFCLASS64;
  header.e_ident[EI_DATA] = ELFDATA2LSB;
  header.e_ident[EI_VERSION] = EV_CURRENT;
  header.e_type = ET_EXEC;
  header.e_machine = EM_X86_64;
  header.e_version = EV_CURRENT;
  header.e_ehsize = sizeof(Elf64_Ehdr);
  header.e_shentsize = sizeof(Elf64_Shdr);
  header.e_shnum = static_cast<Elf64_Half>(headers.size());
  header.e_shstrndx = static_cast<Elf64_Half>(headers.size() - 1);
  // The section header table follows all section bytes, so cutting bytes off the end of the file
  // truncates it first.
  header.e_shoff = sizeof(Elf64_Ehdr) + data.size();
  std::string file(reinterpret_cast<const char*>(&header), sizeof(header));
  file += data;
  file.append(reinterpret_cast<const char*>(headers.data()), headers.size() * sizeof(Elf64_Shdr));
  return file;
}

std::string ElfWithRecord(const std::string& record) {
  // The record sits between other sections, so the reader must find it by name rather than by
  // position.
  return Elf({{".text", "\x90\x90"}, {".corvan_version", record}, {".data", "data"}});
}

class ExeVersionTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(folder_.ok()); }

  std::string WriteProgram(const std::string& bytes) { return folder_.Write("program", bytes); }

  TemporaryFolder folder_{"exe_version_test"};
};

// A sentinel put into every output before a call, so afterwards the test can tell which outputs
// the call wrote.
constexpr char kUntouched[] = "untouched";
constexpr char kNoFile[] = "<no file>";

TEST_F(ExeVersionTest, EachStepFailsWithItsOwnMessage) {
  const std::string kSize =
      "ERROR:  GetFileVersionInfoSize() failed in GetExeVersionInformation().\n";
  const std::string kRead = "ERROR:  GetFileVersionInfo() failed in GetExeVersionInformation().\n";
  Entries no_translation = CompleteEntries("tool", "1.2.3.4");
  no_translation.erase(no_translation.begin());
  Entries short_translation = CompleteEntries("tool", "1.2.3.4");
  short_translation[0].second = Le16(0x0409);
  Entries no_name = CompleteEntries("tool", "1.2.3.4");
  no_name.erase(no_name.begin() + 2);
  Entries no_version = CompleteEntries("tool", "1.2.3.4");
  no_version.pop_back();
  std::string cut_elf = ElfWithRecord(Record(CompleteEntries("tool", "1.2.3.4")));
  // Removing the last 10 bytes cuts into the section header table that Elf places at the end.
  cut_elf.resize(cut_elf.size() - 10);
  std::string bad_magic = Record(CompleteEntries("tool", "1.2.3.4"));
  bad_magic[0] = 'X';

  struct Case {
    const char* name;
    std::string file;  // kNoFile: nothing at the path
    std::string path_override;
    std::string error;
    std::string internal_name;
    std::string file_version;
  };
  // Cases that break the file, the ELF layout or the record's frame fail at the size step. An
  // entry running past the record, or two leftover bytes too short for an entry header, pass that
  // step and fail at the read. The rest fail at their own queries. Only "no FileVersion" writes an
  // output, because InternalName is read first.
  const Case kCases[] = {
      {"no executable path", ElfWithRecord(Record(CompleteEntries("tool", "1.2.3.4"))), "-",
       "ERROR:  Path_GetExecutablePath() failed in GetExeVersionInformation().\n", kUntouched,
       kUntouched},
      {"no such file", kNoFile, "", kSize, kUntouched, kUntouched},
      {"not an ELF file", "#!/bin/sh\necho hello\n", "", kSize, kUntouched, kUntouched},
      {"no record section", Elf({{".text", "\x90"}, {".data", "1.2.3.4"}}), "", kSize, kUntouched,
       kUntouched},
      {"section table cut off", cut_elf, "", kSize, kUntouched, kUntouched},
      {"record without magic", ElfWithRecord(bad_magic), "", kSize, kUntouched, kUntouched},
      {"record longer than its section",
       ElfWithRecord(Record(CompleteEntries("tool", "1.2.3.4"), 1)), "", kSize, kUntouched,
       kUntouched},
      {"record section without file bytes",
       Elf({{".corvan_version", Record(CompleteEntries("tool", "1.2.3.4"))}}, SHT_NOBITS), "",
       kSize, kUntouched, kUntouched},
      {"entry running past the record",
       ElfWithRecord(Record({{kTranslationKey, kUsEnglish}}, 7) + Le16(200) + Le16(0) + "key"), "",
       kRead, kUntouched, kUntouched},
      {"entries stopping short of the record end",
       ElfWithRecord(Record(CompleteEntries("tool", "1.2.3.4"), 2) + Le16(1)), "", kRead,
       kUntouched, kUntouched},
      {"no translation", ElfWithRecord(Record(no_translation)), "",
       "ERROR:  Could not read translation info in GetExeVersionInformation().\n", kUntouched,
       kUntouched},
      {"translation shorter than a pair", ElfWithRecord(Record(short_translation)), "",
       "ERROR:  Could not read translation info in GetExeVersionInformation().\n", kUntouched,
       kUntouched},
      {"no InternalName", ElfWithRecord(Record(no_name)), "",
       "ERROR:  Could not read InternalName in GetExeVersionInformation().\n", kUntouched,
       kUntouched},
      {"no FileVersion", ElfWithRecord(Record(no_version)), "",
       "ERROR:  Could not read FileVersion in GetExeVersionInformation().\n", "tool", kUntouched},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // The default path is never written, so a kNoFile case points at nothing.
    std::string path = folder_.PathOf("absent");
    if (c.file != kNoFile) path = WriteProgram(c.file);
    // "-" gives an empty path, which fails at the check that comes before any file access.
    if (c.path_override == "-") path.clear();
    std::string error = kUntouched;
    std::string internal_name = kUntouched;
    std::string file_version = kUntouched;
    EXPECT_FALSE(GetFileVersionInformation(path, &error, &internal_name, &file_version));
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(internal_name, c.internal_name);
    EXPECT_EQ(file_version, c.file_version);
  }
}

TEST_F(ExeVersionTest, ReadsTheValuesOfTheFirstTranslation) {
  struct Case {
    const char* name;
    Entries entries;
    std::string internal_name;
    std::string file_version;
  };
  const Case kCases[] = {
      {"one translation", CompleteEntries("pxcalib", "1.0.0.1"), "pxcalib", "1001"},
      {"leading zeros kept", CompleteEntries("tool", "01.2.030.4"), "tool", "0120304"},
      {"first of two translations",
       {{kTranslationKey, Le16(0x0407) + Le16(0x04E4) + kUsEnglish},
        {kPrefix + "InternalName", Text("english")},
        {kPrefix + "FileVersion", Text("9.9.9.9")},
        {"\\StringFileInfo\\040704e4\\InternalName", Text("deutsch")},
        {"\\StringFileInfo\\040704e4\\FileVersion", Text("2.0.0.7")}},
       "deutsch",
       "2007"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string path = WriteProgram(ElfWithRecord(Record(c.entries)));
    // A non-empty start shows that success clears the error text.
    std::string error = "stale";
    std::string internal_name;
    std::string file_version;
    EXPECT_TRUE(GetFileVersionInformation(path, &error, &internal_name, &file_version));
    EXPECT_EQ(error, "");
    EXPECT_EQ(internal_name, c.internal_name);
    EXPECT_EQ(file_version, c.file_version);
  }
}

TEST_F(ExeVersionTest, AbsentOutputsAreStillReadAndChecked) {
  // With every output null the values are still looked up. A complete record passes, and the
  // record without InternalName below still fails.
  EXPECT_TRUE(GetFileVersionInformation(
      WriteProgram(ElfWithRecord(Record(CompleteEntries("tool", "1.2.3.4")))), nullptr, nullptr,
      nullptr));
  Entries no_name = CompleteEntries("tool", "1.2.3.4");
  no_name.erase(no_name.begin() + 2);
  std::string error;
  EXPECT_FALSE(GetFileVersionInformation(WriteProgram(ElfWithRecord(Record(no_name))), &error,
                                         nullptr, nullptr));
  EXPECT_EQ(error, "ERROR:  Could not read InternalName in GetExeVersionInformation().\n");
}

TEST_F(ExeVersionTest, QueryMatchesWholeKeysOnly) {
  const std::string path = WriteProgram(ElfWithRecord(Record(CompleteEntries("tool", "1.2"))));
  const uint32_t size = VersionInfo_GetFileSize(path.c_str());
  ASSERT_GT(size, 0u);
  std::vector<unsigned char> record(size);
  ASSERT_TRUE(VersionInfo_ReadFile(path.c_str(), size, record.data()));
  // A buffer one byte short of the size the record needs makes the read fail.
  EXPECT_FALSE(VersionInfo_ReadFile(path.c_str(), size - 1, record.data()));
  const void* value = nullptr;
  uint32_t length = 0;
  // A key that is only a prefix of a stored key, or one with an extra trailing character, does not
  // match.
  EXPECT_FALSE(VersionInfo_QueryValue(record.data(), "\\VarFileInfo\\Trans", &value, &length));
  EXPECT_FALSE(
      VersionInfo_QueryValue(record.data(), (kTranslationKey + "X").c_str(), &value, &length));
  ASSERT_TRUE(
      VersionInfo_QueryValue(record.data(), (kPrefix + "FileVersion").c_str(), &value, &length));
  // The length covers the terminator too, which makes four bytes for "1.2".
  EXPECT_EQ(std::string(static_cast<const char*>(value), length), Text("1.2"));
}

TEST_F(ExeVersionTest, PrintFileVersionPrintsTheFailureAndItsReason) {
  // A file holding only .text has no record section, so the size step fails.
  const std::string path = WriteProgram(Elf({{".text", "\x90"}}));
  ::testing::internal::CaptureStdout();
  EXPECT_FALSE(PrintFileVersion(path));
  // The error text keeps its own newline, which doubles the newline at the end.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "ERROR:  GetExeVersionInformation() failed.\n"
            "    error string: ERROR:  GetFileVersionInfoSize() failed in "
            "GetExeVersionInformation().\n\n");
}

// This test program carries the record that the build gives every program.
TEST(ExeVersion, RunningProgramCarriesItsBuildRecord) {
  std::string error;
  std::string internal_name;
  std::string file_version;
  ASSERT_TRUE(GetExeVersionInformation(&error, &internal_name, &file_version)) << error;
  // The build records the test program's own name as its InternalName.
  EXPECT_EQ(internal_name, "exe_version_test");
  EXPECT_EQ(file_version, CORVAN_TEST_VERSION_DIGITS);

  ::testing::internal::CaptureStdout();
  EXPECT_TRUE(PrintExeVersion());
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            std::string("Version:  exe_version_test  ") + CORVAN_TEST_VERSION_DIGITS + "\n");
}

}  // namespace exe_version_test
}  // namespace corvan
