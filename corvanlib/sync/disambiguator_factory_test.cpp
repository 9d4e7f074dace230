/*
 * Checks that the factory builds the matching strategy for each mode and passes on the given
 * options and sensor type. It also checks that null options still build objects and that any other
 * mode builds nothing.
 */
#include <gtest/gtest.h>

#include "corvanlib/records/device_ticks.h"
#include "corvanlib/sync/disambiguation_mode.h"
#include "corvanlib/sync/disambiguator.h"

namespace corvan {
namespace disambiguator_factory_test {

TEST(DisambiguatorFactory, BuildsSyncOnBeamWithTheOptionsAndType) {
  DisambiguationOptions options;
  options.queueCapacity = 1;
  IDisambiguator* sob = CreateDisambiguator(kDisambiguationSyncOnBeam, &options, 9);
  ASSERT_NE(sob, nullptr);
  EXPECT_EQ(sob->GetMode(), kDisambiguationSyncOnBeam);
  EXPECT_EQ(sob->GetSensorType(), 9u);
  // The capacity of 1 took effect: of two messages only the newer stays.
  sob->ProcessChannelSync(0, 0, 0, 1.0);
  sob->ProcessChannelSync(1, 0, 0, 1.001);
  std::string message;
  ASSERT_TRUE(sob->PopMessage(&message));
  EXPECT_EQ(message, "SOB: add S-2 also seeing S-1\n");
  // Nothing is left, so this pop fails and leaves message as it was.
  EXPECT_FALSE(sob->PopMessage(&message));
  DestroyDisambiguator(sob);
}

TEST(DisambiguatorFactory, BuildsTdmWithTheOptionsAndType) {
  DisambiguationOptions options;
  options.queueCapacity = 1;
  IDisambiguator* tdm = CreateDisambiguator(kDisambiguationTdm, &options, 5);
  ASSERT_NE(tdm, nullptr);
  EXPECT_EQ(tdm->GetMode(), kDisambiguationTdm);
  EXPECT_EQ(tdm->GetSensorType(), 5u);
  // 125 ticks of latency: a width of 6725 ticks is accepted, one more tick is too long.
  tdm->ProcessSensorHit(0, 2.0, TicksToSeconds(6725));
  tdm->ProcessSensorHit(0, 2.1, TicksToSeconds(6726));
  DisambiguatorStats stats;
  // Without reset the counters stay as they are, so the object could be queried again.
  tdm->GetStats(&stats, false);
  EXPECT_EQ(stats.total, 1);
  EXPECT_EQ(stats.invalid_long, 1);
  DestroyDisambiguator(tdm);
}

TEST(DisambiguatorFactory, NullOptionsMeanTheDefaults) {
  for (int32_t mode : {kDisambiguationTdm, kDisambiguationFramer, kDisambiguationSyncOnBeam}) {
    SCOPED_TRACE(mode);
    // Sensor type 0 and null options; only construction and the mode are checked.
    IDisambiguator* disambiguator = CreateDisambiguator(mode, nullptr, 0);
    ASSERT_NE(disambiguator, nullptr);
    EXPECT_EQ(disambiguator->GetMode(), mode);
    DestroyDisambiguator(disambiguator);
  }
}

TEST(DisambiguatorFactory, OtherModesBuildNothing) {
  // 254 is auto and 255 is unknown; neither has a built-in strategy.
  for (int32_t mode : {254, 255, 3, -1}) {
    SCOPED_TRACE(mode);
    EXPECT_EQ(CreateDisambiguator(mode, nullptr, 0), nullptr);
  }
  DestroyDisambiguator(nullptr);  // ignored
}

}  // namespace disambiguator_factory_test
}  // namespace corvan
