/*
 * Checks that every named mode converts to its name and back. Other numbers get the empty name,
 * and parsing ignores case but rejects anything other than a whole name.
 */
#include "corvanlib/sync/disambiguation_mode.h"

#include <gtest/gtest.h>

#include <string>

namespace corvan {
namespace disambiguation_mode_test {

TEST(DisambiguationMode, NamesAndParsesEveryMode) {
  struct Case {
    int32_t mode;
    const char* name;
  };
  const Case kCases[] = {{0, "tdm"}, {1, "framer"}, {2, "synconbeam"}, {254, "auto"}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_STREQ(DisambiguationModeName(c.mode), c.name);
    EXPECT_EQ(ParseDisambiguationMode(c.name), c.mode);
  }
}

TEST(DisambiguationMode, OtherModesHaveNoName) {
  for (int32_t mode : {3, 253, 255, -1}) {
    SCOPED_TRACE(mode);
    EXPECT_STREQ(DisambiguationModeName(mode), "");
  }
}

TEST(DisambiguationMode, ParsingIgnoresCaseAndRejectsAnythingElse) {
  EXPECT_EQ(ParseDisambiguationMode("FRAMER"), 1);
  EXPECT_EQ(ParseDisambiguationMode("SyncOnBeam"), 2);
  EXPECT_EQ(ParseDisambiguationMode("Auto"), 254);
  // Each text is a name with a trailing space, a letter too few or too many, or inner spaces, or a
  // mode's number as text. Parsing needs a whole case-insensitive name, so each one fails.
  for (const char* name : {"", "tdm ", "frame", "framers", "sync on beam", "2"}) {
    SCOPED_TRACE(std::string("'") + name + "'");
    EXPECT_EQ(ParseDisambiguationMode(name), kDisambiguationUnknown);
  }
  EXPECT_EQ(ParseDisambiguationMode(nullptr), kDisambiguationUnknown);
}

}  // namespace disambiguation_mode_test
}  // namespace corvan
