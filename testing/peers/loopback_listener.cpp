#include "testing/peers/loopback_listener.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

namespace corvan {
namespace peers {
namespace {

using Clock = std::chrono::steady_clock;

// Clamps to 0 once the deadline has passed, so poll returns at once; a negative timeout would make
// poll wait with no limit.
int RemainingMs(Clock::time_point deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// Waits for `handle` to become readable until `deadline`. False on time-out or error.
bool WaitReadable(int handle, Clock::time_point deadline) {
  // After EINTR the poll restarts with the time recomputed from the fixed deadline. A count above
  // 0 also comes from hang-up or error events, and the recv that follows reports those.
  for (;;) {
    pollfd entry{handle, POLLIN, 0};
    const int ready = poll(&entry, 1, RemainingMs(deadline));
    if (ready > 0) return true;
    if (ready == 0) return false;
    if (errno != EINTR) return false;
  }
}

Clock::time_point DeadlineIn(int timeout_ms) {
  return Clock::now() + std::chrono::milliseconds(timeout_ms);
}

// A socket bound to 127.0.0.1 at *port, or at a port the system picks when it is 0; -1 (and
// port 0) on failure.
int BindLoopback(uint16_t* port) {
  // The wanted port is saved before *port is cleared, so every early return leaves it 0, which
  // ok() reads as failure.
  const uint16_t wanted = *port;
  *port = 0;
  const int handle = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (handle < 0) return -1;
  if (wanted != 0) {
    // A fixed port may still hold connections of the test before, ending (TIME_WAIT).
    const int on = 1;
    setsockopt(handle, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(wanted);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  // getsockname reads back the port actually bound: for a wanted 0 that is the one the system
  // picked, otherwise it is the wanted port itself.
  if (bind(handle, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
      getsockname(handle, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    close(handle);
    return -1;
  }
  *port = ntohs(address.sin_port);
  return handle;
}

}  // namespace

CPeerConnection::~CPeerConnection() { Close(); }

bool CPeerConnection::Send(const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    // MSG_NOSIGNAL turns a write to a client that has gone into an error return instead of
    // SIGPIPE, which would end the whole test process. The loop covers partial writes.
    const ssize_t n = send(handle_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    // A return of 0 for a non-empty write counts as failure, so the loop cannot spin without
    // progress.
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

// One deadline covers all of `count`. Each recv asks only for what is still missing, so later
// messages stay in the socket; for example, 6000 bytes are read as at most 4096 and then 1904.
bool CPeerConnection::ReadExact(size_t count, std::string* bytes, int timeout_ms) {
  bytes->clear();
  const Clock::time_point deadline = DeadlineIn(timeout_ms);
  char buffer[4096];
  while (bytes->size() < count) {
    if (!WaitReadable(handle_, deadline)) return false;
    const size_t want = std::min(sizeof(buffer), count - bytes->size());
    const ssize_t n = recv(handle_, buffer, want, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes->append(buffer, static_cast<size_t>(n));
  }
  return true;
}

bool CPeerConnection::WaitForClose(int timeout_ms) {
  const Clock::time_point deadline = DeadlineIn(timeout_ms);
  char buffer[4096];
  for (;;) {
    if (!WaitReadable(handle_, deadline)) return false;
    const ssize_t n = recv(handle_, buffer, sizeof(buffer), 0);
    if (n < 0 && errno == EINTR) continue;
    // Both an orderly end (0) and a receive error such as a reset count as the client having
    // closed.
    if (n <= 0) return true;
  }
}

// End of stream also makes the socket readable, so a client that closes makes this false as well.
bool CPeerConnection::StaysQuiet(int quiet_ms) {
  return !WaitReadable(handle_, DeadlineIn(quiet_ms));
}

void CPeerConnection::Close() {
  if (handle_ < 0) return;
  close(handle_);
  handle_ = -1;
}

void CPeerConnection::EndSending() {
  if (handle_ >= 0) shutdown(handle_, SHUT_WR);
}

void CPeerConnection::Reset() {
  if (handle_ < 0) return;
  // A zero linger time makes close send a reset instead of the orderly end of stream.
  linger option{1, 0};
  setsockopt(handle_, SOL_SOCKET, SO_LINGER, &option, sizeof(option));
  Close();
}

CLoopbackListener::CLoopbackListener(uint16_t port) : port_(port) {
  handle_ = BindLoopback(&port_);
  // If listen fails, port_ is cleared too, so ok() reports the failure.
  if (handle_ >= 0 && listen(handle_, 8) != 0) {
    close(handle_);
    handle_ = -1;
    port_ = 0;
  }
}

CLoopbackListener::~CLoopbackListener() {
  if (handle_ >= 0) close(handle_);
}

std::unique_ptr<CPeerConnection> CLoopbackListener::Accept(int timeout_ms) {
  if (handle_ < 0) return nullptr;
  if (!WaitReadable(handle_, DeadlineIn(timeout_ms))) return nullptr;
  // SOCK_CLOEXEC keeps the accepted socket out of any child process the test starts.
  const int client = accept4(handle_, nullptr, nullptr, SOCK_CLOEXEC);
  if (client < 0) return nullptr;
  return std::make_unique<CPeerConnection>(client);
}

void CLoopbackListener::StopListening() {
  if (handle_ >= 0) close(handle_);
  handle_ = -1;
}

// The socket is bound but never listens, so a connect to the port is refused while the port stays
// taken.
CRefusingPort::CRefusingPort() { handle_ = BindLoopback(&port_); }

CRefusingPort::~CRefusingPort() {
  if (handle_ >= 0) close(handle_);
}

}  // namespace peers
}  // namespace corvan
