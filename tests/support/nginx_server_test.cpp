/*
 * Checks the nginx fixture against real nginx processes: what it serves and logs, two servers at
 * once, and the end of the process on destruction. rawGet() returns status line, headers and body
 * as one string, so the tests look for the status code between spaces and compare the body with
 * the end of the string. It returns an empty string when the connection is refused, which the last
 * test relies on.
 */
#include "support/nginx_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "support/scratch_folder.h"

namespace mirel::test {
namespace {

// One HTTP/1.0 exchange over a plain socket, so the fixture is checked without our client.
std::string rawGet(uint16_t port, const std::string& path, const std::string& extraHeader) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return {};
  }
  // `extraHeader` must bring its own "\r\n"; the one added after it is the blank line that ends
  // the request.
  const std::string request =
      "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n" + extraHeader + "\r\n";
  (void)!write(fd, request.data(), request.size());
  std::string response;
  char buffer[4096];
  ssize_t got = 0;
  // The request does not ask to keep the connection, so the server closes it after the response,
  // and read() returning 0 marks the end.
  while ((got = read(fd, buffer, sizeof buffer)) > 0)
    response.append(buffer, static_cast<size_t>(got));
  close(fd);
  return response;
}

TEST(NginxServer, ServesTheFolderAndLogsRangeRequests) {
  ScratchFolder root("nginx-root");
  std::filesystem::create_directories(root.path() / "live" / "objects");
  std::ofstream(root.path() / "live" / "objects" / "abc") << "0123456789";

  NginxServer server(root.path());
  EXPECT_EQ(server.baseUrl(), "http://127.0.0.1:" + std::to_string(server.port()));

  const std::string whole = rawGet(server.port(), "/live/objects/abc", "");
  EXPECT_NE(whole.find(" 200 "), std::string::npos) << whole;
  EXPECT_EQ(whole.substr(whole.size() - 10), "0123456789");

  const std::string tail = rawGet(server.port(), "/live/objects/abc", "Range: bytes=4-\r\n");
  EXPECT_NE(tail.find(" 206 "), std::string::npos) << tail;
  // The file has ten bytes; starting at offset 4 skips "0123" and leaves six.
  EXPECT_EQ(tail.substr(tail.size() - 6), "456789");

  EXPECT_NE(rawGet(server.port(), "/live/missing", "").find(" 404 "), std::string::npos);

  const auto log = server.accessLog();
  // ASSERT, because the lines below index three entries and must not run on a shorter log.
  ASSERT_EQ(log.size(), 3u) << server.accessLogText();
  EXPECT_EQ(log[0].method, "GET");
  EXPECT_EQ(log[0].uri, "/live/objects/abc");
  EXPECT_EQ(log[0].status, 200);
  EXPECT_EQ(log[0].bytesSent, 10u);
  EXPECT_EQ(log[0].range, "");
  EXPECT_EQ(log[1].status, 206);
  EXPECT_EQ(log[1].range, "bytes=4-");
  EXPECT_EQ(log[1].bytesSent, 6u);
  EXPECT_EQ(log[2].status, 404);
  // Both requests for "abc" match; "/live/missing" does not.
  EXPECT_EQ(server.requestCount("/objects/"), 2u);

  server.clearAccessLog();
  EXPECT_TRUE(server.accessLog().empty());
}

TEST(NginxServer, SeveralServersRunSideBySide) {
  ScratchFolder root("nginx-root");
  std::ofstream(root.path() / "file") << "x";
  NginxServer first(root.path());
  NginxServer second(root.path());
  EXPECT_NE(first.port(), second.port());
  EXPECT_NE(rawGet(first.port(), "/file", "").find(" 200 "), std::string::npos);
  EXPECT_NE(rawGet(second.port(), "/file", "").find(" 200 "), std::string::npos);
}

TEST(NginxServer, StopsOnDestruction) {
  ScratchFolder root("nginx-root");
  uint16_t port = 0;
  {
    NginxServer server(root.path());
    // Copied out because the server is gone when the port is tried again.
    port = server.port();
  }
  EXPECT_EQ(rawGet(port, "/", ""), "");
}

}  // namespace
}  // namespace mirel::test
