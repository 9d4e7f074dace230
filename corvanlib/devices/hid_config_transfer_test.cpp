// Configuration download and upload against a configuration store built in the test from the
// report layouts: get 16 tells the stored size, get 17 hands out the next chunk, set 16 starts
// an upload and set 17 appends to it.
#include <gtest/gtest.h>
#include <zlib.h>

#include <deque>
#include <random>
#include <string>
#include <vector>

#include "corvanlib/config/device_config.h"
#include "corvanlib/devices/device_config_usb.h"
#include "corvanlib/devices/hid_device.h"
#include "corvanlib/devices/hid_transfer_codes.h"
#include "testing/hidsim/hidsim_gtest.h"
#include "testing/support/message_capture.h"

namespace corvan {
namespace hid_config_transfer_test {

using hidsim::Bytes;
using hidsim::Fn;

// The upload tests compare what the device received against this, so they rely on compress2 at the
// default level producing the same bytes as WriteConfig's deflate.
Bytes Compress(const std::string& text) {
  uLongf size = compressBound(text.size());
  Bytes out(size);
  EXPECT_EQ(compress2(out.data(), &size, reinterpret_cast<const Bytef*>(text.data()), text.size(),
                      Z_DEFAULT_COMPRESSION),
            Z_OK);
  out.resize(size);
  return out;
}

// Incompressible text of `length` bytes, the same for every run.
std::string NoiseText(size_t length, uint32_t seed) {
  // The fixed seed makes the text, and therefore its compressed size, repeat between runs.
  std::mt19937 rng(seed);
  std::string text(length, '\0');
  for (char& c : text) c = static_cast<char>(rng());
  return text;
}

// Noise text whose compressed form is exactly `compressed_size` bytes.
std::string TextCompressingTo(size_t compressed_size) {
  // Tries lengths from 40 below the target to 39 above it. If none compresses to exactly the
  // target, the test fails and the empty string is returned.
  for (size_t length = compressed_size > 40 ? compressed_size - 40 : 1;
       length < compressed_size + 40; ++length) {
    const std::string text = NoiseText(length, 11);
    if (Compress(text).size() == compressed_size) return text;
  }
  ADD_FAILURE() << "no noise text compresses to " << compressed_size << " bytes";
  return "";
}

// The device side, as the report table describes it. The stored size and the chunks it serves
// can be set apart, so that a test can make the device lie.
class ConfigStore {
 public:
  explicit ConfigStore(const std::string& path) {
    // Each size request re-queues the stored chunks, so every download starts over from the first
    // chunk. The nullopt returned while stalled is what the tests expect to become
    // kConfigSizeRequestFailed.
    hidsim::SetGetFeatureHandler(path, 16, [this](uint8_t) -> std::optional<Bytes> {
      if (size_stalls) return std::nullopt;
      NextDownload();
      return Bytes{static_cast<uint8_t>(stored_size >> 8), static_cast<uint8_t>(stored_size)};
    });
    hidsim::SetGetFeatureHandler(path, 17, [this](uint8_t) -> std::optional<Bytes> {
      // An empty queue answers with a length byte of 0, which ReadConfig takes as the end, so any
      // number of extra reads are answered.
      if (chunks.empty()) return Bytes(63, 0);  // length 0: the end
      Bytes chunk = chunks.front();
      chunks.pop_front();
      return chunk;
    });
    hidsim::SetSetFeatureHandler(path, 16, [this](const Bytes& report) {
      // report[0] is the report id, so bytes 1 and 2 are the big-endian size. A shorter report
      // leaves -1, which no upload length matches.
      upload_size = report.size() >= 3 ? report[1] << 8 | report[2] : -1;
      upload.clear();
      return true;
    });
    hidsim::SetSetFeatureHandler(path, 17, [this](const Bytes& report) {
      const size_t c = report.size() >= 2 ? report[1] : 0;
      // Refuses a chunk that claims more than 62 bytes or is shorter than its claim.
      if (c > 62 || report.size() < c + 2) return false;
      upload.insert(upload.end(), report.begin() + 2, report.begin() + 2 + c);
      // The upload becomes the stored configuration only when it reaches exactly the announced
      // size, and it is then served in chunks of 62.
      if (static_cast<int>(upload.size()) == upload_size) Store(upload);
      return true;
    });
  }

