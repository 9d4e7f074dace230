// The receiver commands, run through the console's body against simulated receivers.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "photonarch_console/console_program_test.h"

namespace corvan {
namespace dongle_commands_test {

using hidsim::Bytes;
using hidsim::Fn;

// The payload the tests expect after codes 0xAF and 0x86.
const Bytes kWipe = {'w', 'i', 'p', 'e'};

class DongleCommandsTest : public ConsoleProgramTest {
 protected:
  // A receiver; without a connected wireless device it does not answer feature report 5.
  void AddDongle(const std::string& serial, uint32_t stamp, bool connected) {
    hidsim::ReceiverOptions options;
    options.serial = serial;
    options.keepalive_stamp = stamp;
    std::string path;
    AddReceiver(options, &path);
    paths_[serial] = path;
    if (!connected) {
      // Report 5 gets no answer, so HasConnectedDevice is false for this receiver.
      hidsim::SetGetFeatureHandler(path, 5, [](uint8_t) { return std::nullopt; });
    }
  }
  // Receiver commands with `code` sent to the receiver, their payloads as far as the length
  // byte says.
  std::vector<Bytes> Sent(const std::string& serial, uint8_t code) {
    std::vector<Bytes> payloads;
    // The journal keeps every set feature report of this receiver, successful or not, across the
    // whole console run.
    for (const hidsim::CallRecord& call : hidsim::Journal(Fn::kSetFeature, paths_.at(serial))) {
      const Bytes& b = call.bytes;
      // Keeps only successful sets of report 255 with this code. The length check makes sure the
      // slice below stays inside the recorded bytes.
      if (call.result >= 0 && b.size() >= 3 && b[0] == 255 && b[1] == code &&
          b.size() >= 3u + b[2]) {
        // Bytes 3 onward: after the report id, code and length bytes.
        payloads.emplace_back(b.begin() + 3, b.begin() + 3 + b[2]);
      }
    }
    return payloads;
  }

  // Serial to simulated path, for the journal and for injected failures.
  std::map<std::string, std::string> paths_;
};

TEST_F(DongleCommandsTest, PairingEveryReceiverSkipsConnectedOnesUnlessForced) {
  AddTracker("PX-1501", SensorConfig(6));
  AddDongle("RCV-B", 22, false);
  AddDongle("RCV-A", 11, true);
  // 15000 is 0x3A98, sent low byte first after enable 1.
  const Bytes pair15000 = {1, 0x98, 0x3A};
  EXPECT_EQ(Replies({"pairall"}, {"/serial", "PX-1501"}), std::vector<std::string>{""});
  EXPECT_NE(messages_.Take().find("Skipping connected dongle RCV-A\n"), std::string::npos);
  // The connected receiver got no pairing request at all.
  EXPECT_TRUE(Sent("RCV-A", 0xAD).empty());
  EXPECT_EQ(Sent("RCV-B", 0xAD), std::vector<Bytes>{pair15000});

  // Clears the journal so that only forcepairall's sets are checked next.
  hidsim::ClearJournal();
  EXPECT_EQ(Replies({"forcepairall"}, {"/serial", "PX-1501"}), std::vector<std::string>{""});
  EXPECT_EQ(messages_.Take().find("Skipping"), std::string::npos);
  EXPECT_EQ(Sent("RCV-A", 0xAD), std::vector<Bytes>{pair15000});
  EXPECT_EQ(Sent("RCV-B", 0xAD), std::vector<Bytes>{pair15000});
}

TEST_F(DongleCommandsTest, EveryReceiverIsDescribedUnpairedAndReset) {
  AddTracker("PX-1502", SensorConfig(6));
  AddDongle("RCV-B", 22, false);
  AddDongle("RCV-A", 11, true);
  // Each command gives one reply. RCV-A comes before RCV-B although it was added later. RCV-B has
  // no connected device, so its entry ends after the stamp's comma.
  EXPECT_EQ(
      Replies({"dongleinfo", "unpairall", "dongleresetall", "deviceinfo"}, {"/serial", "PX-1502"}),
      (std::vector<std::string>{"Dongles:RCV-A,11,VRC-RCV-A;RCV-B,22,\n", "", "",
                                "DEVICEINFO serial=PX-1502 device_class=generic_tracker\n"}));
  const std::string messages = messages_.Take();
  for (const char* serial : {"RCV-A", "RCV-B"}) {
    SCOPED_TRACE(serial);
    EXPECT_EQ(Sent(serial, 0xAF), std::vector<Bytes>{kWipe});
    EXPECT_EQ(Sent(serial, 0x86), std::vector<Bytes>{kWipe});
    // The reset message of every receiver appears in the captured messages.
    EXPECT_NE(messages.find(std::string("Dongle ") + serial +
                            " reset to factory defaults. On next power cycle, automatic "
                            "pairing will begin.\n"),
              std::string::npos)
        << messages;
  }
}

TEST_F(DongleCommandsTest, TheConnectedReceiverPairsForgetsAndResets) {
  AddDongle("RCV-C", 33, true);
  EXPECT_EQ(Replies({"pair", "unpair", "donglereset"}, {"/serial", "RCV-C"}),
            (std::vector<std::string>{"", "",
                                      "Dongle RCV-C reset to factory defaults. On next power "
                                      "cycle, automatic pairing will begin.\n"}));
  // 10000 is 0x2710, sent as {0x10, 0x27}.
  EXPECT_EQ(Sent("RCV-C", 0xAD), std::vector<Bytes>{Bytes({1, 0x10, 0x27})});  // 10000
  EXPECT_EQ(Sent("RCV-C", 0xAF), std::vector<Bytes>{kWipe});
  EXPECT_EQ(Sent("RCV-C", 0x86), std::vector<Bytes>{kWipe});

  hidsim::ClearJournal();
  // Every set of report 255 on this receiver fails from now on, so the reset cannot go through.
  hidsim::InjectFault({Fn::kSetFeature, hidsim::Fault::Action::kFail, paths_.at("RCV-C"), 255, 0,
                       hidsim::kForever});
  EXPECT_EQ(Replies({"donglereset"}, {"/serial", "RCV-C"}),
            std::vector<std::string>{"Failed to send factory reset to dongle RCV-C\n"});
}

TEST_F(DongleCommandsTest, AWiredDeviceIsNoDongle) {
  AddTracker("PX-1503", SensorConfig(6));
  AddDongle("RCV-D", 44, true);
  // On a tracker, donglereset only prints its hint, and pair falls back to RequestPairing.
  EXPECT_EQ(Replies({"donglereset", "pair"}, {"/serial", "PX-1503"}),
            (std::vector<std::string>{"Connect to a dongle first\n", ""}));
  EXPECT_TRUE(Sent("RCV-D", 0x86).empty());
  // The tracker received exactly one pairing request, with argument 0.
  EXPECT_EQ(tracker_->HostState().pairing_requests, std::vector<int>{0});
}

}  // namespace dongle_commands_test
}  // namespace corvan
