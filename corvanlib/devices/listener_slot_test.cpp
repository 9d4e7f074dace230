#include "corvanlib/devices/listener_slot.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace corvan {
namespace listener_slot_test {

struct Listener {
  int id = 0;
};

// Spins, so that two threads leave their waits together; yields after a while, so that a
// loaded machine still lets the other thread run.
template <typename Predicate>
void SpinUntil(Predicate done) {
  for (int spins = 0; !done(); ++spins) {
    if (spins > 4096) std::this_thread::yield();
  }
}

TEST(ListenerSlot, TheLastWriterWinsAndOnlyTheOwnerClears) {
  ListenerSlot<Listener> slot;
  Listener first{1};
  Listener second{2};
  int owner_a = 0;
  int owner_b = 0;
  slot.Set(&owner_a, &first);
  slot.Set(&owner_b, &second);
  EXPECT_EQ(slot.Get(), &second);
  slot.ClearIfOwnedBy(&owner_a);  // no longer its slot
  EXPECT_EQ(slot.Get(), &second);
  slot.Assign(&owner_a, nullptr);
  EXPECT_EQ(slot.Get(), &second);
  slot.Assign(&owner_b, nullptr);
  EXPECT_EQ(slot.Get(), nullptr);
  EXPECT_EQ(slot.Owner(), nullptr);
}

// One connection lets go of the slot while another takes it: whatever the order, the second
// keeps its listener. The two calls are lined up by spinning, round after round, so that their
// steps interleave.
TEST(ListenerSlot, ASetRacingAnotherOwnersClearIsKept) {
  ListenerSlot<Listener> slot;
  Listener leaving_listener{1};
  Listener joining_listener{2};
  int leaving = 0;
  int joining = 0;
  constexpr int kRounds = 50000;
  std::atomic<int> round{0};
  std::atomic<int> cleared{0};
  std::thread clearer([&] {
    for (int r = 1; r <= kRounds; ++r) {
      SpinUntil([&] { return round.load() == r; });
      slot.ClearIfOwnedBy(&leaving);
      cleared.store(r);
    }
  });
  int lost = 0;
  for (int r = 1; r <= kRounds; ++r) {
    slot.Set(&leaving, &leaving_listener);
    round.store(r);
    slot.Set(&joining, &joining_listener);
    SpinUntil([&] { return cleared.load() == r; });
    if (slot.Get() != &joining_listener || slot.Owner() != &joining) ++lost;
  }
  clearer.join();
  EXPECT_EQ(lost, 0) << "of " << kRounds << " rounds";
}

}  // namespace listener_slot_test
}  // namespace corvan
