/*
 * Implements the loopback socket calls on plain POSIX descriptors carried in a SocketHandle.
 * listenOnLoopback and bindOnLoopback claim a port and report its number, and acceptOn yields the
 * peers that receiveSome and sendAll work on. Failures come back as kNoSocket, 0 or false; only
 * listenOnLoopback throws. To release a thread blocked on a socket, call shutdownSocket first and
 * closeSocket once no thread uses it, since the system may give a closed number to the next
 * descriptor opened.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <stdexcept>

#include "support/test_socket.h"

namespace mirel::test {
namespace {

int fd(SocketHandle socket) { return static_cast<int>(socket); }

sockaddr_in loopback(uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  return address;
}

}  // namespace

SocketHandle listenOnLoopback(uint16_t& port) {
  // Writes to a client that went away must fail, not kill the test.
  std::signal(SIGPIPE, SIG_IGN);
  // Close-on-exec keeps the socket out of programs started by the tests, which could otherwise
  // hold the port after it is closed here.
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener < 0) throw std::runtime_error("test server: no socket");
  int yes = 1;
  ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  // Port 0 makes the kernel choose; getsockname below overwrites the address with the chosen port.
  sockaddr_in address = loopback(0);
  socklen_t length = sizeof address;
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener, 64) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(listener);
    throw std::runtime_error("test server: cannot listen on 127.0.0.1");
  }
  port = ntohs(address.sin_port);
  return listener;
}

SocketHandle bindOnLoopback(uint16_t& port) {
  const int bound = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (bound < 0) return kNoSocket;
  sockaddr_in address = loopback(port);
  socklen_t length = sizeof address;
  if (::bind(bound, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(bound, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(bound);
    return kNoSocket;
  }
  port = ntohs(address.sin_port);
  return bound;
}

SocketHandle acceptOn(SocketHandle listener) {
  const int peer = ::accept4(fd(listener), nullptr, nullptr, SOCK_CLOEXEC);
  return peer < 0 ? kNoSocket : peer;
}

void knockOnLoopback(uint16_t port) {
  const int knock = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (knock < 0) return;
  sockaddr_in address = loopback(port);
  [[maybe_unused]] int ignored =
      ::connect(knock, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::close(knock);
}

size_t receiveSome(SocketHandle socket, char* buffer, size_t size) {
  const ssize_t got = ::recv(fd(socket), buffer, size, 0);
  return got > 0 ? static_cast<size_t>(got) : 0;
}

// send may take only part of the data: if 4 of 10 bytes go out, the next round sends the other 6.
// Empty data succeeds without a call.
bool sendAll(SocketHandle socket, std::string_view data) {
  while (!data.empty()) {
    const ssize_t sent = ::send(fd(socket), data.data(), data.size(), MSG_NOSIGNAL);
    if (sent <= 0) return false;
    data.remove_prefix(static_cast<size_t>(sent));
  }
  return true;
}

void shutdownSocket(SocketHandle socket) { ::shutdown(fd(socket), SHUT_RDWR); }

void closeSocket(SocketHandle socket) {
  if (socket != kNoSocket) ::close(fd(socket));
}

bool runsUnderWine() { return false; }

}  // namespace mirel::test
