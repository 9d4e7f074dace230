/*
 * Checks extension splitting on paths with folders, several dots, both separators, leading and
 * trailing dots, and the empty string.
 */
#include "pxcalib/driver/path_names.h"

#include <gtest/gtest.h>

namespace corvan {
namespace path_names_test {

TEST(PathNames, ExtensionIsTheTextAfterTheLastDotOfTheFileName) {
  struct Case {
    const char* path;
    const char* extension;
    const char* stripped;
  };
  // A trailing dot gives an empty extension but is still stripped; a leading dot counts as one, so
  // ".json" strips to "".
  const Case kCases[] = {
      {"out/calib.json", "json", "out/calib"},
      {"a.tar.gz", "gz", "a.tar"},
      {"log", "", "log"},
      {"a.b/c", "", "a.b/c"},
      {"a.b\\c", "", "a.b\\c"},
      {"x.", "", "x"},
      {".json", "json", ""},
      {"out/.hidden", "hidden", "out/"},
      {"", "", ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(Path_GetExtension(c.path), c.extension);
    EXPECT_EQ(Path_StripExtension(c.path), c.stripped);
  }
}

}  // namespace path_names_test
}  // namespace corvan
