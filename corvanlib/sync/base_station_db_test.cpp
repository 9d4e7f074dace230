/*
 * Tests the base-station registry on registries of their own, filled through the test peer with
 * state the programs never add. The fixture gathers printed messages into a string and gives
 * listeners a shared journal, so each test checks both what was printed and which listener heard
 * what, in order. Cases cover look-up and time-ordered listing, stopping tracking, listener order,
 * universes taking in bases, choosing the current universe id, Clear, and readers running beside a
 * writer.
 */
#include "corvanlib/sync/base_station_db.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "corvanlib/platform/message_sink.h"
#include "corvanlib/sync/base_station_db_test_peer.h"

namespace corvan {
namespace base_station_db_test {

using Peer = BaseStationDbTestPeer;

BaseStationInfo Base(uint32_t serial) {
  BaseStationInfo info;
  info.valid = true;
  info.serialNumber = serial;
  info.baseCalibration.assign(14, 0.0);
  return info;
}

// Writes down every call, in order, with the listener's name.
class RecordingListener : public IPhotonarchDBListener {
 public:
  RecordingListener(const char* name, std::vector<std::string>* journal)
      : name_(name), journal_(journal) {}
  void OnBaseAdded(uint32_t serial) override { Note("added " + std::to_string(serial)); }
  void OnBaseChanged(uint32_t serial) override { Note("changed " + std::to_string(serial)); }
  void OnBaseRemoved(uint32_t serial) override { Note("removed " + std::to_string(serial)); }
  void OnTrackingUniverseChanged(CPhotonarchDBUniverse* universe) override {
    Note(universe == nullptr ? "tracking none" : "tracking " + std::to_string(universe->id()));
  }
  void OnUniverseListChanged() override { Note("universes"); }

 private:
  // The name prefix lets one journal shared by several listeners show who was told what, in call
  // order.
  void Note(const std::string& what) { journal_->push_back(name_ + ": " + what); }
  std::string name_;
  std::vector<std::string>* journal_;
};

// Messages go to the test instead of standard output while it runs.
class BaseStationDbTest : public testing::Test {
 protected:
  void SetUp() override {
    // Every printed text is appended to messages_; TearDown installs an empty function, so no
    // message lands in the fixture's string after the test.
    MessageSink_SetListener(0, [this](const char* text) { messages_ += text; });
  }
  void TearDown() override { MessageSink_SetListener(0, {}); }

