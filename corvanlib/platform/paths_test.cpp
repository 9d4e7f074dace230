/*
 * Tests the path helpers against real folders: a fixture makes files and folders in a scratch
 * folder and may move the process's working folder into it, since the driver-folder search starts
 * from the working folder. Table-driven cases run under SCOPED_TRACE so a failure names its row.
 * Tests that touch only fixed paths or the process itself use plain TEST without the fixture.
 */
#include "corvanlib/platform/paths.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "corvanlib/platform/file_io.h"
#include "testing/support/temporary_folder.h"

namespace corvan {
namespace paths_test {

namespace fs = std::filesystem;

// A scratch folder, removed afterwards; the working folder is restored too.
class PathsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(root_.ok());
    // The working folder is saved before any test changes it, so TearDown can put it back and
    // later tests, which resolve relative paths against it, are not affected.
    saved_working_ = fs::current_path();
  }
  void TearDown() override { fs::current_path(saved_working_); }

  // Creates any missing parents too, and returns the absolute path for comparing with the search
  // results.
  std::string MakeFolder(const std::string& relative) {
    fs::create_directories(root_.PathOf(relative));
    return root_.PathOf(relative);
  }
  std::string MakeFile(const std::string& relative, const std::string& content = "x") {
    return root_.Write(relative, content);
  }

  TemporaryFolder root_{"paths_test"};
  fs::path saved_working_;
};

// Only one trailing separator is removed, so "/x//" keeps one of its two and joins to
// "/x//a.json"; "/" loses its only character and gains '/' back, giving "/a.json".
TEST(PathJoin, StripsOneTrailingSeparatorOfEitherKind) {
  struct Case {
    const char* folder;
    const char* name;
    const char* joined;
  };
  const Case kCases[] = {
      {"", "a.json", "a.json"},
      {"/x", "a.json", "/x/a.json"},
      {"/x/", "a.json", "/x/a.json"},
      {"/x\\", "a.json", "/x/a.json"},
      {"/x//", "a.json", "/x//a.json"},
      {"/", "a.json", "/a.json"},
      {"rel", "sub/a.json", "rel/sub/a.json"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.folder) + " + " + c.name);
    EXPECT_EQ(Path_Join(c.folder, c.name), c.joined);
  }
}

