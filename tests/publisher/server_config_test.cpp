// The nginx rules `mirel-publish server-config` writes, in a real nginx over TLS: only TLS 1.2
// and 1.3 complete a handshake.
#include "publisher/server_config.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>

#include "support/file_text.h"
#include "support/nginx_server.h"
#include "support/scratch_folder.h"
#include "support/test_http_server.h"

namespace mirel::publisher {
namespace {

// Whether a handshake at exactly `version` completes with the server on 127.0.0.1:`port`. The
// client allows every version and signature OpenSSL has (security level 0), so a refusal is
// the server's.
bool handshakeCompletes(uint16_t port, int version) {
  SSL_CTX* context = SSL_CTX_new(TLS_client_method());
  if (!context) return false;
  SSL_CTX_set_security_level(context, 0);
  SSL_CTX_set_cipher_list(context, "DEFAULT:@SECLEVEL=0");
  bool completed = false;
  const int socketFd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (SSL_CTX_set_min_proto_version(context, version) == 1 &&
      SSL_CTX_set_max_proto_version(context, version) == 1 && socketFd >= 0 &&
      ::connect(socketFd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
    SSL* ssl = SSL_new(context);
    if (ssl && SSL_set_fd(ssl, socketFd) == 1) {
      completed = SSL_connect(ssl) == 1 && SSL_version(ssl) == version;
    }
    SSL_free(ssl);
  }
  if (socketFd >= 0) ::close(socketFd);
  SSL_CTX_free(context);
  ERR_clear_error();
  return completed;
}

TEST(NginxChannelRules, OverTlsOnlyTls12And13Complete) {
  test::ScratchFolder folder("server-config-tls");
  test::writeFile(folder / "www" / "live" / "release.json", "{}");
  test::writeFile(folder / "channel.conf", nginxChannelRules("/live"));
  // TLS 1.0 and 1.1 sign with SHA-1, which OpenSSL takes only at security level 0: the server
  // gets it too, so that nothing but ssl_protocols is left to refuse them.
  const std::string oldCiphers = "ssl_ciphers DEFAULT:@SECLEVEL=0;\n";
  test::writeFile(folder / "defaults.conf", oldCiphers);
  test::writeFile(folder / "written.conf",
                  oldCiphers + "include " + (folder / "channel.conf").string() + ";\n");
  const struct {
    const char* why;
    const char* rules;
    bool tls10, tls11, tls12;
    std::optional<bool> tls13;  // nginx's own default changed with 1.23.4: not asked there
  } rows[] = {
      {"nginx's defaults: the old versions are there to be refused", "defaults.conf", true, true,
       true, std::nullopt},
      {"the written rules", "written.conf", false, false, true, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    test::NginxServer server(folder / "www", {.identity = &test::testCertificates().projectServer,
                                              .serverRules = folder / row.rules});
    EXPECT_EQ(handshakeCompletes(server.port(), TLS1_VERSION), row.tls10);
    EXPECT_EQ(handshakeCompletes(server.port(), TLS1_1_VERSION), row.tls11);
    EXPECT_EQ(handshakeCompletes(server.port(), TLS1_2_VERSION), row.tls12);
    if (row.tls13) {
      EXPECT_EQ(handshakeCompletes(server.port(), TLS1_3_VERSION), *row.tls13);
    }
  }
}

}  // namespace
}  // namespace mirel::publisher