  // A registry per test, apart from the process-wide one, so tests never see each other's bases.
  std::unique_ptr<BaseStationDb> db_ = Peer::MakeRegistry();
  std::string messages_;
  std::vector<std::string> journal_;
};

TEST_F(BaseStationDbTest, FindsAndListsBasesByUpdateTime) {
  BaseStationRecord* late = Peer::AddBase(db_.get(), Base(0xA), {5, 1ull << 63});  // unsigned
  Peer::AddBase(db_.get(), Base(0xB), {7});
  Peer::AddBase(db_.get(), Base(0xC));  // no update: time 0
  Peer::AddBase(db_.get(), Base(0xD), {1, 2, 3});
  EXPECT_EQ(db_->FindBase(0xA), late);
  EXPECT_EQ(db_->FindBase(0xA)->info.serialNumber, 0xAu);
  EXPECT_EQ(db_->FindBase(0xE), nullptr);
  // The 99 shows ListBases empties the vector before filling it.
  std::vector<uint32_t> serials = {99};
  EXPECT_TRUE(db_->ListBases(&serials));
  // Ordered by each base's last stamp: 0xC has none so 0, 0xD 3, 0xB 7, 0xA 2^63; 0xA's earlier
  // stamp 5 plays no part.
  EXPECT_EQ(serials, (std::vector<uint32_t>{0xC, 0xD, 0xB, 0xA}));
}

TEST_F(BaseStationDbTest, StopTrackingWithoutAUniverseDoesNothing) {
  RecordingListener listener("l", &journal_);
  Peer::AddListener(db_.get(), &listener);
  // Listening but not current: StopTracking returns early, so both listeners stay.
  Peer::AddUniverse(db_.get(), 3, /*listening=*/true, /*current=*/false);
  db_->StopTracking();
  EXPECT_EQ(messages_, "");
  EXPECT_TRUE(journal_.empty());
  EXPECT_EQ(Peer::ListenerCount(db_.get()), 2u);
}

TEST_F(BaseStationDbTest, StopTrackingDropsTheUniverseAndTellsTheOthers) {
  RecordingListener first("first", &journal_);
  RecordingListener second("second", &journal_);
  Peer::AddListener(db_.get(), &first);
  CPhotonarchDBUniverse* universe =
      Peer::AddUniverse(db_.get(), 18446744073709551615ull, /*listening=*/true, /*current=*/true);
  Peer::AddListener(db_.get(), &second);
  Peer::AddListener(db_.get(), universe);  // listed twice: both entries go

  db_->StopTracking();
  EXPECT_EQ(messages_, "Stopped tracking with universe 18446744073709551615\n");
  // The universe is dropped before notifying, so only the two outside listeners are told, in list
  // order.
  EXPECT_EQ(journal_, (std::vector<std::string>{"first: tracking none", "second: tracking none"}));
  EXPECT_EQ(Peer::ListenerCount(db_.get()), 2u);
  EXPECT_EQ(Peer::CurrentUniverse(db_.get()), nullptr);

  db_->StopTracking();  // nothing left to stop
  EXPECT_EQ(journal_.size(), 2u);
}

TEST_F(BaseStationDbTest, NotifyListenersInListOrder) {
  RecordingListener a("a", &journal_);
  RecordingListener b("b", &journal_);
  Peer::AddListener(db_.get(), &a);
  Peer::AddListener(db_.get(), &b);
  db_->NotifyListeners([](IPhotonarchDBListener* listener) { listener->OnBaseChanged(42); });
  EXPECT_EQ(journal_, (std::vector<std::string>{"a: changed 42", "b: changed 42"}));
}

TEST_F(BaseStationDbTest, UniverseTakesInKnownBasesOnce) {
  BaseStationRecord* base = Peer::AddBase(db_.get(), Base(0x51), {10});
  CPhotonarchDBUniverse* universe = Peer::AddUniverse(db_.get(), 9, false, false);

  // Unknown to the registry: OnBaseAdded returns early and OnBaseChanged forwards to it, so
  // changed_ stays false.
  universe->OnBaseAdded(0x52);  // unknown to the registry
  universe->OnBaseChanged(0x52);
  EXPECT_TRUE(universe->bases().empty());
  EXPECT_FALSE(Peer::Changed(db_.get()));

  // OnBaseChanged on a base the universe lacks goes through OnBaseAdded, which stores the
  // registry's own record pointer and sets changed_.
  universe->OnBaseChanged(0x51);  // new to the universe: added
  ASSERT_EQ(universe->bases().size(), 1u);
  EXPECT_TRUE(Peer::Changed(db_.get()));
  const CPhotonarchDBUniverse::Entry& entry = universe->bases().at(0x51);
  EXPECT_EQ(entry.base, base);
  EXPECT_EQ(entry.serial, 0x51u);
  EXPECT_EQ(entry.second_serial, 0x51u);
  EXPECT_EQ(entry.reserved, 0u);
  for (const CPhotonarchDBUniverse::Pose* pose : {&entry.pose, &entry.second_pose}) {
    EXPECT_EQ(pose->rotation[0], 0.0f);
    EXPECT_EQ(pose->rotation[1], 0.0f);
    EXPECT_EQ(pose->rotation[2], 0.0f);
    EXPECT_EQ(pose->rotation[3], 1.0f);
    EXPECT_EQ(pose->position[0], 0.0f);
    EXPECT_EQ(pose->position[1], 0.0f);
    EXPECT_EQ(pose->position[2], 0.0f);
  }

  // Already held: both calls leave the single entry untouched.
  universe->OnBaseAdded(0x51);
  universe->OnBaseChanged(0x51);
  EXPECT_EQ(universe->bases().size(), 1u);
}

TEST_F(BaseStationDbTest, RecomputeUniverseChoosesTheCurrentId) {
  struct Record {
    const char* name;  // map order is name order
    bool in_use;
    uint32_t flags;
    int32_t id;
    int32_t kind;
    std::set<uint32_t> serials;
  };
  struct Case {
    const char* name;
    std::vector<Record> records;
    int32_t current_before;
    int32_t current_after;
    std::set<uint32_t> serials;
  };
  // In the flags case only d takes part, since flag 2 lies outside the 0x5 mask, so 8 wins though
  // its kind is 3; with flags 5 no record takes part, so the id falls to 0 while serial 1 is still
  // collected.
  const Case kCases[] = {
      {"no records", {}, 7, 0, {}},
      {"first of kind 1 wins",
       {{"a", true, 0, 5, 2, {1}}, {"b", true, 0, 6, 1, {2}}, {"c", true, 0, 8, 1, {3}}},
       5,
       6,
       {1, 2, 3}},
      {"the current id stays while it takes part",
       {{"a", true, 0, 5, 2, {}}, {"b", true, 0, 6, 3, {}}},
       6,
       6,
       {}},
      {"else the first taking part",
       {{"a", true, 0, 5, 2, {}}, {"b", true, 0, 6, 3, {}}},
       9,
       5,
       {}},
      {"flags 1 and 4 and id 0 keep records out",
       {{"a", true, 1, 5, 1, {1}},
        {"b", true, 4, 6, 1, {2}},
        {"c", true, 0, 0, 1, {3}},
        {"d", true, 2, 8, 3, {4}}},
       0,
       8,
       {1, 2, 3, 4}},
      {"unused records count for nothing",
       {{"a", false, 0, 5, 1, {1}}, {"b", true, 0, 6, 2, {2}}},
       5,
       6,
       {2}},
      {"none takes part", {{"a", true, 5, 5, 1, {1}}}, 5, 0, {1}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // A fresh registry per case keeps one case's records and current id out of the next.
    std::unique_ptr<BaseStationDb> db = Peer::MakeRegistry();
    for (const Record& r : c.records) {
      Peer::AddUniverseRecord(db.get(), r.name, r.in_use, r.flags, r.id, r.kind, r.serials);
    }
    Peer::SetCurrentUniverseId(db.get(), c.current_before);
    db->RecomputeUniverse();
    EXPECT_EQ(Peer::CurrentUniverseId(db.get()), c.current_after);
    EXPECT_EQ(Peer::UniverseSerials(db.get()), c.serials);
  }
}

TEST_F(BaseStationDbTest, ClearForgetsEverythingAndKeepsOutsideListeners) {
  RecordingListener outside("outside", &journal_);
  Peer::AddListener(db_.get(), &outside);
  Peer::AddBase(db_.get(), Base(0x1), {1});
  Peer::AddUniverse(db_.get(), 4, /*listening=*/true, /*current=*/true);
  Peer::AddUniverse(db_.get(), 5, /*listening=*/true, /*current=*/false);
  // Id 4 with kind 1 makes RecomputeUniverse choose 4, so the test can see Clear reset it to 0.
  Peer::AddUniverseRecord(db_.get(), "u", true, 0, 4, 1, {0x1});
  db_->RecomputeUniverse();
  ASSERT_EQ(Peer::CurrentUniverseId(db_.get()), 4);

  db_->Clear();
  // StopTracking inside Clear reports universe 4 and tells the outside listener before the
  // universes are destroyed.
  EXPECT_EQ(messages_, "Stopped tracking with universe 4\n");
  EXPECT_EQ(journal_, std::vector<std::string>{"outside: tracking none"});
  EXPECT_EQ(db_->FindBase(0x1), nullptr);
  EXPECT_EQ(Peer::CurrentUniverseId(db_.get()), 0);
  EXPECT_TRUE(Peer::UniverseSerials(db_.get()).empty());
  // The untracked universe was destroyed too, so it must no longer be told anything.
  EXPECT_EQ(Peer::ListenerCount(db_.get()), 1u);
  db_->NotifyListeners([](IPhotonarchDBListener* listener) { listener->OnBaseAdded(2); });
  EXPECT_EQ(journal_.back(), "outside: added 2");
}

// Readers on other threads see each base whole: the lock covers the map.
TEST_F(BaseStationDbTest, ReadersRunBesideAWriter) {
  constexpr uint32_t kBases = 200;
  std::atomic<bool> written{false};
  std::atomic<int> bad_reads{0};
  auto reader = [&] {
    std::vector<uint32_t> serials;
    // A listed serial that FindBase misses or finds with another serial counts as a bad read; none
    // should occur while the lock covers the map.
    while (!written.load()) {
      db_->ListBases(&serials);
      for (uint32_t serial : serials) {
        const BaseStationRecord* base = db_->FindBase(serial);
        if (base == nullptr || base->info.serialNumber != serial) ++bad_reads;
      }
    }
  };
  std::thread first(reader);
  std::thread second(reader);
  for (uint32_t serial = 1; serial <= kBases; ++serial) {
    // Base n gets stamp n, so the final list runs 1 first to 200 last.
    Peer::AddBase(db_.get(), Base(serial), {serial});
  }
  written = true;
  first.join();
  second.join();
  EXPECT_EQ(bad_reads.load(), 0);
  std::vector<uint32_t> serials;
  ASSERT_TRUE(db_->ListBases(&serials));
  EXPECT_EQ(serials.size(), kBases);
  EXPECT_EQ(serials.front(), 1u);
  EXPECT_EQ(serials.back(), kBases);
}

}  // namespace base_station_db_test
}  // namespace corvan