TEST_F(PathsTest, ExistsAndIsDirectoryTellFilesFromFolders) {
  const std::string folder = MakeFolder("dir");
  const std::string file = MakeFile("file.txt");
  struct Case {
    std::string path;
    bool exists;
    bool is_directory;
  };
  // "/" is the one row outside the scratch folder; a trailing '/' on a folder must still count as
  // a folder.
  const Case kCases[] = {
      {"", false, false},
      {folder, true, true},
      {folder + "/", true, true},
      {file, true, false},
      {root_.PathOf("missing"), false, false},
      {"/", true, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(Path_Exists(c.path), c.exists);
    EXPECT_EQ(Path_IsDirectory(c.path), c.is_directory);
  }
}

TEST(PathQueries, ExecutableAndWorkingFolderAreThoseOfTheProcess) {
  const std::string exe = Path_GetExecutablePath();
  // program_invocation_short_name is the GNU name for the last component of the name the program
  // was run by; the expected full path goes through fs::canonical, so the result must match with
  // links resolved.
  EXPECT_EQ(fs::path(exe).filename(), program_invocation_short_name);  // the name it was run by
  EXPECT_EQ(exe, fs::canonical("/proc/self/exe").string());
  EXPECT_EQ(Path_GetWorkingDirectory(), fs::current_path().string());
}

TEST_F(PathsTest, FindAncestorNamedIgnoresCaseAndStopsAtTheRoot) {
  const std::string bin = MakeFolder("Foo/HOSTKIT/bin");
  EXPECT_EQ(Path_FindAncestorNamed(bin, "Hostkit"), root_.PathOf("Foo/HOSTKIT"));
  // The start itself counts as a candidate, so a name equal to its own last component returns the
  // start.
  EXPECT_EQ(Path_FindAncestorNamed(bin, "BIN"), bin);
  EXPECT_EQ(Path_FindAncestorNamed(bin + "/", "hostkit"), root_.PathOf("Foo/HOSTKIT"));
  EXPECT_EQ(Path_FindAncestorNamed(bin, "NoSuchAncestor"), "");
  // A start that does not exist fails even though the name is among its components.
  EXPECT_EQ(Path_FindAncestorNamed(root_.PathOf("missing/HOSTKIT"), "HOSTKIT"), "");
  EXPECT_EQ(Path_FindAncestorNamed("", "HOSTKIT"), "");
}

TEST_F(PathsTest, FindUpwardTriesTheNearestAncestorFirst) {
  // The comma operator makes the folder before the file is written into it; tool holds the file's
  // path.
  const std::string tool = (MakeFolder("a/b"), MakeFile("a/b/tool"));
  MakeFolder("runtime");
  EXPECT_EQ(Path_FindUpward(tool, "runtime"), root_.PathOf("runtime"));
  MakeFolder("a/runtime");
  // With runtime both at the scratch root and in a, the nearer one in a wins.
  EXPECT_EQ(Path_FindUpward(tool, "runtime"), root_.PathOf("a/runtime"));
  // The search begins beside the start: a start named like the wanted name finds itself.
  EXPECT_EQ(Path_FindUpward(tool, "tool"), tool);
  EXPECT_EQ(Path_FindUpward(root_.PathOf("missing/tool"), "runtime"), "");
  EXPECT_EQ(Path_FindUpward("", "runtime"), "");
}

TEST_F(PathsTest, FindUpwardEndsAtTheRootNotInTheWorkingFolder) {
  // A name that exists only in the working folder must not be found from an unrelated start:
  // past the root there is nothing left to search.
  MakeFolder("work/marker_only_here");
  const std::string start = MakeFolder("elsewhere/deep");
  // Moving into work makes the working folder hold the marker, so a search that fell back to it
  // would find it.
  fs::current_path(root_.PathOf("work"));
  EXPECT_EQ(Path_FindUpward(start, "marker_only_here"), "");
  // The root itself is the last folder tried.
  EXPECT_EQ(Path_FindUpward(start, "proc"), "/proc");
  // A relative start without a parent gives up at once.
  MakeFile("work/tool");
  // The file exists through the working folder, so the empty result comes from the missing parent,
  // not from a failed existence check.
  EXPECT_EQ(Path_FindUpward("tool", "marker_only_here"), "");
}

TEST_F(PathsTest, DriverFolderComesFromTheFirstRootFound) {
  struct Case {
    const char* name;
    const char* working;   // made and entered
    const char* extra;     // another folder to make, or ""
    std::string expected;  // relative to the scratch folder unless it starts with '!'
  };
  // In the third row MainHostrig is the nearer ancestor of bin, yet the Hostkit root is chosen, so
  // Hostkit is looked for first whatever the distance.
  const Case kCases[] = {
      {"Hostkit ancestor", "x/hostkit/bin", "", "x/hostkit/drivers/corvan"},
      {"MainHostrig ancestor", "y/MainHostrig/bin", "", "y/MainHostrig/drivers/corvan"},
      {"Hostkit wins over MainHostrig", "z/Hostkit/MainHostrig/bin", "",
       "z/Hostkit/drivers/corvan"},
      {"corvan folder upward", "p/q/r", "p/corvan", "p/corvan"},
      {"nothing found", "n/m", "", "!drivers/corvan"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // All rows share one scratch folder, so folders from earlier rows remain; no row's working
    // folder lies inside another's, so they do not interfere.
    fs::current_path(MakeFolder(c.working));
    if (*c.extra != '\0') MakeFolder(c.extra);
    const std::string expected =
        c.expected[0] == '!' ? c.expected.substr(1) : root_.PathOf(c.expected);
    EXPECT_EQ(Path_GetDriverFolder(), expected);
  }
}

TEST_F(PathsTest, CorvanFileUpwardIsNoDriverFolder) {
  // A plain file named corvan stands where a matching folder would, and the search must pass over
  // it.
  MakeFile("corvan");
  fs::current_path(MakeFolder("p/q"));
  EXPECT_EQ(Path_GetDriverFolder(), "drivers/corvan");
}

TEST_F(PathsTest, ReadDriverFileReadsInsideTheDriverFolder) {
  MakeFolder("Hostkit/drivers/corvan/resources");
  MakeFile("Hostkit/drivers/corvan/resources/a.json", "{\r\n}\r\n");
  fs::current_path(MakeFolder("Hostkit/bin"));
  // The file is written with CRLF endings and comes back with LF, as Path_ReadTextFile returns it.
  EXPECT_EQ(Path_ReadDriverFile("resources/a.json"), "{\n}\n");
  EXPECT_EQ(Path_ReadDriverFile("resources/missing.json"), "");
}

TEST_F(PathsTest, WriteDriverFileWritesInsideTheDriverFolder) {
  MakeFolder("Hostkit/drivers/corvan/cfg");
  fs::current_path(MakeFolder("Hostkit/bin"));
  ASSERT_TRUE(Path_WriteDriverFile("cfg/a.json", "{\n}\n"));
  EXPECT_EQ(Path_ReadTextFile(root_.PathOf("Hostkit/drivers/corvan/cfg/a.json")), "{\n}\n");
  // The folder is not made for the caller.
  EXPECT_FALSE(Path_WriteDriverFile("missing/a.json", "{}"));
  // The failed write must leave no partly made folder behind.
  EXPECT_FALSE(Path_Exists(root_.PathOf("Hostkit/drivers/corvan/missing")));
}

}  // namespace paths_test
}  // namespace corvan
