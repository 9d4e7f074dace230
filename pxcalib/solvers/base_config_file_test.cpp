/*
 * Tests the configuration-file reader and writers on files in a temporary folder, comparing whole
 * written texts against fixed expected JSON. The fixture supplies a known record and a fixed
 * file_tracking block, so the output can be compared byte for byte. The self-stamping writer's
 * variable fields are cut out with FieldText and checked on their own. Reads cover a round trip, a
 * hand-written file and each failure path, with standard output captured to pin the exact
 * messages.
 */
#include "pxcalib/solvers/base_config_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "corvanlib/json/json.h"
#include "corvanlib/platform/computer_name.h"
#include "corvanlib/platform/time_utils.h"
#include "testing/support/temporary_folder.h"

namespace corvan {
namespace base_config_file_test {

namespace fs = std::filesystem;

// The text between the first `before` and the next `after`; empty when either is missing.
std::string FieldText(const std::string& text, const std::string& before,
                      const std::string& after) {
  // For example, in "a=12;" with before "a=" and after ";", start is 0, end is find(";", 2) = 4,
  // and the result is substr(2, 4 − 0 − 2) = "12".
  const size_t start = text.find(before);
  if (start == std::string::npos) return std::string();
  const size_t end = text.find(after, start + before.size());
  if (end == std::string::npos) return std::string();
  return text.substr(start + before.size(), end - start - before.size());
}

class BaseConfigFileTest : public ::testing::Test {
 protected:
  // Every test writes into this folder, so a folder that could not be made stops the test before
  // it runs.
  void SetUp() override { ASSERT_TRUE(folder_.ok()); }

  std::string MakeFile(const std::string& name, const std::string& content) {
    // Returns the path of the written file, so a test can pass the call straight to the reader or
    // use it in an expected message.
    return folder_.Write(name, content);
  }
  static std::string ReadFile(const std::string& path) {
    // Binary mode keeps the bytes as written, so the expected texts, CR LF included, compare
    // exactly.
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
  }
  // The entries of the folder, to show that a failed write left nothing behind.
  size_t EntryCount() const { return folder_.EntryCount(); }

  static BaseStationInfo KnownRecord() {
    BaseStationInfo record;
    record.valid = true;
    record.serialNumber = 0x1234ABCDu;
    record.modelId = 44;
    record.bdxVersion = 6;
    // 0.1 and -2.5e-5 are not exact in binary, so the written text shows them at 17 significant
    // digits, and the round-trip test checks that they read back equal.
    record.baseCalibration = {0.5, -0.25, 0.001, 0, 0, 0, 0, 0.1, 0, 0, 0, 0, 0, -2.5e-5};
    return record;
  }
  static Json::Value KnownBlock() {
    Json::Value block;
    // Fixed values keep the whole written file comparable.
    block["writer_machine_name"] = "CALIB-PC";
    block["writer_exe_version"] = "1001";
    block["writer_exe_name"] = "pxcalib";
    block["writer_timestamp"] = JsonNumber(1718000000.0);
    return block;
  }

