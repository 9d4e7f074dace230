/*
 * Builds scripts of peer steps and plays them on a worker thread against one client. Each
 * PeerScript builder appends a PeerStep, and ParsePeerScript maps text lines onto the same
 * builders. ScriptedPeer binds its listener at construction; Start runs Play on a new thread,
 * which accepts once and walks the steps in order until the first failure. Play records transcript
 * lines and the first failure through Note and Fail under mutex_. Finish waits on ended_ for done_
 * and returns a copy of the result. The Framing chosen at construction decides which wire_frames
 * functions frame each write and read.
 */
#include "testing/peers/scripted_peer.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <utility>

#include "testing/peers/wire_frames.h"

namespace corvan {
namespace peers {
namespace {

// Trailing characters fail the check: "20ms" stops after 2 of 4 characters. std::stoi throws when
// there are no digits or the value is out of range, and that also gives false.
bool ParseInt(const std::string& text, int* value) {
  try {
    size_t used = 0;
    *value = std::stoi(text, &used);
    return used == text.size();
  } catch (const std::exception&) {
    return false;
  }
}

// Splits "word rest" at the first blank.
void Cut(const std::string& line, std::string* word, std::string* rest) {
  // Without a blank the whole line is the word and the rest is empty. With two blanks the rest
  // keeps the second one, since the message is taken as it stands.
  const size_t blank = line.find(' ');
  *word = line.substr(0, blank);
  *rest = blank == std::string::npos ? "" : line.substr(blank + 1);
}

}  // namespace

PeerScript& PeerScript::Expect(const std::string& body) {
  PeerStep step;
  step.kind = PeerStep::Kind::kExpect;
  step.text = body;
  steps.push_back(step);
  return *this;
}

PeerScript& PeerScript::ExpectAny() {
  PeerStep step;
  step.kind = PeerStep::Kind::kExpect;
  step.any = true;
  steps.push_back(step);
  return *this;
}

PeerScript& PeerScript::Send(const std::string& body, int delay_ms) {
  PeerStep step;
  step.kind = PeerStep::Kind::kSend;
  step.text = body;
  step.delay_ms = delay_ms;
  steps.push_back(step);
  return *this;
}

// Built on Send, so a split send always starts with no delay.
PeerScript& PeerScript::SendSplit(const std::string& body, std::vector<size_t> split,
                                  int pause_ms) {
  Send(body);
  steps.back().split = std::move(split);
  steps.back().pause_ms = pause_ms;
  return *this;
}

PeerScript& PeerScript::SendRaw(const std::string& bytes, int delay_ms) {
  Send(bytes, delay_ms);
  steps.back().raw = true;
  return *this;
}

PeerScript& PeerScript::Handle(int count) {
  PeerStep step;
  step.kind = PeerStep::Kind::kHandle;
  step.count = count;
  steps.push_back(step);
  return *this;
}

PeerScript& PeerScript::Close(bool reset) {
  PeerStep step;
  step.kind = PeerStep::Kind::kClose;
  step.reset = reset;
  steps.push_back(step);
  return *this;
}

PeerScript& PeerScript::ExpectClose() {
  PeerStep step;
  step.kind = PeerStep::Kind::kExpectClose;
  steps.push_back(step);
  return *this;
}

bool ParsePeerScript(const std::string& text, PeerScript* script, std::string* error) {
  std::istringstream lines(text);
  std::string line;
  // The number counts skipped lines too, so error messages point at the real line of the file.
  for (int number = 1; std::getline(lines, line); ++number) {
    // Strips the '\r' of CRLF files so words and bodies match.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    std::string word, rest;
    Cut(line, &word, &rest);
    const std::string where = "line " + std::to_string(number) + ": ";
    int value = 0;
    if (word == "expect") {
      script->Expect(rest);
    } else if (word == "expect-any") {
      script->ExpectAny();
    } else if (word == "send") {
      script->Send(rest);
    } else if (word == "send-raw") {
      script->SendRaw(rest);
    } else if (word == "send-after") {
      // The rest is cut again: "send-after 50 0002OK" gives a delay of 50 and the body "0002OK".
      std::string body;
      Cut(rest, &word, &body);
      if (!ParseInt(word, &value) || value < 0) {
        *error = where + "send-after needs a delay in milliseconds";
        return false;
      }
      script->Send(body, value);
    } else if (word == "send-split") {
      // "send-split 4,2 20 X" gives sizes "4,2", a pause of 20 and the body X. A bad pause skips
      // the size loop, the loop stops at the first size that is not positive, and an empty size
      // list fails too.
      std::string sizes, pause, body;
      Cut(rest, &sizes, &rest);
      Cut(rest, &pause, &body);
      std::vector<size_t> split;
      std::istringstream parts(sizes);
      std::string part;
      bool good = ParseInt(pause, &value) && value >= 0;
      while (good && std::getline(parts, part, ',')) {
        int size = 0;
        good = ParseInt(part, &size) && size > 0;
        split.push_back(static_cast<size_t>(size));
      }
      if (!good || split.empty()) {
        *error = where + "send-split needs byte counts and a pause in milliseconds";
        return false;
      }
      script->SendSplit(body, split, value);
    } else if (word == "handle") {
      // Only positive counts or -1 pass; 0 and anything below -1 are rejected.
      if (!ParseInt(rest, &value) || value < -1 || value == 0) {
        *error = where + "handle needs a count, or -1";
        return false;
      }
      script->Handle(value);
    } else if (word == "close" || word == "reset") {
      script->Close(word == "reset");
    } else if (word == "expect-close") {
      script->ExpectClose();
    } else {
      *error = where + "unknown step \"" + word + "\"";
      return false;
    }
  }
  return true;
}

// The stream state is read after close, so both a file that cannot be opened and a failed write
// give false.
bool WriteTranscript(const PeerResult& result, const std::string& path) {
  std::ofstream out(path);
  for (const std::string& line : result.transcript) out << line << "\n";
  if (!result.passed) out << "FAILED: " << result.failure << "\n";
  out.close();
  return static_cast<bool>(out);
}

// The first four characters decide the answer; substr clamps, so a shorter body is compared whole.
// Codes other than the four listed give nullopt, and then no reply is sent.
std::optional<std::string> RelayAtRest(const std::string& body) {
  const std::string code = body.substr(0, 4);
  if (code == "0012" || code == "0013") return code + "OK";
  if (code == "0002" || code == "0006") return code + "OK,FALSE";
  return std::nullopt;
}

ScriptedPeer::ScriptedPeer(uint16_t port, Framing framing) : listener_(port), framing_(framing) {
  // Only relay framing gets a default handler; for a controller handler_ stays empty and Play
  // sends nothing while handling.
  if (framing_ == Framing::kRelay) handler_ = RelayAtRest;
}

ScriptedPeer::~ScriptedPeer() {
  // If no client ever connects, Play still ends once Accept times out after the step limit, so
  // this join does return.
  if (thread_.joinable()) thread_.join();
}

void ScriptedPeer::SetHandler(Handler handler) { handler_ = std::move(handler); }

void ScriptedPeer::Start(PeerScript script) {
  // The previous run is joined before result_ is reset, so an earlier thread cannot write into the
  // new result.
  if (thread_.joinable()) thread_.join();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    result_ = PeerResult();
    done_ = false;
  }
  // The script is moved into the lambda, so the thread owns its copy for the whole run.
  thread_ = std::thread([this, script = std::move(script)] { Play(script); });
}

PeerResult ScriptedPeer::Finish(int timeout_ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  // On a time-out the caller gets a copy of the partial transcript, marked failed and keeping any
  // earlier failure. The thread keeps running, and the destructor or the next Start joins it.
  if (!ended_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [this] { return done_; })) {
    PeerResult result = result_;
    result.passed = false;
    if (result.failure.empty()) result.failure = "the script did not end in time";
    return result;
  }
  return result_;
}

