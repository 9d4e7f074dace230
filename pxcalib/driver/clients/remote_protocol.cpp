/*
 * Builds and reads remote-control messages, whose fields are three ASCII digits.
 * FormatRemoteCommandBody writes a code and its length-prefixed payloads, and FrameRemoteBody
 * prefixes the body with its length. ParseRemoteCommandBody walks a received body field by field,
 * printing which part was malformed. Nothing is kept between calls.
 */
#include "pxcalib/driver/clients/remote_protocol.h"

#include <cstdio>
#include <cstdlib>

namespace corvan {
namespace {

// Values outside 0..999 are refused, so every field is exactly three characters: 7 becomes "007".
bool AppendPadded(int value, std::string* text) {
  if (value < 0 || value > kRemoteFieldMax) return false;
  char field[8];
  std::snprintf(field, sizeof(field), "%03d", value);
  text->append(field);
  return true;
}

// "-" and two digits: a negative length, which the protocol names separately from text that
// is no number at all.
bool IsNegativeLengthField(const char* field) {
  // The caller must make three characters readable; "-01" passes, while "- 1" and "-a1" do not.
  return field[0] == '-' && field[1] >= '0' && field[1] <= '9' && field[2] >= '0' &&
         field[2] <= '9';
}

}  // namespace

const char* RemoteStatusText(int status) {
  switch (status) {
    case kRemoteNoError: return "no error";
    case kRemoteSocketInitFailed: return "socket initialization failed";
    case kRemoteConnectFailed: return "socket connect failed";
    case kRemoteSendFailed: return "socket send failed";
    case kRemoteReceiveFailed: return "socket receive failed";
    case kRemoteConnectionClosed: return "socket connection closed";
    case kRemoteMalformedCommand: return "malformed command";
    default: return "invalid error code";
  }
}

// Stops at the first non-digit, for example "014" gives 0, then 1, then 14.
int ParseRemoteLengthField(const char* field) {
  int value = 0;
  for (int i = 0; i < 3; ++i) {
    if (field[i] < '0' || field[i] > '9') return -1;
    value = value * 10 + (field[i] - '0');
  }
  return value;
}

bool FormatRemoteCommandBody(int code, const std::vector<std::string>& payloads,
                             std::string* body) {
  // Clearing first means a refused code or payload leaves the body empty.
  body->clear();
  std::string text;
  if (!AppendPadded(code, &text)) return false;
  for (const std::string& payload : payloads) {
    // The length is checked here, so AppendPadded below cannot fail and its result is not needed.
    if (payload.size() > static_cast<size_t>(kRemoteFieldMax)) return false;
    AppendPadded(static_cast<int>(payload.size()), &text);
    text += payload;
  }
  *body = std::move(text);
  return true;
}

bool FrameRemoteBody(const std::string& body, std::string* message) {
  message->clear();
  // The body length is checked first, so the framed message is the body plus three bytes.
  if (body.size() > static_cast<size_t>(kRemoteFieldMax)) return false;
  AppendPadded(static_cast<int>(body.size()), message);
  message->append(body);
  return true;
}

int ParseRemoteCommandBody(const std::string& body, int* code, std::vector<std::string>* payloads) {
  if (payloads) payloads->clear();
  // With fewer than three bytes there is no code field, and *code is not written.
  if (body.size() < 3) {
    std::printf(
        "ERROR:  Malformed command code in CRemotePxcalibController::CommandFromRawMessage().\n");
    return kRemoteMalformedCommand;
  }
  // The code is read as the controller wrote it; an unknown value is the caller's to refuse.
  const std::string code_field = body.substr(0, 3);
  *code = std::atoi(code_field.c_str());
  size_t position = 3;
  while (position < body.size()) {
    // Fewer than three remaining bytes cannot hold a length field, for example "1030" leaves one.
    if (body.size() - position < 3) {
      std::printf(
          "ERROR:  Malformed payload string length in "
          "CRemotePxcalibController::CommandFromRawMessage().\n");
      return kRemoteMalformedCommand;
    }
    const char* field = body.c_str() + position;
    const int length = ParseRemoteLengthField(field);
    const size_t rest = body.size() - position - 3;
    // A field that is no number fails here; a "-" followed by two digits passes on, so " 03" gives
    // the length error and "-01" the payload error.
    if (length < 0 && !IsNegativeLengthField(field)) {
      std::printf(
          "ERROR:  Malformed payload string length in "
          "CRemotePxcalibController::CommandFromRawMessage().\n");
      return kRemoteMalformedCommand;
    }
    // A length beyond the remaining bytes fails: for "103005abc", 5 is greater than 3.
    if (length < 0 || static_cast<size_t>(length) > rest) {
      std::printf(
          "ERROR:  Malformed payload string in "
          "CRemotePxcalibController::CommandFromRawMessage().\n");
      return kRemoteMalformedCommand;
    }
    // On a later failure, the payloads already pushed stay in the list.
    if (payloads) payloads->push_back(body.substr(position + 3, static_cast<size_t>(length)));
    position += 3 + static_cast<size_t>(length);
  }
  return kRemoteNoError;
}

}  // namespace corvan
