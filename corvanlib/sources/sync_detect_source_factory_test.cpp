/*
 * Checks how CreateSyncDetectSource reads a mode string and its "+"/"-" options, and how the
 * FromFlags variant builds its starting options. Each table case starts from a given options
 * record and calls the factory for "DEV-1". It then compares three things: whether a source came
 * back, the caller's rightSync and cal afterwards, and either the display name or the one warning
 * captured from the message sink. A separate table pins down which bits of the flag word
 * DisambiguationOptions::FromFlags reads.
 */
#include "corvanlib/sources/sync_detect_source_factory.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "testing/support/message_capture.h"

namespace corvan {
namespace sync_detect_source_factory_test {

// Differs from a default record only in the two fields that the mode options can switch, so a case
// can show an option overriding a non-default start.
DisambiguationOptions Options(bool right_sync, int32_t cal) {
  DisambiguationOptions options;
  options.rightSync = right_sync;
  options.cal = cal;
  return options;
}

TEST(CreateSyncDetectSource, ReadsTheModeAndItsOptions) {
  struct Case {
    const char* mode;
    DisambiguationOptions start;
    bool created;
    bool right_sync;  // afterwards, in the caller's record
    int32_t cal;
    const char* display_name;  // or the warning
  };
  const DisambiguationOptions kDefaults;
  // Options apply left to right and the last one wins. "TDM+Right-CAL" from (false, 1) ends with
  // rightSync on and cal 0, and "tdm-RIGHT+right" ends with rightSync on. A bare "+" and a space
  // are not separators, so "tdm+" fails as an option and "tdm right" fails as a mode.
  const Case kCases[] = {
      {"tdm", kDefaults, true, true, 0, "tdm disambiguator (right sync)"},
      {"TDM+Right-CAL", Options(false, 1), true, true, 0, "tdm disambiguator (right sync)"},
      {"auto", Options(false, 1), true, false, 1, "auto disambiguator (cal)"},
      {"Auto", kDefaults, true, true, 0, "auto disambiguator (right sync)"},
      {"synconbeam+cal", kDefaults, true, true, 1, "synconbeam disambiguator (right sync) (cal)"},
      {"framer-right", kDefaults, true, false, 0, "framer disambiguator"},
      {"tdm-RIGHT+right", Options(false, 0), true, true, 0, "tdm disambiguator (right sync)"},
      {"tdm+", kDefaults, false, true, 0,
       "DEV-1: Warning: Unknown disambiguation option \"+\" in: tdm+\n"},
      {"+right", kDefaults, false, true, 0,
       "DEV-1: Warning: Unknown disambiguation mode: +right\n"},
      {"", kDefaults, false, true, 0, "DEV-1: Warning: Unknown disambiguation mode: \n"},
      {"tdm right", kDefaults, false, true, 0,
       "DEV-1: Warning: Unknown disambiguation mode: tdm right\n"},
      {"unknown+cal", kDefaults, false, true, 0,
       "DEV-1: Warning: Unknown disambiguation mode: unknown+cal\n"},
      // Options before the bad one stay applied; none after it are.
      {"tdm+cal+left", kDefaults, false, true, 1,
       "DEV-1: Warning: Unknown disambiguation option \"+left\" in: tdm+cal+left\n"},
      {"tdm-left+cal-right", kDefaults, false, true, 0,
       "DEV-1: Warning: Unknown disambiguation option \"-left\" in: tdm-left+cal-right\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.mode);
    MessageCapture messages;
    // Copies the case's start record, so each case edits only its own copy and the post-call
    // values show exactly what the factory changed.
    DisambiguationOptions options = c.start;
    std::unique_ptr<IPhotonarchSource> source = CreateSyncDetectSource("DEV-1", c.mode, &options);
    // ASSERT rather than EXPECT: a null source must not reach GetDisplayName below.
    ASSERT_EQ(source != nullptr, c.created);
    EXPECT_EQ(options.rightSync, c.right_sync);
    EXPECT_EQ(options.cal, c.cal);
    EXPECT_FALSE(options.emitUnidentified);  // the source's own copy has it on, not the caller's
    if (c.created) {
      EXPECT_EQ(source->GetDisplayName(), c.display_name);
      // A successful creation writes nothing to the sink.
      EXPECT_EQ(messages.Take(), "");
    } else {
      // A failure leaves exactly one warning line, prefixed with the device name and ending in a
      // newline.
      EXPECT_EQ(messages.Take(), c.display_name);
    }
  }
}

TEST(CreateSyncDetectSource, NullOptionsStartFromTheDefaults) {
  // Defaults have rightSync on, so only "+cal" shows up as an addition in the display name.
  std::unique_ptr<IPhotonarchSource> source =
      CreateSyncDetectSource("DEV-2", "framer+cal", nullptr);
  ASSERT_NE(source, nullptr);
  EXPECT_EQ(source->GetDisplayName(), "framer disambiguator (right sync) (cal)");
}

TEST(DisambiguationOptions, FromFlagsSetsItsThreeBits) {
  struct Case {
    int32_t flags;
    bool accept_runts;
    bool reserved_flag;
    int32_t cal;
  };
  // Flag 2 sets acceptRunts, 4 clears reservedFlag and 8 sets cal to 1; flag 1 alone changes
  // nothing. 15 combines all three. -16 has its four low bits clear, so it gives the same record
  // as 0.
  const Case kCases[] = {
      {0, false, true, 0}, {1, false, true, 0}, {2, true, true, 0},   {4, false, false, 0},
      {8, false, true, 1}, {9, false, true, 1}, {15, true, false, 1}, {-16, false, true, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.flags);
    const DisambiguationOptions options = DisambiguationOptions::FromFlags(c.flags);
    // Whatever the flags, rightSync stays on, emitUnidentified stays off and queueCapacity keeps
    // its default.
    EXPECT_TRUE(options.rightSync);
    EXPECT_FALSE(options.emitUnidentified);
    EXPECT_EQ(options.acceptRunts, c.accept_runts);
    EXPECT_EQ(options.reservedFlag, c.reserved_flag);
    EXPECT_EQ(options.cal, c.cal);
    EXPECT_EQ(options.queueCapacity, DisambiguationOptions().queueCapacity);
  }
}

TEST(CreateSyncDetectSourceFromFlags, StartsFromTheFlagWord) {
  // Flag word 9 includes the 8 bit, so cal starts at 1 and "(cal)" appears without any mode
  // option.
  std::unique_ptr<IPhotonarchSource> source = CreateSyncDetectSourceFromFlags("DEV-3", "tdm", 9);
  ASSERT_NE(source, nullptr);
  EXPECT_EQ(source->GetDisplayName(), "tdm disambiguator (right sync) (cal)");
  // The mode's options still apply on top.
  source = CreateSyncDetectSourceFromFlags("DEV-3", "synconbeam-cal-right", 8);
  ASSERT_NE(source, nullptr);
  EXPECT_EQ(source->GetDisplayName(), "synconbeam disambiguator");
  MessageCapture messages;
  // An unknown mode still yields null and a warning carrying this call's device name.
  EXPECT_EQ(CreateSyncDetectSourceFromFlags("DEV-3", "nothing", 0), nullptr);
  EXPECT_EQ(messages.Take(), "DEV-3: Warning: Unknown disambiguation mode: nothing\n");
}

}  // namespace sync_detect_source_factory_test
}  // namespace corvan