void ScriptedPeer::Note(const std::string& line) {
  std::lock_guard<std::mutex> lock(mutex_);
  result_.transcript.push_back(line);
}

void ScriptedPeer::Fail(const std::string& why) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Only the first failure is kept; later ones are dropped.
  if (result_.failure.empty()) result_.failure = why;
}

std::string ScriptedPeer::Frame(const std::string& body) const {
  return framing_ == Framing::kRelay ? RelayFrame(body) : RemoteControlFrame(body);
}

bool ScriptedPeer::ReadMessage(CPeerConnection* connection, std::string* body, int timeout_ms) {
  return framing_ == Framing::kRelay ? ReadRelayFrame(connection, body, timeout_ms)
                                     : ReadRemoteControlFrame(connection, body, timeout_ms);
}

// Each piece is followed by a pause before the next write. A piece that would reach or pass the
// end stops the splitting, so the final write is never empty. For example, a 10-byte frame split
// {4} goes out as 4 bytes and then 6, while split {10} sends all 10 bytes at once.
bool ScriptedPeer::SendStep(CPeerConnection* connection, const PeerStep& step) {
  if (step.delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(step.delay_ms));
  const std::string bytes = step.raw ? step.text : Frame(step.text);
  size_t at = 0;
  for (size_t piece : step.split) {
    if (at + piece >= bytes.size()) break;
    if (!connection->Send(bytes.substr(at, piece))) return false;
    at += piece;
    std::this_thread::sleep_for(std::chrono::milliseconds(step.pause_ms));
  }
  return connection->Send(bytes.substr(at));
}

