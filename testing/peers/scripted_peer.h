#pragma once

// A scripted TCP peer for the calibration program's two loopback protocols: it listens on
// 127.0.0.1, takes one client, and plays a script of messages it expects and messages it sends,
// with timing (a reply after a delay, split across writes, a close), then hands back a
// transcript. Framing follows the protocol: the robot-arm relay's four-digit body length or
// the remote test controller's three-digit one (wire_frames.h).
//
//   ScriptedPeer relay(kRobotRelayPort, Framing::kRelay);   // a fixed port: RESOURCE_LOCK it
//   PeerScript script;
//   script.Expect("0013300").Send("0013OK").Expect("0002").SendSplit("0002OK,FALSE", {4}, 20);
//   relay.Start(script);
//   ... run the client ...
//   PeerResult result = relay.Finish(5000);   // result.passed, result.transcript
//
// The same scripts run from a file in the small program `scripted_peer` (scripted_peer_main.cpp;
// the text form is under ParsePeerScript).

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "testing/peers/loopback_listener.h"

namespace corvan {
namespace peers {

enum class Framing {
  kRelay,          // "%04d" body length
  kRemoteControl,  // "%03d" body length
};

struct PeerStep {
  enum class Kind {
    kExpect,       // read one framed message; it must equal `text` (unless `any`)
    kSend,         // after `delay_ms`, send `text` framed (or as it is with `raw`), in the pieces
                   // `split` gives (byte counts; the rest goes last), `pause_ms` apart
    kHandle,       // answer `count` messages (-1: until the client closes) with the handler
    kClose,        // end the connection (a reset with `reset`)
    kExpectClose,  // the client ends the connection within the step limit
  };
  Kind kind = Kind::kExpect;
  std::string text;
  bool any = false;
  bool raw = false;
  int delay_ms = 0;
  std::vector<size_t> split;
  int pause_ms = 20;
  int count = 1;
  bool reset = false;
};

class PeerScript {
 public:
  PeerScript& Expect(const std::string& body);
  PeerScript& ExpectAny();
  PeerScript& Send(const std::string& body, int delay_ms = 0);
  PeerScript& SendSplit(const std::string& body, std::vector<size_t> split, int pause_ms = 20);
  PeerScript& SendRaw(const std::string& bytes, int delay_ms = 0);  // no length field
  PeerScript& Handle(int count);
  PeerScript& Close(bool reset = false);
  PeerScript& ExpectClose();

  std::vector<PeerStep> steps;
};

// The text form of a script, one step a line; blank lines and lines starting with '#' are
// skipped. The message is the rest of the line after one blank, taken as it stands.
//   expect <body>           expect-any
//   send <body>             send-after <ms> <body>
//   send-split <n,n,...> <pause ms> <body>
//   send-raw <bytes>        handle <count, -1 until closed>
//   close                   reset                   expect-close
bool ParsePeerScript(const std::string& text, PeerScript* script, std::string* error);

struct PeerResult {
  bool passed = false;
  std::string failure;  // the first step that went wrong
  // One line a step: "accept", "recv <body>", "send <body>", "close", "closed by client".
  std::vector<std::string> transcript;
};

// The transcript, one line each, to a file; false when it cannot be written.
bool WriteTranscript(const PeerResult& result, const std::string& path);

class ScriptedPeer {
 public:
  // The reply to one message the client sent, for kHandle; nullopt sends none.
  using Handler = std::function<std::optional<std::string>(const std::string& body)>;

  // Listens at once on `port` (0: a free one).
  ScriptedPeer(uint16_t port, Framing framing);
  ~ScriptedPeer();  // waits for the script to end
  ScriptedPeer(const ScriptedPeer&) = delete;
  ScriptedPeer& operator=(const ScriptedPeer&) = delete;

  bool ok() const { return listener_.ok(); }
  uint16_t port() const { return listener_.port(); }
  // Replaces the handler. By default a relay answers its four commands as a robot at rest
  // would ("0012OK", "0013OK", "0002OK,FALSE", "0006OK,FALSE"); a controller answers nothing.
  void SetHandler(Handler handler);
  // Each step may take this long (accepting the client included) before the script fails.
  void SetStepLimit(int milliseconds) { step_limit_ms_ = milliseconds; }

  // Keeps the port listening after a script has taken its client, so that further scripts can
  // follow (Start again once Finish has seen the last one end); a client that connects between
  // two scripts waits for the next. By default the port refuses once a client was taken.
  void KeepListening() { keep_listening_ = true; }
  // Plays the script on the peer's own thread.
  void Start(PeerScript script);
  // Waits up to `timeout_ms` for the script to end; a script still running fails.
  PeerResult Finish(int timeout_ms);

 private:
  void Play(const PeerScript& script);
  bool ReadMessage(CPeerConnection* connection, std::string* body, int timeout_ms);
  std::string Frame(const std::string& body) const;
  bool SendStep(CPeerConnection* connection, const PeerStep& step);
  void Note(const std::string& line);
  void Fail(const std::string& why);

  CLoopbackListener listener_;
  const Framing framing_;
  Handler handler_;
  int step_limit_ms_ = 5000;
  bool keep_listening_ = false;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable ended_;
  PeerResult result_;
  bool done_ = false;
};

// The relay's answer to a command as a robot at rest would give it.
std::optional<std::string> RelayAtRest(const std::string& body);

}  // namespace peers
}  // namespace corvan
