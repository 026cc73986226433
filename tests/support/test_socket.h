// Loopback TCP sockets for the test servers: POSIX sockets on Linux, Winsock on Windows
// (test_socket_posix.cpp, test_socket_win.cpp), so one server source serves both builds.
//
//   uint16_t port = 0;
//   test::SocketHandle listener = test::listenOnLoopback(port);
//   test::SocketHandle peer = test::acceptOn(listener);
//   char buffer[64];
//   size_t got = test::receiveSome(peer, buffer, sizeof buffer);
//   test::sendAll(peer, std::string_view(buffer, got));
//   test::closeSocket(peer);
//   test::closeSocket(listener);
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace mirel::test {

// A socket descriptor (a SOCKET on Windows); kNoSocket when there is none.
using SocketHandle = std::intptr_t;
inline constexpr SocketHandle kNoSocket = -1;

// A listening socket on 127.0.0.1 at a free port, written to `port`. Throws
// std::runtime_error when none can be had. Writing to a peer that went away fails from then
// on instead of ending the process.
SocketHandle listenOnLoopback(uint16_t& port);

// A socket bound to 127.0.0.1:`port` (0: a free one, written back) that does not listen, so a
// connection there is refused at once; kNoSocket when the port cannot be had.
SocketHandle bindOnLoopback(uint16_t& port);

// The next connection on `listener`; kNoSocket on an error.
SocketHandle acceptOn(SocketHandle listener);

// Connects to 127.0.0.1:`port` and closes again at once: a listener blocked in acceptOn
// returns. Best effort.
void knockOnLoopback(uint16_t port);

// > 0 bytes read; 0 at the end of the stream or on an error.
size_t receiveSome(SocketHandle socket, char* buffer, size_t size);

// Writes everything; false when the peer went away.
bool sendAll(SocketHandle socket, std::string_view data);

// Ends both directions, so that a thread blocked reading or writing the socket returns.
void shutdownSocket(SocketHandle socket);

void closeSocket(SocketHandle socket);

// True when this is a Windows program running under Wine (never on Linux): the few checks
// that meet one of Wine's known differences (docs/windows.md) say so and leave that check out.
bool runsUnderWine();

}  // namespace mirel::test
