/*
 * Implements the loopback socket calls on Winsock. listenOnLoopback and bindOnLoopback start
 * Winsock themselves, while the other socket calls rely on it running, so one of those two has to
 * come first in a process. Sockets are created or marked as not inheritable, and the handle is
 * converted at each system call. shutdownSocket releases a thread blocked on a socket; closeSocket
 * gives the handle back afterwards.
 */
#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <stdexcept>

#include "support/test_socket.h"

namespace mirel::test {
namespace {

// INVALID_SOCKET has all bits set, so it and kNoSocket (-1) convert into each other.
SOCKET native(SocketHandle socket) { return static_cast<SOCKET>(socket); }

// Winsock is started once per process and stays up until it ends.
void startWinsock() {
  // The initializer of a static local runs once even when several threads arrive together. Later
  // calls reuse the stored result, so after a failed start each call throws.
  static const bool started = [] {
    WSADATA data;
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  if (!started) throw std::runtime_error("test server: Winsock did not start");
}

sockaddr_in loopback(uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  return address;
}

// Without inheritance, a program started by a test cannot keep the port or connection open after
// it is closed here.
SOCKET newSocket() {
  return ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
}

}  // namespace

SocketHandle listenOnLoopback(uint16_t& port) {
  startWinsock();
  const SOCKET listener = newSocket();
  if (listener == INVALID_SOCKET) throw std::runtime_error("test server: no socket");
  // No SO_REUSEADDR: on Windows it would let another program take the same port.
  sockaddr_in address = loopback(0);
  int length = sizeof address;
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener, 64) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::closesocket(listener);
    throw std::runtime_error("test server: cannot listen on 127.0.0.1");
  }
  port = ntohs(address.sin_port);
  return static_cast<SocketHandle>(listener);
}

// A port that cannot be had gives kNoSocket, but a Winsock that does not start still throws.
SocketHandle bindOnLoopback(uint16_t& port) {
  startWinsock();
  const SOCKET bound = newSocket();
  if (bound == INVALID_SOCKET) return kNoSocket;
  sockaddr_in address = loopback(port);
  int length = sizeof address;
  if (::bind(bound, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(bound, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::closesocket(bound);
    return kNoSocket;
  }
  port = ntohs(address.sin_port);
  return static_cast<SocketHandle>(bound);
}

// accept has no flag against inheritance, so it is switched off on the new handle afterwards.
SocketHandle acceptOn(SocketHandle listener) {
  const SOCKET peer = ::accept(native(listener), nullptr, nullptr);
  if (peer == INVALID_SOCKET) return kNoSocket;
  ::SetHandleInformation(reinterpret_cast<HANDLE>(peer), HANDLE_FLAG_INHERIT, 0);
  return static_cast<SocketHandle>(peer);
}

void knockOnLoopback(uint16_t port) {
  const SOCKET knock = newSocket();
  if (knock == INVALID_SOCKET) return;
  sockaddr_in address = loopback(port);
  ::connect(knock, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::closesocket(knock);
}

size_t receiveSome(SocketHandle socket, char* buffer, size_t size) {
  // Winsock takes the length as an int. The cap of 1 << 30 (1073741824) keeps a larger size_t from
  // turning negative in the cast.
  const int got =
      ::recv(native(socket), buffer, static_cast<int>(std::min<size_t>(size, 1 << 30)), 0);
  return got > 0 ? static_cast<size_t>(got) : 0;
}

bool sendAll(SocketHandle socket, std::string_view data) {
  // Each round drops what was sent, so both a partial send and data above the cap continue where
  // the last call ended; 3 GiB needs at least three calls.
  while (!data.empty()) {
    const int sent = ::send(native(socket), data.data(),
                            static_cast<int>(std::min<size_t>(data.size(), 1 << 30)), 0);
    if (sent <= 0) return false;
    data.remove_prefix(static_cast<size_t>(sent));
  }
  return true;
}

void shutdownSocket(SocketHandle socket) {
  ::shutdown(native(socket), SD_BOTH);
  // Under Wine a shutdown does not end a receive that is waiting in another thread; cancelling
  // does (and a later one finds the socket shut down).
  ::CancelIoEx(reinterpret_cast<HANDLE>(native(socket)), nullptr);
}

void closeSocket(SocketHandle socket) {
  if (socket != kNoSocket) ::closesocket(native(socket));
}

bool runsUnderWine() {
  // Wine's ntdll exports its version; Windows' does not.
  HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

}  // namespace mirel::test
