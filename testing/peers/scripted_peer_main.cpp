// scripted_peer: plays a peer script (scripted_peer.h) on a loopback port and writes the
// transcript. Exit code 0 when the script passed, 1 when it failed, 2 for bad arguments.
//
//   scripted_peer --port 1535 --framing relay --script relay.txt [--transcript out.txt]
//                 [--step-limit-ms 5000]
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "testing/peers/scripted_peer.h"

namespace {

// Prints the reason and the usage to standard error; its result is returned straight from main by
// every argument check below.
int Usage(const char* why) {
  std::fprintf(stderr,
               "scripted_peer: %s\nusage: scripted_peer --port N --framing relay|control "
               "--script FILE [--transcript FILE] [--step-limit-ms N]\n",
               why);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  using corvan::peers::Framing;
  long port = -1;
  long step_limit = 5000;
  std::string framing, script_file, transcript_file;
  // Options are read in pairs. A trailing option without a value is not read here but is caught by
  // the argc parity check after the loop. An unknown key stops at once.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i];
    const char* value = argv[i + 1];
    if (key == "--port") {
      port = std::strtol(value, nullptr, 10);
    } else if (key == "--framing") {
      framing = value;
    } else if (key == "--script") {
      script_file = value;
    } else if (key == "--transcript") {
      transcript_file = value;
    } else if (key == "--step-limit-ms") {
      step_limit = std::strtol(value, nullptr, 10);
    } else {
      return Usage("unknown option");
    }
  }
  if (argc % 2 != 1) return Usage("every option takes a value");
  // Port 0 is accepted and asks the system for a free port, which the line printed below then
  // reports.
  if (port < 0 || port > 65535) return Usage("--port must be 0 to 65535");
  if (framing != "relay" && framing != "control") return Usage("--framing is relay or control");
  if (step_limit <= 0 || step_limit > 600000) return Usage("--step-limit-ms is 1 to 600000");
  std::ifstream in(script_file);
  if (!in) return Usage("cannot read the script");
  std::ostringstream text;
  text << in.rdbuf();
  corvan::peers::PeerScript script;
  std::string error;
  if (!corvan::peers::ParsePeerScript(text.str(), &script, &error)) return Usage(error.c_str());

  corvan::peers::ScriptedPeer peer(static_cast<uint16_t>(port),
                                   framing == "relay" ? Framing::kRelay : Framing::kRemoteControl);
  if (!peer.ok()) return Usage("cannot listen on the port");
  peer.SetStepLimit(static_cast<int>(step_limit));
  // The flush makes the port visible to a process reading standard output before the peer blocks
  // waiting for its client.
  std::printf("listening on 127.0.0.1:%u\n", peer.port());
  std::fflush(stdout);
  // Start takes its own copy, so script stays available for the step count below.
  peer.Start(script);
  const corvan::peers::PeerResult result =
      peer.Finish(static_cast<int>(step_limit) * static_cast<int>(script.steps.size() + 2));
  for (const std::string& line : result.transcript) std::printf("%s\n", line.c_str());
  if (!result.passed) std::printf("FAILED: %s\n", result.failure.c_str());
  // A transcript that cannot be written makes the exit code 1 even when the script passed.
  if (!transcript_file.empty() && !corvan::peers::WriteTranscript(result, transcript_file)) {
    std::fprintf(stderr, "scripted_peer: cannot write %s\n", transcript_file.c_str());
    return 1;
  }
  return result.passed ? 0 : 1;
}