  TemporaryFolder folder_{"base_config_file"};
};

TEST_F(BaseConfigFileTest, WritesTheStyledRecordWithTheGivenBlock) {
  const std::string path = folder_.PathOf("auto_1234ABCD.json");
  // An existing file at the path must be replaced by the new text.
  MakeFile("auto_1234ABCD.json", "an older file that is replaced");
  testing::internal::CaptureStdout();
  ASSERT_TRUE(WriteBaseConfigToFile(path, KnownRecord(), KnownBlock()));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  // Members appear in sorted key order with three-space indents, and the serial is written as a
  // decimal number.
  EXPECT_EQ(ReadFile(path),
            "{\n"
            "   \"baseCalibration\" : [ 0.5, -0.25, 0.001, 0, 0, 0, 0, 0.10000000000000001, 0, 0, "
            "0, 0, 0, -2.5000000000000001e-05 ],\n"
            "   \"bdxVersion\" : 6,\n"
            "   \"file_tracking\" : {\n"
            "      \"writer_exe_name\" : \"pxcalib\",\n"
            "      \"writer_exe_version\" : \"1001\",\n"
            "      \"writer_machine_name\" : \"CALIB-PC\",\n"
            "      \"writer_timestamp\" : 1718000000\n"
            "   },\n"
            "   \"modelId\" : 44,\n"
            "   \"serialNumber\" : 305441741\n"
            "}\n");
  EXPECT_EQ(EntryCount(), 1u);  // no temporary file left beside it
}

TEST_F(BaseConfigFileTest, RecordsWithoutValuesOrValidityKeepTheirForms) {
  BaseStationInfo no_values = KnownRecord();
  no_values.baseCalibration.clear();
  const std::string path = folder_.PathOf("a.json");
  ASSERT_TRUE(WriteBaseConfigToFile(path, no_values, KnownBlock()));
  // An empty calibration list is written as null rather than as an empty array.
  EXPECT_NE(ReadFile(path).find("   \"baseCalibration\" : null,\n"), std::string::npos);

  BaseStationInfo not_valid = KnownRecord();
  not_valid.valid = false;
  ASSERT_TRUE(WriteBaseConfigToFile(path, not_valid, KnownBlock()));
  const std::string text = ReadFile(path);
  // A record that is not valid leaves only the block, which therefore opens the object.
  EXPECT_EQ(text.rfind("{\n   \"file_tracking\" : {\n", 0), 0u) << text;
  EXPECT_EQ(text.find("serialNumber"), std::string::npos);
  EXPECT_EQ(text.find("baseCalibration"), std::string::npos);
}

// This test carries the version record "pxcalib_test" (see CMakeLists.txt).
TEST_F(BaseConfigFileTest, WriterStampsItsOwnBlock) {
  const std::string path = folder_.PathOf("auto_1234ABCD.json");
  // The written timestamp must fall between these two clock readings.
  const int64_t before = Time_GetUnixTime();
  ASSERT_TRUE(WriteBaseConfigToFile(path, KnownRecord()));
  const int64_t after = Time_GetUnixTime();

  // The block's variable fields, cut out by their lines, then the whole text compared.
  const std::string text = ReadFile(path);
  const std::string machine = FieldText(text, "      \"writer_machine_name\" : \"", "\",\n");
  const std::string timestamp = FieldText(text, "      \"writer_timestamp\" : ", "\n");
  EXPECT_EQ(machine, GetComputerName());
  ASSERT_FALSE(timestamp.empty());
  // Digits only: the timestamp is written as a whole number.
  ASSERT_EQ(timestamp.find_first_not_of("0123456789"), std::string::npos) << timestamp;
  EXPECT_GE(std::stoll(timestamp), before);
  EXPECT_LE(std::stoll(timestamp), after);
  // Rebuilding the text around the cut-out fields checks everything else byte for byte, including
  // this test program's own executable name and version.
  EXPECT_EQ(text,
            "{\n"
            "   \"baseCalibration\" : [ 0.5, -0.25, 0.001, 0, 0, 0, 0, 0.10000000000000001, 0, 0, "
            "0, 0, 0, -2.5000000000000001e-05 ],\n"
            "   \"bdxVersion\" : 6,\n"
            "   \"file_tracking\" : {\n"
            "      \"writer_exe_name\" : \"pxcalib_test\",\n"
            "      \"writer_exe_version\" : \"" CORVAN_TEST_VERSION_DIGITS
            "\",\n"
            "      \"writer_machine_name\" : \"" +
                machine +
                "\",\n"
                "      \"writer_timestamp\" : " +
                timestamp +
                "\n"
                "   },\n"
                "   \"modelId\" : 44,\n"
                "   \"serialNumber\" : 305441741\n"
                "}\n");
}

TEST_F(BaseConfigFileTest, WrittenFileReadsBackAsTheSameRecord) {
  const std::string path = folder_.PathOf("auto_1234ABCD.json");
  ASSERT_TRUE(WriteBaseConfigToFile(path, KnownRecord(), KnownBlock()));
  BaseStationInfo back;
  testing::internal::CaptureStdout();
  ASSERT_TRUE(ReadBaseConfigFile(path, &back));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  const BaseStationInfo known = KnownRecord();
  EXPECT_TRUE(back.valid);
  EXPECT_EQ(back.serialNumber, known.serialNumber);
  EXPECT_EQ(back.modelId, known.modelId);
  EXPECT_EQ(back.bdxVersion, known.bdxVersion);
  // Exact double equality: the 17-digit text restores the same values.
  EXPECT_EQ(back.baseCalibration, known.baseCalibration);
}

TEST_F(BaseConfigFileTest, ReadsCommentsCrLfAndRecordsWithoutSerial) {
  BaseStationInfo record;
  ASSERT_TRUE(ReadBaseConfigFile(
      MakeFile("c.json", "// by hand\r\n{ \"serialNumber\" : 7, \"modelId\" : 300 }\r\n"),
      &record));
  EXPECT_TRUE(record.valid);
  EXPECT_EQ(record.serialNumber, 7u);
  EXPECT_EQ(record.modelId, 44);

  // Well-formed but naming no serial: read, and the record is not valid.
  ASSERT_TRUE(ReadBaseConfigFile(MakeFile("n.json", "{ \"modelId\" : 2 }"), &record));
  EXPECT_FALSE(record.valid);
  EXPECT_EQ(record.serialNumber, 0u);
}

TEST_F(BaseConfigFileTest, ReadFailuresAreReportedAndResetTheRecord) {
  struct Case {
    const char* name;
    std::string path;
    std::string reason;  // the text after ": ", or its start for a parse error
    bool reason_is_start;
  };
  // For the parse error only the start of the reason is fixed; the rest of the parser's text is
  // not pinned, only that it adds something and ends in a newline.
  const Case kCases[] = {
      {"missing file", folder_.PathOf("missing.json"), "", false},
      {"empty file", MakeFile("empty.json", ""), "", false},
      {"malformed JSON", MakeFile("bad.json", "{"), "* Line 1, Column 2\n", true},
      {"not an object", MakeFile("array.json", "[1, 2]"),
       "member \"baseName\" looked up in a value that is not an object", false},
      {"calibration as an object",
       MakeFile("object.json", "{\"serialNumber\": 3, \"baseCalibration\": {\"a\": 1}}"),
       "\"baseCalibration\" is an object, not an array of numbers", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    BaseStationInfo record;
    // The record is pre-filled so that the reset on failure is visible.
    record.valid = true;
    record.serialNumber = 99;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(ReadBaseConfigFile(c.path, &record));
    const std::string printed = testing::internal::GetCapturedStdout();
    const std::string expected =
        "ERROR:  Failed to read base configuration \"" + c.path + "\": " + c.reason;
    if (c.reason_is_start) {
      EXPECT_EQ(printed.rfind(expected, 0), 0u) << printed;
      EXPECT_GT(printed.size(), expected.size());
      EXPECT_EQ(printed.back(), '\n');
    } else {
      EXPECT_EQ(printed, expected + "\n");
    }
    EXPECT_FALSE(record.valid);
    EXPECT_EQ(record.serialNumber, 0u);
  }
}

TEST_F(BaseConfigFileTest, UnwritableFolderIsReportedAndNothingIsWritten) {
  // A plain file stands where a folder is needed, so the write must fail.
  const std::string not_a_folder = MakeFile("plain_file", "x");
  const std::string path = not_a_folder + "/auto_1234ABCD.json";
  testing::internal::CaptureStdout();
  EXPECT_FALSE(WriteBaseConfigToFile(path, KnownRecord(), KnownBlock()));
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "ERROR:  Could not write basestation calibration to file (" + path + ").\n");
  // The plain file keeps its content and the folder gains no entry, so a failed write leaves
  // nothing behind.
  EXPECT_EQ(ReadFile(not_a_folder), "x");
  EXPECT_EQ(EntryCount(), 1u);
}

}  // namespace base_config_file_test
}  // namespace corvan
