#include <gtest/gtest.h>

#include "corvanlib/sync/disambiguation_mode.h"
#include "corvanlib/sync/disambiguator.h"

namespace corvan {
namespace {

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
  EXPECT_FALSE(sob->PopMessage(&message));
  DestroyDisambiguator(sob);
}

TEST(DisambiguatorFactory, NullOptionsMeanTheDefaults) {
  IDisambiguator* sob = CreateDisambiguator(kDisambiguationSyncOnBeam, nullptr, 0);
  ASSERT_NE(sob, nullptr);
  EXPECT_EQ(sob->GetMode(), kDisambiguationSyncOnBeam);
  DestroyDisambiguator(sob);
}

TEST(DisambiguatorFactory, OtherModesBuildNothing) {
  for (int32_t mode : {254, 255, 3, -1}) {
    SCOPED_TRACE(mode);
    EXPECT_EQ(CreateDisambiguator(mode, nullptr, 0), nullptr);
  }
  DestroyDisambiguator(nullptr);  // ignored
}

}  // namespace
}  // namespace corvan
