#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pxcalib/driver/clients/remote_protocol.h"

namespace corvan {

class CTcpSocket;

// One message as the receiver queued it: status kRemoteNoError with the body, or an error
// status (kRemoteReceiveFailed, kRemoteConnectionClosed, kRemoteMalformedCommand) with an
// empty text.
struct RemoteRawMessage {
  int status = kRemoteNoError;
  std::string text;
};

// The calibration program's client of the remote test controller (a TCP server on 127.0.0.1):
// one connection per test, Connect ... Disconnect, as often as needed. While connected a
// receiver thread queues every message the controller sends; the owner's thread sends and
// takes messages. Everything here except the receiver belongs to the owner's thread.
//
// Every operation reports failure as a status code (kRemote...); the texts printed on the way
// go to standard output.
class CRemotePxcalibController {
 public:
  class CReceiverThread;

  // `port`: the controller's port on 127.0.0.1 (tests choose a free one).
  explicit CRemotePxcalibController(uint16_t port = kRemoteControlPort);
  // Disconnects, waits for any receiver left running, and cleans the socket library up.
  ~CRemotePxcalibController();
  CRemotePxcalibController(const CRemotePxcalibController&) = delete;
  CRemotePxcalibController& operator=(const CRemotePxcalibController&) = delete;

  // kRemoteNoError, kRemoteSocketInitFailed or kRemoteConnectFailed. After a failure the socket
  // may stay open: call Disconnect either way.
  int Connect();
  // Ends the receiver and closes the socket; Connect may follow. Harmless when not connected.
  void Disconnect();

  // Whether a message can be taken now. False while not connected.
  bool HasPendingMessage();
  // Takes the oldest message. False, with status 0 and an empty text, when there is none.
  // Once the connection has ended every call yields its closing status again.
  bool PopRawMessage(int* status, std::string* text);
  // Waits, without a limit, for the next message and parses it. A message with an error
  // status returns that status and leaves `code` and `payloads` alone. While not connected it
  // returns kRemoteConnectionClosed at once.
  int ReceiveCommand(int* code, std::vector<std::string>* payloads = nullptr);
  // kRemoteNoError or kRemoteMalformedCommand (the reason is printed).
  static int CommandFromRawMessage(const std::string& body, int* code,
                                   std::vector<std::string>* payloads = nullptr);

  // kRemoteNoError or kRemoteSendFailed; the message goes out whole in one send.
  int SendCommand(int code, const std::vector<std::string>& payloads = {});
  int SendRawMessage(const std::string& body);
  static std::string StatusText(int code) { return RemoteStatusText(code); }

  int SendStatusMessage(const std::string& text);
  // Sends the status code's text as a status message.
  int SendErrorStatus(int status);
  int SendReady();
  int SendCaptureComplete();
  int SendResultsWritten();

  bool winsock_ready() const { return winsock_ready_; }
  bool socket_open() const { return socket_open_; }
  bool connected() const { return connected_; }

 private:
  // Destroys the receivers left running by earlier disconnects that have ended since.
  void ReclaimEndedReceivers();

  uint16_t port_;
  bool winsock_ready_ = false;
  bool socket_open_ = false;  // set before the connect attempt, so also after a failed one
  bool connected_ = false;
  // Shared with the receiver: a receiver left running keeps the socket from being closed, and
  // so its number from being reused by the next connection while it may still read.
  std::shared_ptr<CTcpSocket> socket_;
  std::unique_ptr<CReceiverThread> receiver_;
  std::vector<std::unique_ptr<CReceiverThread>> abandoned_;
};

}  // namespace corvan
