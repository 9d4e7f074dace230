/*
 * Tests DirectoryIterator in a fresh temporary folder. Files are made with Touch, and List gathers
 * a listing into a set. List fails a test on any name given twice and checks that an ended listing
 * stays ended. The tests cover pattern matching with case and multibyte characters, patterns that
 * carry a subfolder, and listings that must be empty.
 */
#include "pxcalib/driver/directory_iterator.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "testing/support/temporary_folder.h"

namespace corvan {
namespace directory_iterator_test {

namespace fs = std::filesystem;

class DirectoryIteratorTest : public ::testing::Test {
 protected:
  // Each test stops at once if the temporary folder could not be made.
  void SetUp() override { ASSERT_TRUE(folder_.ok()); }

  // The content is irrelevant; only the name is listed.
  void Touch(const std::string& name) { folder_.Write(name, "x"); }

  // Every name the listing hands out; a name handed out twice fails the test.
  static std::set<std::string> List(const char* folder, const std::string& pattern) {
    DirectoryIterator it(folder, pattern);
    std::set<std::string> names;
    while (it.Next()) EXPECT_TRUE(names.insert(it.GetName()).second) << it.GetName();
    EXPECT_FALSE(it.Next());  // and it stays ended
    return names;
  }

  TemporaryFolder folder_{"directory_iterator_test"};
};

TEST_F(DirectoryIteratorTest, ListsTheEntriesThatMatchThePattern) {
  // The names differ in case, in an empty run for '*', in an extra suffix, in a missing prefix, in
  // having one or two characters, and in one character written with two bytes.
  for (const char* name :
       {"multicapture_observations_1.json", "MULTICAPTURE_OBSERVATIONS_2.JSON",
        "multicapture_observations_.json", "multicapture_observations_3.json.bak",
        "observations_4.json", "a.json", "ab.json", "\xC3\xA4.json"}) {
    Touch(name);
  }
  // A folder whose name matches is listed like a file.
  fs::create_directory(folder_.PathOf("multicapture_observations_dir.json"));

  struct Case {
    const char* pattern;
    std::set<std::string> names;
  };
  // "*.B?K" matches ".bak" through case folding, and "nothing*" matches nothing.
  const Case kCases[] = {
      {"multicapture_observations_*.json",
       {"multicapture_observations_1.json", "MULTICAPTURE_OBSERVATIONS_2.JSON",
        "multicapture_observations_.json", "multicapture_observations_dir.json"}},
      {"?.json", {"a.json", "\xC3\xA4.json"}},  // one character, though two bytes
      {"*.B?K", {"multicapture_observations_3.json.bak"}},
      {"a*", {"a.json", "ab.json"}},
      {"a.json", {"a.json"}},
      {"nothing*", {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.pattern);
    EXPECT_EQ(List(folder_.path().c_str(), c.pattern), c.names);
  }
  // "*" lists everything but "." and "..".
  EXPECT_EQ(List(folder_.path().c_str(), "*").size(), 9u);
}

TEST_F(DirectoryIteratorTest, APatternMayNameASubfolder) {
  fs::create_directory(folder_.PathOf("sub"));
  Touch("sub/x.json");
  Touch("y.json");
  EXPECT_EQ(List(folder_.path().c_str(), "sub/*.json"), std::set<std::string>{"x.json"});
  // A trailing separator on the folder is dropped before the pattern is joined.
  EXPECT_EQ(List((folder_.path() + "/").c_str(), "*.json"), std::set<std::string>{"y.json"});
}

TEST_F(DirectoryIteratorTest, EmptyListings) {
  struct Case {
    const char* name;
    const char* folder;
    const char* pattern;
  };
  const std::string missing = folder_.PathOf("missing");
  // Each test gets a fresh folder, so nothing but "." and ".." is in it here.
  const Case kCases[] = {
      {"null folder", nullptr, "*"},
      {"only . and ..", folder_.path().c_str(), "*"},
      {"dot entries never match", folder_.path().c_str(), ".*"},
      {"missing folder", missing.c_str(), "*"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    DirectoryIterator it(c.folder, c.pattern);
    // The second call checks that an empty listing stays empty.
    EXPECT_FALSE(it.Next());
    EXPECT_FALSE(it.Next());
  }
}

}  // namespace directory_iterator_test
}  // namespace corvan
