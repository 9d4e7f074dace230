// The remote test controller's messages, as pxcalib's client takes them: a loopback peer
// accepts the client, sends the input as its whole stream and ends it. The program waits for
// commands until the connection ends, answering each with a status text of what it received.
#include <memory>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "pxcalib/driver/clients/remote_pxcalib_controller.h"
#include "testing/peers/loopback_listener.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace corvan;
  static peers::CLoopbackListener listener;
  FUZZ_CHECK(listener.ok());
  CRemotePxcalibController client(listener.port());
  FUZZ_CHECK(client.Connect() == kRemoteNoError);
  std::unique_ptr<peers::CPeerConnection> peer = listener.Accept(5000);
  FUZZ_CHECK(peer != nullptr);
  peer->Send(std::string(reinterpret_cast<const char*>(data), size));
  peer->EndSending();

  // Every message holds at least its three-byte length field.
  for (size_t messages = 0; messages <= size / 3 + 1; ++messages) {
    int code = 0;
    std::vector<std::string> payloads;
    const int status = client.ReceiveCommand(&code, &payloads);
    if (status == kRemoteConnectionClosed || status == kRemoteReceiveFailed) break;
    FUZZ_CHECK(status == kRemoteNoError || status == kRemoteMalformedCommand);
    if (status == kRemoteNoError) {
      // The code is three characters read as a number: "-99" is the lowest; the caller
      // refuses codes it does not know.
      FUZZ_CHECK(code >= -99 && code <= kRemoteFieldMax);
      client.SendStatusMessage(payloads.empty() ? std::string() : payloads.front());
    } else {
      client.SendErrorStatus(status);
    }
  }
  client.Disconnect();
  return 0;
}
