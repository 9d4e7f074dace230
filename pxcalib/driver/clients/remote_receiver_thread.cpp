/*
 * Runs the read loop of one controller connection on its own thread. Each frame is a three-byte
 * length field followed by that many body bytes, and each becomes a queue record. When the stream
 * ends, Run returns after End has recorded the closing status. The owner's calls take records from
 * the queue under lock_, and WaitAndPop sleeps on arrived_ until Append or End wakes it.
 */
#include "pxcalib/driver/clients/remote_receiver_thread.h"

#include <cstring>
#include <utility>

#include "corvanlib/platform/tcp_socket.h"

namespace corvan {

CRemotePxcalibController::CReceiverThread::CReceiverThread(std::shared_ptr<CTcpSocket> socket)
    : socket_(std::move(socket)) {}

CRemotePxcalibController::CReceiverThread::~CReceiverThread() { Stop(kInfinite); }

void CRemotePxcalibController::CReceiverThread::Run() {
  while (!IsStopRequested()) {
    // The zeroed fourth byte leaves a terminating zero after the three length bytes.
    char field[4] = {};
    long received = socket_->ReceiveAll(field, 3);
    if (received < 0) return End(kRemoteReceiveFailed);
    if (received == 0) return End(kRemoteConnectionClosed);
    if (received < 3) {
      // The peer closed inside the length field; the next read reports the close.
      Append(kRemoteMalformedCommand, std::string());
      continue;
    }
    const int length = ParseRemoteLengthField(field);
    if (length < 0) {
      Append(kRemoteMalformedCommand, std::string());
      continue;
    }
    // One byte larger than any body and zero-filled, so strnlen below stops within the buffer.
    char body[kRemoteFieldMax + 1] = {};
    received = socket_->ReceiveAll(body, static_cast<size_t>(length));
    if (received < 0) return End(kRemoteReceiveFailed);
    if (received == 0) {
      // A zero length reads nothing and counts as a close, yet the stream goes on.
      if (length == 0) {
        Append(kRemoteConnectionClosed, std::string());
        continue;
      }
      return End(kRemoteConnectionClosed);
    }
    if (received != length) {
      Append(kRemoteMalformedCommand, std::string());
      continue;
    }
    // The text ends at the first zero byte: 005ab\0cd yields ab.
    Append(kRemoteNoError, std::string(body, strnlen(body, static_cast<size_t>(length))));
  }
}

void CRemotePxcalibController::CReceiverThread::Append(int status, std::string text) {
  {
    CScopedLock lock(&lock_);
    queue_.push_back(RemoteRawMessage{status, std::move(text)});
  }
  Sync_WakeConditionVariable(&arrived_);
}

void CRemotePxcalibController::CReceiverThread::End(int status) {
  {
    CScopedLock lock(&lock_);
    queue_.push_back(RemoteRawMessage{status, std::string()});
    // Setting closed_status_ keeps CanTake true after the queue drains, so later takes get the
    // closing record instead of blocking.
    closed_status_ = status;
  }
  Sync_WakeConditionVariable(&arrived_);
}

bool CRemotePxcalibController::CReceiverThread::HasMessage() {
  CScopedLock lock(&lock_);
  return CanTake();
}

bool CRemotePxcalibController::CReceiverThread::Pop(RemoteRawMessage* message) {
  CScopedLock lock(&lock_);
  if (!CanTake()) {
    *message = RemoteRawMessage();
    return false;
  }
  Take(message);
  return true;
}

void CRemotePxcalibController::CReceiverThread::WaitAndPop(RemoteRawMessage* message) {
  CScopedLock lock(&lock_);
  while (!CanTake()) Sync_SleepConditionVariable(&arrived_, &lock_, kSyncInfinite);
  Take(message);
}

void CRemotePxcalibController::CReceiverThread::Take(RemoteRawMessage* message) {
  // This is reached with an empty queue only once closed_status_ is set, so each further take
  // returns a fresh closing record.
  if (queue_.empty()) {
    *message = RemoteRawMessage{closed_status_, std::string()};
    return;
  }
  *message = std::move(queue_.front());
  queue_.pop_front();
}

}  // namespace corvan
