#pragma once

#include <string>
#include <vector>

#include "testing/peers/loopback_listener.h"

namespace corvan {
namespace peers {

// The two loopback protocols as their peers see them: the remote test controller frames every
// message with a three-digit body length, the robot-arm relay with a four-digit one; both
// zero-padded, with no terminator. Written from the protocol description, not from the
// clients' code, so a test cannot merely echo the client's own reading.

// "%03d" body length, then the body.
std::string RemoteControlFrame(const std::string& body);
// A command body: the three-digit code, then each payload as a three-digit length and bytes.
std::string RemoteControlBody(int code, const std::vector<std::string>& payloads = {});
// Reads one framed message the client sent. False when the client closed, time ran out or the
// length field held anything but three digits.
bool ReadRemoteControlFrame(CPeerConnection* connection, std::string* body, int timeout_ms);

// "%04d" body length, then the body.
std::string RelayFrame(const std::string& body);
// As ReadRemoteControlFrame, for a four-digit length field.
bool ReadRelayFrame(CPeerConnection* connection, std::string* body, int timeout_ms);

}  // namespace peers
}  // namespace corvan
