/*
 * Wraps one POSIX TCP socket descriptor, with -1 marking no socket. Each blocking call is repeated
 * when a signal interrupts it, and results are reduced to 0, -1 or a byte count.
 */
#include "corvanlib/platform/tcp_socket.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace corvan {

int Socket_Startup() { return 0; }

int Socket_Cleanup() { return 0; }

CTcpSocket::~CTcpSocket() {
  // Only an open socket is closed, so a closed or never-opened one never passes -1 to close.
  if (IsOpen()) Close();
}

bool CTcpSocket::Open() {
  // A second Open on an open socket keeps it and reports success.
  if (IsOpen()) return true;
  // SOCK_CLOEXEC keeps the descriptor from passing into programs started by exec.
  handle_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  return IsOpen();
}

int CTcpSocket::ConnectLoopback(uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int result;
  do {
    result = connect(handle_, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
  } while (result != 0 && errno == EINTR);
  return result == 0 ? 0 : -1;
}

long CTcpSocket::Send(const char* bytes, size_t count) {
  ssize_t sent;
  do {
    // MSG_NOSIGNAL makes a write to a closed peer fail with EPIPE instead of raising SIGPIPE.
    sent = send(handle_, bytes, count, MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  return sent < 0 ? -1 : static_cast<long>(sent);
}

long CTcpSocket::ReceiveAll(char* buffer, size_t count) {
  size_t received = 0;
  // MSG_WAITALL may still return early on a signal; the loop completes the read.
  while (received < count) {
    const ssize_t got = recv(handle_, buffer + received, count - received, MSG_WAITALL);
    if (got < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    // Zero from recv means the peer closed, so the bytes so far are returned, 0 if none.
    if (got == 0) break;
    received += static_cast<size_t>(got);
  }
  return static_cast<long>(received);
}

int CTcpSocket::Shutdown() { return shutdown(handle_, SHUT_RDWR) == 0 ? 0 : -1; }

int CTcpSocket::Close() {
  // The handle is cleared whatever close reports, so IsOpen turns false and the destructor does
  // not close it again.
  const int result = close(handle_);
  handle_ = -1;
  return result == 0 ? 0 : -1;
}

}  // namespace corvan
