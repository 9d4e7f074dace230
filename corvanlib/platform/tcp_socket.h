#pragma once

#include <cstddef>
#include <cstdint>

namespace corvan {

// The socket library's start-up and clean-up. Linux needs neither: both return 0, the value
// callers treat as success, so the callers' error paths stay as they are.
int Socket_Startup();
int Socket_Cleanup();

// A TCP client socket to a port on this machine (127.0.0.1). One thread may send while another
// receives; opening and closing belong to the owner, with no send or receive under way.
// The destructor closes a socket still open.
class CTcpSocket {
 public:
  CTcpSocket() = default;
  ~CTcpSocket();
  CTcpSocket(const CTcpSocket&) = delete;
  CTcpSocket& operator=(const CTcpSocket&) = delete;

  // Creates the socket (IPv4, stream, TCP). False when none could be made.
  bool Open();
  bool IsOpen() const { return handle_ >= 0; }
  // Connects to 127.0.0.1 at `port`. Returns the connect call's result: 0, or -1 on failure.
  int ConnectLoopback(uint16_t port);
  // One send call of all `count` bytes; a closed peer gives -1, never a signal. Returns the
  // bytes sent or -1.
  long Send(const char* bytes, size_t count);
  // Waits until `count` bytes have arrived into `buffer`. Returns `count`, fewer when the peer
  // closed part way, 0 when it closed first (or `count` is 0), -1 on an error.
  long ReceiveAll(char* buffer, size_t count);
  // Shuts both directions down, which also wakes a receive blocked on another thread.
  // Returns the call's result: 0, or -1.
  int Shutdown();
  // Closes the socket; it is gone afterwards even when the call reports -1.
  int Close();

 private:
  int handle_ = -1;
};

}  // namespace corvan
