#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace corvan {
namespace peers {

// The server end of one accepted TCP connection, driven from the test's own thread. Every wait
// has a limit, so a test whose client misbehaves fails instead of hanging. Closed by the
// destructor.
class CPeerConnection {
 public:
  explicit CPeerConnection(int handle) : handle_(handle) {}
  ~CPeerConnection();
  CPeerConnection(const CPeerConnection&) = delete;
  CPeerConnection& operator=(const CPeerConnection&) = delete;

  // Writes all the bytes. False when the client has gone.
  bool Send(const std::string& bytes);
  // Reads exactly `count` bytes within `timeout_ms`. False, with what did arrive in `bytes`,
  // when the client closed or time ran out first.
  bool ReadExact(size_t count, std::string* bytes, int timeout_ms);
  // True once the client has closed its end (reads give end of stream) within `timeout_ms`.
  // Bytes still arriving before the end are read and dropped.
  bool WaitForClose(int timeout_ms);
  // True when nothing arrives (and the client does not close) within `quiet_ms`.
  bool StaysQuiet(int quiet_ms);
  // Ends the connection gracefully: the client reads end of stream.
  void Close();
  // Ends only what this side sends: the client reads end of stream once it has read what was
  // sent, while what it sends still arrives here.
  void EndSending();
  // Ends the connection with a reset: the client's next receive fails with an error.
  void Reset();

 private:
  int handle_;
};

// A TCP server socket on 127.0.0.1 at a port the system chooses, so that tests never collide,
// or at a given port (a program's fixed one; hold it with a CTest resource lock). It accepts
// only when the test asks; closed by the destructor.
class CLoopbackListener {
 public:
  explicit CLoopbackListener(uint16_t port = 0);
  ~CLoopbackListener();
  CLoopbackListener(const CLoopbackListener&) = delete;
  CLoopbackListener& operator=(const CLoopbackListener&) = delete;

  // False when no socket could be bound; port() is 0 then.
  bool ok() const { return port_ != 0; }
  uint16_t port() const { return port_; }
  // The next client that connected, waiting at most `timeout_ms`; null when none came.
  std::unique_ptr<CPeerConnection> Accept(int timeout_ms);
  // Closes the listening socket; port() stays. Later connects are refused, where they would
  // otherwise wait in a queue that no one takes from.
  void StopListening();

 private:
  int handle_ = -1;
  uint16_t port_ = 0;
};

// A loopback port held bound but not listening while the object lives: a connect there is
// refused, and the system cannot hand the port out to anyone else meanwhile.
class CRefusingPort {
 public:
  CRefusingPort();
  ~CRefusingPort();
  CRefusingPort(const CRefusingPort&) = delete;
  CRefusingPort& operator=(const CRefusingPort&) = delete;

  bool ok() const { return port_ != 0; }
  uint16_t port() const { return port_; }

 private:
  int handle_ = -1;
  uint16_t port_ = 0;
};

}  // namespace peers
}  // namespace corvan
