/*
 * Keeps one TCP connection to the remote test controller at a time: the owner's thread sends
 * framed commands while a CReceiverThread reads and queues incoming messages. Connect opens a
 * fresh shared socket and starts a receiver on it. Disconnect asks that receiver to stop, shuts
 * the socket down, and closes it only when no receiver still holds a share. A receiver that
 * outlives the bounded wait is parked in abandoned_ and destroyed later, by ReclaimEndedReceivers
 * or the destructor.
 */
#include "pxcalib/driver/clients/remote_pxcalib_controller.h"

#include <algorithm>
#include <cstdio>

#include "corvanlib/platform/tcp_socket.h"
#include "pxcalib/driver/clients/remote_receiver_thread.h"

namespace corvan {
namespace {

// How long Disconnect waits for the receiver before leaving it to end by itself.
constexpr uint32_t kReceiverStopMs = 100;

}  // namespace

// On a failed startup winsock_ready_ stays false, so every Connect returns kRemoteSocketInitFailed
// and the destructor skips Socket_Cleanup.
CRemotePxcalibController::CRemotePxcalibController(uint16_t port) : port_(port) {
  const int result = Socket_Startup();
  if (result != 0) {
    std::printf("ERROR:  Unable to initialize WinSock interface, error code = %d\n", result);
    return;
  }
  winsock_ready_ = true;
}

CRemotePxcalibController::~CRemotePxcalibController() {
  Disconnect();
  // Their sockets are shut down, so their reads have returned or return at once.
  abandoned_.clear();
  if (winsock_ready_) {
    const int result = Socket_Cleanup();
    if (result != 0) {
      std::printf("ERROR:  Unable to clean up WinSock interface, error code = %d.\n", result);
    }
  }
}

// Builds a new socket for each connection. The receiver is created only after the connect
// succeeds, so a failed attempt leaves an open socket and no receiver.
int CRemotePxcalibController::Connect() {
  // A second Connect without Disconnect would drop a running receiver on an open socket.
  if (socket_open_) Disconnect();
  // Drops receivers parked by earlier disconnects that have ended since, so abandoned_ does not
  // grow across reconnects.
  ReclaimEndedReceivers();
  if (!winsock_ready_) return kRemoteSocketInitFailed;
  auto socket = std::make_shared<CTcpSocket>();
  if (!socket->Open()) return kRemoteSocketInitFailed;
  socket_ = std::move(socket);
  socket_open_ = true;
  const int result = socket_->ConnectLoopback(port_);
  if (result != 0) {
    std::printf("ERROR:  Could not connect socket, error code = %d.\n", result);
    return kRemoteConnectFailed;
  }
  // The receiver takes its own share of the socket, which keeps the socket alive even after
  // socket_ is reset.
  receiver_ = std::make_unique<CReceiverThread>(socket_);
  receiver_->Start();
  connected_ = true;
  return kRemoteNoError;
}

// The order matters: request the stop, shut the socket down so a blocked read returns, then wait a
// bounded time. Close only if no receiver still reads from the socket.
void CRemotePxcalibController::Disconnect() {
  bool shut_down = false;
  int shutdown_result = 0;
  if (receiver_) {
    receiver_->RequestStop();
    // A receiver blocked on an idle connection sees the request only once its read returns.
    shutdown_result = socket_->Shutdown();
    shut_down = true;
    // A receiver still running after kReceiverStopMs is moved into abandoned_ along with its
    // socket share, instead of blocking this call.
    if (receiver_->Stop(kReceiverStopMs)) {
      receiver_.reset();
    } else {
      abandoned_.push_back(std::move(receiver_));
    }
  }
  if (socket_open_) {
    // With no receiver, as after a failed connect, the shutdown happens only here, and it can fail
    // on a socket that never connected.
    if (!shut_down) shutdown_result = socket_->Shutdown();
    if (shutdown_result != 0) {
      std::printf("ERROR:  Unable to shutdown() socket, error code = %d.\n", shutdown_result);
    }
    // With a receiver still running the socket closes when that receiver goes.
    if (socket_.use_count() == 1) {
      const int close_result = socket_->Close();
      if (close_result != 0) {
        std::printf("ERROR:  Unable to close() socket, error code = %d.\n", close_result);
      }
    }
    socket_.reset();
  }
  socket_open_ = false;
  connected_ = false;
  ReclaimEndedReceivers();
}

void CRemotePxcalibController::ReclaimEndedReceivers() {
  abandoned_.erase(std::remove_if(abandoned_.begin(), abandoned_.end(),
                                  [](const std::unique_ptr<CReceiverThread>& receiver) {
                                    return receiver->HasExited();
                                  }),
                   abandoned_.end());
}

bool CRemotePxcalibController::HasPendingMessage() {
  return receiver_ != nullptr && receiver_->HasMessage();
}

// message starts as a default record, so both outputs are written even when nothing is taken:
// status kRemoteNoError and an empty text.
bool CRemotePxcalibController::PopRawMessage(int* status, std::string* text) {
  RemoteRawMessage message;
  const bool taken = receiver_ != nullptr && receiver_->Pop(&message);
  *status = message.status;
  *text = std::move(message.text);
  return taken;
}

// Blocks until the receiver queues something. After the connection ends, every call gets the same
// closing status, so it never waits forever.
int CRemotePxcalibController::ReceiveCommand(int* code, std::vector<std::string>* payloads) {
  if (!receiver_) return kRemoteConnectionClosed;
  RemoteRawMessage message;
  receiver_->WaitAndPop(&message);
  if (message.status != kRemoteNoError) return message.status;
  // Parsing into locals leaves the caller's code and payloads untouched when the body is
  // malformed.
  int parsed_code = 0;
  std::vector<std::string> parsed_payloads;
  const int result = CommandFromRawMessage(message.text, &parsed_code, &parsed_payloads);
  if (result == kRemoteNoError) {
    *code = parsed_code;
    if (payloads) *payloads = std::move(parsed_payloads);
  }
  return result;
}

int CRemotePxcalibController::CommandFromRawMessage(const std::string& body, int* code,
                                                    std::vector<std::string>* payloads) {
  return ParseRemoteCommandBody(body, code, payloads);
}

// For example, code 103 with payloads abc and body gives the body 103003abc004body: three digits
// of code, then each payload behind its three-digit length.
int CRemotePxcalibController::SendCommand(int code, const std::vector<std::string>& payloads) {
  std::string body;
  if (!FormatRemoteCommandBody(code, payloads, &body)) {
    std::printf(
        "ERROR:  Command %d does not fit the message format in "
        "CRemotePxcalibController::SendCommand().\n",
        code);
    return kRemoteSendFailed;
  }
  return SendRawMessage(body);
}

int CRemotePxcalibController::SendRawMessage(const std::string& body) {
  std::string message;
  // Framing puts the body's three-digit length in front of it, as in 003002 for the body 002, so a
  // body over 999 bytes cannot be sent.
  if (!FrameRemoteBody(body, &message)) {
    std::printf(
        "ERROR:  Message body too long ( %zu bytes ) in "
        "CRemotePxcalibController::SendRawMessage().\n",
        body.size());
    return kRemoteSendFailed;
  }
  // After Disconnect socket_ is null, and the send is reported as a socket error.
  const long sent = socket_ ? socket_->Send(message.data(), message.size()) : -1;
  if (sent < 0) {
    std::printf("ERROR:  Socket error in CRemotePxcalibController::SendRawMessage().\n");
    std::printf("    msg: [ %s ]\n", message.c_str());
    return kRemoteSendFailed;
  }
  // A short send is not retried; the whole message counts as failed.
  if (static_cast<size_t>(sent) < message.size()) {
    std::printf(
        "ERROR:  Could not send all bytes in CRemotePxcalibController::SendRawMessage() "
        "( %d of %d )\n",
        static_cast<int>(sent), static_cast<int>(message.size()));
    std::printf("    msg: [ %s ]\n", message.c_str());
    return kRemoteSendFailed;
  }
  return kRemoteNoError;
}

int CRemotePxcalibController::SendStatusMessage(const std::string& text) {
  return SendCommand(kRemoteStatusMessage, {text});
}

int CRemotePxcalibController::SendErrorStatus(int status) {
  return SendStatusMessage(StatusText(status));
}

int CRemotePxcalibController::SendReady() { return SendCommand(kRemoteReady); }

int CRemotePxcalibController::SendCaptureComplete() { return SendCommand(kRemoteCaptureComplete); }

int CRemotePxcalibController::SendResultsWritten() { return SendCommand(kRemoteResultsWritten); }

}  // namespace corvan
