#pragma once

#include <deque>
#include <memory>

#include "corvanlib/platform/corvan_thread.h"
#include "corvanlib/platform/sync.h"
#include "pxcalib/driver/clients/remote_pxcalib_controller.h"

namespace corvan {

// Reads framed messages from the controller's connection and queues them, oldest first, with
// no limit on the count. The queue is guarded by the thread's own lock; the owner takes
// messages from any one thread.
//
// Reads are whole: a length field or body cut short means the peer closed part way (status
// kRemoteMalformedCommand), and a length field that is not three digits is malformed too.
// A body length of 0 is queued as kRemoteConnectionClosed. Once the connection has ended
// (closed or failed) the thread returns, and the queue answers every further take with that
// closing status, so the owner sees the end however often it asks.
class CRemotePxcalibController::CReceiverThread : public CCorvanThread {
 public:
  // Reads from `socket` (connected; shared with the owner, who sends on it).
  explicit CReceiverThread(std::shared_ptr<CTcpSocket> socket);
  // Stops the thread with an unlimited wait: shut the socket down first, or the wait lasts
  // until the peer sends.
  ~CReceiverThread() override;

  bool HasMessage();
  // False, leaving `message` at status 0 and an empty text, when there is nothing to take.
  bool Pop(RemoteRawMessage* message);
  // Waits without a limit until a message can be taken, then takes it.
  void WaitAndPop(RemoteRawMessage* message);

 protected:
  void Run() override;

 private:
  void Append(int status, std::string text);
  // Queues the closing record and marks the stream ended.
  void End(int status);
  bool CanTake() const { return !queue_.empty() || closed_status_ != kRemoteNoError; }
  void Take(RemoteRawMessage* message);

  std::shared_ptr<CTcpSocket> socket_;
  CCriticalSection lock_;
  CConditionVariable arrived_;
  std::deque<RemoteRawMessage> queue_;  // under lock_
  int closed_status_ = kRemoteNoError;  // under lock_; non-zero once the stream has ended
};

}  // namespace corvan
