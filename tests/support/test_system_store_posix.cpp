// The "system store" of the tests on Linux: the bundle and folder OpenSSL (and through it
// libcurl) reads, pointed at the test system root only.
#include <stdlib.h>

#include "support/test_http_server.h"

namespace mirel::test {

void useTestSystemStore() {
  const TestCertificates& certificates = testCertificates();
  setenv("SSL_CERT_FILE", certificates.systemBundle.c_str(), 1);
  setenv("SSL_CERT_DIR", certificates.emptyCertDir.c_str(), 1);
}

}  // namespace mirel::test