void ScriptedPeer::Play(const PeerScript& script) {
  // Accepting the client is bounded by the same step limit as every step.
  std::unique_ptr<CPeerConnection> connection = listener_.Accept(step_limit_ms_);
  // One client a peer: a client that reconnects meanwhile must be refused and retry with the
  // next peer, not sit in this backlog after the script has ended.
  if (!keep_listening_) listener_.StopListening();
  bool passed = connection != nullptr;
  if (!passed) {
    Fail(listener_.ok() ? "no client connected" : "the port could not be bound");
  } else {
    Note("accept");
  }
  // Steps run strictly in order and stop at the first one that fails.
  for (size_t i = 0; passed && i < script.steps.size(); ++i) {
    const PeerStep& step = script.steps[i];
    const std::string where = "step " + std::to_string(i + 1) + ": ";
    std::string body;
    switch (step.kind) {
      case PeerStep::Kind::kExpect:
        if (!ReadMessage(connection.get(), &body, step_limit_ms_)) {
          Fail(where + "no message came");
          passed = false;
          break;
        }
        // The body is noted before it is compared, so the transcript shows what actually arrived
        // even on a mismatch.
        Note("recv " + body);
        if (!step.any && body != step.text) {
          Fail(where + "expected \"" + step.text + "\", got \"" + body + "\"");
          passed = false;
        }
        break;
      case PeerStep::Kind::kSend:
        if (!SendStep(connection.get(), step)) {
          Fail(where + "the client has gone");
          passed = false;
          break;
        }
        Note((step.raw ? "send-raw " : "send ") + step.text);
        break;
      case PeerStep::Kind::kHandle:
        // With -1, a failed read is not a failure: it ends the loop and is noted as the client
        // closing. With a positive count, running short fails the step and reports how many
        // messages came.
        for (int handled = 0; step.count < 0 || handled < step.count; ++handled) {
          if (!ReadMessage(connection.get(), &body, step_limit_ms_)) {
            if (step.count < 0) {
              Note("closed by client");
            } else {
              Fail(where + "only " + std::to_string(handled) + " messages came");
              passed = false;
            }
            break;
          }
          Note("recv " + body);
          const std::optional<std::string> reply = handler_ ? handler_(body) : std::nullopt;
          if (reply) {
            // A failed reply ends handling without failing the step; the next step that touches
            // the connection reports it.
            if (!connection->Send(Frame(*reply))) break;
            Note("send " + *reply);
          }
        }
        break;
      case PeerStep::Kind::kClose:
        if (step.reset) {
          connection->Reset();
        } else {
          connection->Close();
        }
        Note(step.reset ? "reset" : "close");
        break;
      case PeerStep::Kind::kExpectClose:
        if (!connection->WaitForClose(step_limit_ms_)) {
          Fail(where + "the client did not close");
          passed = false;
          break;
        }
        Note("closed by client");
        break;
    }
  }
  std::lock_guard<std::mutex> lock(mutex_);
  // The failure text also counts, so a run cut short by Finish's time-out, whose failure was set
  // meanwhile, cannot end up marked passed.
  result_.passed = passed && result_.failure.empty();
  done_ = true;
  ended_.notify_all();
}

}  // namespace peers
}  // namespace corvan