  // Holds `compressed` as the configuration, served in chunks of `chunk` bytes.
  void Store(const Bytes& compressed, size_t chunk = 62) {
    stored = compressed;
    // The size is cut to 16 bits. Tests overwrite stored_size afterwards to make the reported size
    // disagree with the chunks.
    stored_size = static_cast<uint16_t>(compressed.size());
    chunk_size = chunk;
  }
  void StoreText(const std::string& text) { Store(Compress(text)); }

  // Called at every size request: queue the stored bytes as 63-byte chunk reports.
  void NextDownload() {
    chunks.clear();
    // For example, 311 stored bytes in chunks of 62 give five full chunks and one of 1.
    for (size_t at = 0; at < stored.size(); at += chunk_size) {
      const size_t c = std::min(chunk_size, stored.size() - at);
      Bytes report(63, 0);
      report[0] = static_cast<uint8_t>(c);
      std::copy(stored.begin() + at, stored.begin() + at + c, report.begin() + 1);
      chunks.push_back(report);
    }
    // The hook runs after the chunks are queued, so it can damage, cut or extend the download.
    if (edit_chunks) edit_chunks(&chunks);
  }

  Bytes stored;
  // Until Store is called, the device reports that nothing is stored.
  uint16_t stored_size = 0xFFFF;
  size_t chunk_size = 62;
  bool size_stalls = false;
  // It stays set across downloads until a test clears it.
  std::function<void(std::deque<Bytes>*)> edit_chunks;
  std::deque<Bytes> chunks;
  int upload_size = -1;
  Bytes upload;
};

const char kConfigText[] =
    "{\n   \"device_class\" : \"controller\",\n   \"device_serial_number\" : \"PXR-1\",\n"
    "   \"revision\" : 3\n}\n";

class ConfigTransferTest : public ::testing::Test {
 protected:
  void SetUp() override {
    hidsim::InterfaceSpec iface_spec;
    iface_spec.vendor_id = 0xC0DE;
    iface_spec.product_id = 0x2000;
    iface_spec.serial = L"PXR-1";
    for (int i = 0; i < 2; ++i) {
      iface_spec.interface_number = i;
      interfaces_.push_back(iface_spec);
    }
    device_id_ = hidsim::AddDevice(interfaces_);
    path_ = hidsim::PathsOf(device_id_)[0];  // interface 1 counts from 1
    store_ = std::make_unique<ConfigStore>(path_);
    device_.SetTarget(0xC0DE, 0x2000, "PXR-1", 1);
  }

  // Drops the messages and journal entries left by opening, so later checks see only the transfer.
  void Open() {
    ASSERT_TRUE(device_.Open(true));
    messages_.Take();
    hidsim::ClearJournal();
  }

  // The recorded bytes begin with the report id, so a size upload of 125 appears as 16, 0, 125.
  std::vector<Bytes> Sent(int report_id) {
    std::vector<Bytes> sent;
    for (const hidsim::CallRecord& call : hidsim::Journal(Fn::kSetFeature, path_)) {
      if (call.report_id == report_id) sent.push_back(call.bytes);
    }
    return sent;
  }

