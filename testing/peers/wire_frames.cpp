/*
 * Builds and reads the length-prefixed frames of the two loopback protocols. Padded writes a
 * zero-padded decimal field, and ReadFrame reads a fixed number of digits, then exactly that many
 * body bytes through the connection.
 */
#include "testing/peers/wire_frames.h"

#include <cstdio>

namespace corvan {
namespace peers {
namespace {

std::string Padded(size_t value, int digits) {
  char text[32];
  // The width only pads and never truncates: 1234 with 3 digits comes out as "1234", which the
  // reader on the other side cannot take as a three-digit field.
  std::snprintf(text, sizeof(text), "%0*zu", digits, value);
  return text;
}

bool ReadFrame(CPeerConnection* connection, int digits, std::string* body, int timeout_ms) {
  body->clear();
  std::string field;
  if (!connection->ReadExact(static_cast<size_t>(digits), &field, timeout_ms)) return false;
  size_t length = 0;
  // Any character outside 0 to 9 rejects the frame, so "0x1" fails before a body is read; four
  // digits allow bodies up to 9999 bytes.
  for (char c : field) {
    if (c < '0' || c > '9') return false;
    length = length * 10 + static_cast<size_t>(c - '0');
  }
  return connection->ReadExact(length, body, timeout_ms);
}

}  // namespace

std::string RemoteControlFrame(const std::string& body) { return Padded(body.size(), 3) + body; }

std::string RemoteControlBody(int code, const std::vector<std::string>& payloads) {
  // Code 1 with the payload "no error" gives "001" followed by "008no error".
  std::string body = Padded(static_cast<size_t>(code), 3);
  for (const std::string& payload : payloads) body += Padded(payload.size(), 3) + payload;
  return body;
}

bool ReadRemoteControlFrame(CPeerConnection* connection, std::string* body, int timeout_ms) {
  return ReadFrame(connection, 3, body, timeout_ms);
}

std::string RelayFrame(const std::string& body) { return Padded(body.size(), 4) + body; }

bool ReadRelayFrame(CPeerConnection* connection, std::string* body, int timeout_ms) {
  return ReadFrame(connection, 4, body, timeout_ms);
}

}  // namespace peers
}  // namespace corvan
