#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace corvan {

// The remote-control protocol between the calibration program and the remote test controller,
// which listens on 127.0.0.1. Every message, both ways, is ASCII: a three-digit zero-padded
// body length, then the body; a body is a three-digit command code, then each payload as a
// three-digit length and its bytes.

constexpr uint16_t kRemoteControlPort = 3035;
// Largest body, command code or payload length that three digits can carry.
constexpr int kRemoteFieldMax = 999;

// Results of the client's operations and of the messages its receiver queues. 0 is success;
// their texts travel to the controller, so a value never changes meaning.
constexpr int kRemoteNoError = 0;
constexpr int kRemoteSocketInitFailed = 8;
constexpr int kRemoteConnectFailed = 9;
constexpr int kRemoteSendFailed = 10;
constexpr int kRemoteReceiveFailed = 11;
constexpr int kRemoteConnectionClosed = 12;
constexpr int kRemoteMalformedCommand = 13;

// Commands from the calibration program to the controller.
constexpr int kRemoteStatusMessage = 1;    // one payload: a status or error text
constexpr int kRemoteReady = 2;            // the test started; waiting for the motion
constexpr int kRemoteCaptureComplete = 3;  // motion done received, capture stopped
constexpr int kRemoteResultsWritten = 4;
// Commands from the controller to the calibration program.
constexpr int kRemoteLeaveContinuousMode = 101;
constexpr int kRemoteAbortTest = 102;
constexpr int kRemoteNewTest = 103;  // two payloads: output folder, test type or serial
constexpr int kRemoteMotionDone = 104;

// "no error", "socket connect failed", ...; "invalid error code" for any other value.
const char* RemoteStatusText(int status);

// The value of a three-character length field that holds exactly three decimal digits;
// -1 for anything else (a sign, a blank, a letter), since the field comes from the peer.
int ParseRemoteLengthField(const char* field);

// The body of `code` with `payloads`. False, leaving `body` empty, when the code or a
// payload's length does not fit three digits, since the message could not be framed.
bool FormatRemoteCommandBody(int code, const std::vector<std::string>& payloads, std::string* body);
// The framed message for `body`. False, leaving `message` empty, for a body over 999 bytes.
bool FrameRemoteBody(const std::string& body, std::string* message);

// Splits a received body into its command code and payloads (when `payloads` is given; it is
// cleared first). Returns kRemoteNoError, or kRemoteMalformedCommand after printing which part
// was malformed; `code` is then left as it was or holds the code read.
int ParseRemoteCommandBody(const std::string& body, int* code, std::vector<std::string>* payloads);

}  // namespace corvan