  hidsim::ScopedSimulator sim_;
  MessageCapture messages_;
  std::vector<hidsim::InterfaceSpec> interfaces_;
  hidsim::DeviceId device_id_ = 0;
  std::string path_;
  std::unique_ptr<ConfigStore> store_;
  CHidDevice device_;
};

// Downloads through a temporary handle, parses the text, changes it, uploads with WriteConfig and
// downloads again. The reread revision of 4 shows the upload carried the reserialized text and not
// the original.
TEST_F(ConfigTransferTest, RoundTripThroughTheDevice) {
  store_->StoreText(kConfigText);
  std::string text;
  ASSERT_EQ(ReadDeviceConfigFromUsb(0xC0DE, 0x2000, "PXR-1", &text, false, 0), kTransferOk);
  EXPECT_EQ(text, kConfigText);
  EXPECT_EQ(hidsim::OpenHandleCount(), 0);  // the temporary handle is closed

  DeviceConfig config;
  std::string error;
  ASSERT_TRUE(config.ParseJson(&error, text)) << error;
  EXPECT_EQ(config.device_class, kDeviceClassController);
  EXPECT_EQ(config.device_serial_number, "PXR-1");
  EXPECT_EQ(config.revision, 3u);
  // A field the stored text lacked, to show that the change survives the upload.
  config.attached_device_id = "65538";
  const std::string changed = config.SerializeWithNewRevision();

  Open();
  ASSERT_TRUE(device_.WriteConfig(changed));
  EXPECT_EQ(messages_.Take(),
            "Compressed config size is " + std::to_string(Compress(changed).size()) + "\n");
  device_.Close();

  std::string again;
  ASSERT_EQ(ReadDeviceConfigFromUsb(0xC0DE, 0x2000, "PXR-1", &again, true, 0), kTransferOk);
  EXPECT_EQ(again, changed);
  DeviceConfig reread;
  ASSERT_TRUE(reread.ParseJson(&error, again)) << error;
  EXPECT_EQ(reread.revision, 4u);
  EXPECT_EQ(reread.attached_device_id, "65538");
  EXPECT_EQ(reread.device_serial_number, "PXR-1");
}

TEST_F(ConfigTransferTest, DownloadPrintsWhatItRead) {
  const Bytes compressed = Compress(kConfigText);
  store_->Store(compressed, 7);  // short chunks inflate the same
  Open();
  // The pre-filled prefix shows that ReadConfig appends and does not replace.
  std::string text = "kept:";
  ASSERT_EQ(device_.ReadConfig(&text, false), kTransferOk);
  EXPECT_EQ(text, std::string("kept:") + kConfigText);
  char expected[200];
  // The ids are printed in lowercase hex without leading zeros, and both sizes are decimal.
  snprintf(expected, sizeof(expected),
           "PXR-1: Read config of %zu bytes from [vid:c0de, pid:2000] (PXR-1) and inflated to %zu "
           "bytes\n",
           compressed.size(), text.size());
  EXPECT_EQ(messages_.Take(), expected);
}

TEST_F(ConfigTransferTest, DownloadFailuresHaveTheirCodes) {
  // Noise barely compresses, so the stream spans enough chunks for the cases below to damage its
  // second chunk and to cut it after the third.
  const Bytes compressed = Compress(NoiseText(300, 5));  // 311 bytes: six chunks
  ASSERT_GT(compressed.size(), 250u);
  const std::string size_text = std::to_string(compressed.size());
  struct Case {
    const char* name;
    std::function<void(ConfigStore*)> arrange;
    int code;
    std::string message;  // what a non-quiet download prints
  };
  // For "size 0", `used` is always 0, so nothing is inflated and the check for a nonzero size
  // fails. The damaged header flips a bit in the first compressed byte, since byte 0 of a chunk is
  // its length. Cutting to three chunks feeds 3 × 62 = 186 bytes before the empty queue sends the
  // end marker. Both faults in the second chunk stop the download after the first chunk's 62
  // bytes.
  const Case kCases[] = {
      {"size request stalls", [](ConfigStore* s) { s->size_stalls = true; },
       kConfigSizeRequestFailed, "PXR-1: Unable to request config start from device\n"},
      {"nothing stored", [](ConfigStore* s) { s->stored_size = 0xFFFF; }, kConfigNotStored,
       "PXR-1: Device does not have a stored config\n"},
      {"size 8193", [](ConfigStore* s) { s->stored_size = 8193; }, kConfigTooLarge,
       "PXR-1: Not loading device config because its size is too large: 0x2001 bytes\n"},
      {"size 0 never succeeds", [](ConfigStore* s) { s->stored_size = 0; }, kConfigIncomplete,
       "PXR-1: Expected 0 bytes of config but only found 0. Rejecting config\n"},
      {"a damaged stream header",
       [](ConfigStore* s) { s->edit_chunks = [](std::deque<Bytes>* c) { (*c)[0][1] ^= 1; }; },
       kConfigIncomplete,
       "Error unzipping config data: incorrect header check\n"
       "PXR-1: Expected " +
           size_text + " bytes of config but only found 0. Rejecting config\n"},
      {"the stream ends early",
       [](ConfigStore* s) { s->edit_chunks = [](std::deque<Bytes>* c) { c->resize(3); }; },
       kConfigIncomplete,
       "PXR-1: Expected " + size_text + " bytes of config but only found 186. Rejecting config\n"},
      {"a short chunk read",
       [](ConfigStore* s) { s->edit_chunks = [](std::deque<Bytes>* c) { (*c)[1].resize(62); }; },
       kConfigIncomplete,
       "PXR-1: Received short 63 byte packet when expecting config\n"
       "PXR-1: Expected " +
           size_text + " bytes of config but only found 62. Rejecting config\n"},
      {"a chunk claiming 63 bytes",
       [](ConfigStore* s) { s->edit_chunks = [](std::deque<Bytes>* c) { (*c)[1][0] = 63; }; },
       kConfigIncomplete,
       "PXR-1: Config chunk claims 63 bytes, more than the 62 a chunk holds. Rejecting config\n"
       "PXR-1: Expected " +
           size_text + " bytes of config but only found 62. Rejecting config\n"},
  };
  // All cases share one store, so each case first restores the full stream with no stall and no
  // edits.
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    store_->Store(compressed);
    store_->size_stalls = false;
    store_->edit_chunks = nullptr;
    c.arrange(store_.get());
    Open();
    std::string text;
    EXPECT_EQ(device_.ReadConfig(&text, false), c.code);
    EXPECT_EQ(messages_.Take(), c.message);
    // Quiet keeps every message but zlib's own.
    c.arrange(store_.get());
    std::string quiet_text;
    EXPECT_EQ(device_.ReadConfig(&quiet_text, true), c.code);
    const std::string quiet_messages = messages_.Take();
    // The zlib error is printed regardless of `quiet`, so only that first line is expected from a
    // quiet download.
    EXPECT_EQ(quiet_messages, c.message.rfind("Error unzipping", 0) == 0
                                  ? c.message.substr(0, c.message.find('\n') + 1)
                                  : "");
  }
}

TEST_F(ConfigTransferTest, ChunksPastTheStoredSizeAreReadButNotUsed) {
  const Bytes compressed = Compress(kConfigText);
  store_->Store(compressed);
  store_->edit_chunks = [](std::deque<Bytes>* chunks) {
    Bytes garbage(63, 0x01);  // claims 1 byte of garbage after the stream
    chunks->push_back(garbage);
    chunks->push_back(garbage);
  };
  Open();
  std::string text;
  EXPECT_EQ(device_.ReadConfig(&text, true), kTransferOk);
  EXPECT_EQ(text, kConfigText);
  // The size, the data chunks, the two extra ones and the end.
  const size_t data_chunks = (compressed.size() + 61) / 62;
  // Each extra chunk claims 1 byte, but once the stored size is reached nothing more is used, so
  // only the read count shows them. With ceil(n/62) data chunks, the total is 1 + that + 2 + 1.
  EXPECT_EQ(hidsim::Journal(Fn::kGetFeature, path_).size(), 1 + data_chunks + 2 + 1);
}

TEST_F(ConfigTransferTest, ADeviceThatNeverEndsIsLeftAfterTheLargestConfig) {
  store_->Store(Compress(kConfigText));
  // Replaces only the chunk handler. The store's size handler still queues the real chunks, which
  // this handler serves first.
  hidsim::SetGetFeatureHandler(path_, 17, [this](uint8_t) -> std::optional<Bytes> {
    if (!store_->chunks.empty()) {
      Bytes chunk = store_->chunks.front();
      store_->chunks.pop_front();
      return chunk;
    }
    // After the data, each read claims one byte and the end marker never comes, so ReadConfig
    // stops at its read cap. The result is still kTransferOk, because all stored bytes were
    // received.
    return Bytes(63, 1);  // one more byte, for ever
  });
  hidsim::SetJournalLimit(0);
  Open();
  std::string text;
  EXPECT_EQ(device_.ReadConfig(&text, false), kTransferOk);
  EXPECT_EQ(text, kConfigText);
  EXPECT_NE(messages_.Take().find("PXR-1: Config did not end after 8193 chunks\n"),
            std::string::npos);
}

TEST_F(ConfigTransferTest, StoredSizeOf8192IsAccepted) {
  // Exactly the largest size ReadConfig accepts. 8193 is refused.
  const std::string text = TextCompressingTo(8192);
  store_->StoreText(text);
  Open();
  std::string read;
  EXPECT_EQ(device_.ReadConfig(&read, true), kTransferOk);
  EXPECT_EQ(read, text);
}

TEST_F(ConfigTransferTest, UploadSendsTheSizeThenChunksOf62) {
  const std::string text = TextCompressingTo(125);
  const Bytes compressed = Compress(text);
  Open();
  ASSERT_TRUE(device_.WriteConfig(text));
  EXPECT_EQ(Sent(16), std::vector<Bytes>{Bytes({16, 0, 125})});
  const std::vector<Bytes> chunks = Sent(17);
  ASSERT_EQ(chunks.size(), 3u);
  // 125 = 62 + 62 + 1. Each sent report is 64 bytes, because the id is followed by the length byte
  // and 62 data bytes.
  const size_t lengths[] = {62, 62, 1};
  size_t at = 0;
  for (size_t i = 0; i < chunks.size(); ++i) {
    SCOPED_TRACE(i);
    Bytes want(64, 0);
    want[0] = 17;
    want[1] = static_cast<uint8_t>(lengths[i]);
    std::copy(compressed.begin() + at, compressed.begin() + at + lengths[i], want.begin() + 2);
    EXPECT_EQ(chunks[i], want);
    at += lengths[i];
  }
  EXPECT_EQ(store_->stored, compressed);
  // Size first, then a pause before the chunks.
  const std::vector<hidsim::CallRecord> calls = hidsim::Journal(Fn::kSetFeature, path_);
  // calls[0] is the size report and calls[1] is the first chunk. The bound sits below the 100 ms
  // pause to leave some margin.
  EXPECT_GE(calls[1].time - calls[0].time, 0.09);
}

TEST_F(ConfigTransferTest, UploadTheDeviceCouldNotGiveBackIsRefusedUnsent) {
  Open();
  const std::string fits = TextCompressingTo(8192);
  ASSERT_TRUE(device_.WriteConfig(fits));
  EXPECT_EQ(messages_.Take(), "Compressed config size is 8192\n");
  EXPECT_EQ(Sent(17).size(), 133u);  // 8192 = 132 * 62 + 8

  hidsim::ClearJournal();
  // Refused after compression but before any report is sent, which is why the journal stays empty.
  EXPECT_FALSE(device_.WriteConfig(TextCompressingTo(8193)));
  EXPECT_EQ(messages_.Take(), "Compressed size too large\n");
  EXPECT_TRUE(hidsim::Journal(Fn::kSetFeature).empty());

  // What was stored before stays readable.
  std::string read;
  // No size report was sent for the refused upload, so the device still serves the 8192-byte
  // configuration.
  EXPECT_EQ(device_.ReadConfig(&read, true), kTransferOk);
  EXPECT_EQ(read, fits);
}

TEST_F(ConfigTransferTest, UploadFailures) {
  CHidDevice closed;
  // A device that was never opened is refused before any compression.
  EXPECT_FALSE(closed.WriteConfig(kConfigText));

  Open();
  // Failing the first set-feature call hits the size report. It is tried only once, so no chunk
  // follows.
  hidsim::FailNext(Fn::kSetFeature, path_, 1);
  EXPECT_FALSE(device_.WriteConfig(kConfigText));
  std::string printed = messages_.Take();
  EXPECT_NE(printed.find("Unable to write size of config\n"), std::string::npos) << printed;
  EXPECT_EQ(Sent(17).size(), 0u);  // the size is tried once

  const std::string text = TextCompressingTo(200);
  hidsim::Fault fault;
  fault.fn = Fn::kSetFeature;
  fault.path = path_;
  fault.report_id = 17;
  // Two chunk reports pass and the third fails, so the message reports 2 × 62 = 124 bytes sent.
  fault.skip = 2;
  fault.times = hidsim::kForever;
  hidsim::InjectFault(fault);
  EXPECT_FALSE(device_.WriteConfig(text));
  printed = messages_.Take();
  EXPECT_NE(printed.find("Failed to send config chunk after 124 bytes\n"), std::string::npos)
      << printed;
}

TEST_F(ConfigTransferTest, ReadFromUsbRetriesAndClearsAfterAFailure) {
  store_->StoreText(kConfigText);
  // The first download loses its second chunk to a short read.
  bool first = true;
  // Within one download, this shortens the second chunk only when `first` is set, so the read
  // comes back short and the download fails. Every later download is left intact.
  store_->edit_chunks = [&first](std::deque<Bytes>* chunks) {
    if (first && chunks->size() > 1) (*chunks)[1].resize(10);
    first = false;
  };
  // 40-byte chunks guarantee that a second chunk exists to damage. Store keeps edit_chunks set.
  store_->Store(Compress(kConfigText), 40);
  std::string text;
  // With 0 as the last argument there is one attempt, and the empty text shows that whatever the
  // first chunk inflated was discarded.
  EXPECT_EQ(ReadDeviceConfigFromUsb(0xC0DE, 0x2000, "PXR-1", &text, true, 0), kConfigIncomplete);
  EXPECT_EQ(text, "");

  first = true;
  // `first` is set again, so this call's first attempt fails as well. With 1 as the last argument,
  // a second attempt delivers the text.
  EXPECT_EQ(ReadDeviceConfigFromUsb(0xC0DE, 0x2000, "PXR-1", &text, true, 1), kTransferOk);
  EXPECT_EQ(text, kConfigText);  // nothing of the failed attempt is left
  EXPECT_EQ(hidsim::OpenHandleCount(), 0);
}

TEST_F(ConfigTransferTest, ReadFromUsbOfAnAbsentDevice) {
  std::string text;
  EXPECT_EQ(ReadDeviceConfigFromUsb(0xC0DE, 0x2000, "PXR-9", &text, false, 3), kConfigOpenFailed);
  // The same ids appear in hex in the first message and in decimal in the second: 49374 is 0xC0DE
  // and 8192 is 0x2000.
  EXPECT_EQ(messages_.Take(),
            "CHidDevice: Can't open USB device VID 0000c0de, PID 00002000 PXR-9 1\n"
            "Could not open device 49374, 8192, PXR-9 to read its config\n");
  EXPECT_EQ(ReadDeviceConfigFromUsb(0xC0DE, 0x2000, "PXR-9", &text, true, 0), kConfigOpenFailed);
  EXPECT_EQ(messages_.Take(), "");
}

}  // namespace hid_config_transfer_test
}  // namespace corvan
