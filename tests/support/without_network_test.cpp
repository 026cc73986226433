// Every test binary runs under tests/support/without_network.sh. A UDP connect() only looks
// up a route and sends nothing, so this check cannot leak a packet even when the wrapper is
// missing: then the documentation addresses below have a route and the check fails.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace mirel::test {
namespace {

// 0 when the address has a route, else the errno of connect().
int routeError(const char* address) {
  sockaddr_storage storage{};
  socklen_t length = 0;
  if (std::strchr(address, ':') != nullptr) {
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(9);
    EXPECT_EQ(inet_pton(AF_INET6, address, &v6->sin6_addr), 1) << address;
    length = sizeof *v6;
  } else {
    auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
    v4->sin_family = AF_INET;
    v4->sin_port = htons(9);
    EXPECT_EQ(inet_pton(AF_INET, address, &v4->sin_addr), 1) << address;
    length = sizeof *v4;
  }
  const int fd = socket(storage.ss_family, SOCK_DGRAM, 0);
  if (fd < 0) return errno;
  const int result = connect(fd, reinterpret_cast<sockaddr*>(&storage), length) == 0 ? 0 : errno;
  close(fd);
  return result;
}

TEST(WithoutNetwork, OnlyLoopbackHasARoute) {
  const struct {
    const char* address;
    bool reachable;
  } rows[] = {
      {"127.0.0.1", true},   // where the tests' servers listen
      {"192.0.2.1", false},  // another host, IPv4
      {"2001:db8::1",
       false},  // another host, IPv6 (a machine without IPv6 has no way there either)
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.address);
    const int error = routeError(row.address);
    if (row.reachable) {
      EXPECT_EQ(error, 0) << std::strerror(error);
    } else {
      EXPECT_NE(error, 0) << "a route leads out";
    }
  }
}

}  // namespace
}  // namespace mirel::test
