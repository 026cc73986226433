// The "system store" of the tests on Windows: the test system root of this process is added
// to the current user's root store. The store is closed at once, which writes it through; the
// chain engine reads it when it first checks a chain, so this runs before any request. The
// root is never removed again: removing entries while another test process reads the store
// makes that reader skip some (its roots included). The Windows job empties the store of its
// prefix before it starts (scripts/lib/windows-tests.sh); a left root vouches only for
// servers of that run's own keys.
#include <windows.h>
#include <wincrypt.h>

#include <stdexcept>
#include <string>

#include "support/test_http_server.h"

namespace mirel::test {
namespace {

void addTestSystemRoot() {
  const std::string pem = testCertificates().systemCaPem();
  DWORD length = 0;
  if (!::CryptStringToBinaryA(pem.data(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER,
                              nullptr, &length, nullptr, nullptr)) {
    throw std::runtime_error("test system root: no PEM block");
  }
  std::string der(length, '\0');
  ::CryptStringToBinaryA(pem.data(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER,
                         reinterpret_cast<BYTE*>(der.data()), &length, nullptr, nullptr);
  HCERTSTORE store =
      ::CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
  const bool added =
      store && ::CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING,
                                                  reinterpret_cast<const BYTE*>(der.data()), length,
                                                  CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
  if (store) ::CertCloseStore(store, 0);
  if (!added) throw std::runtime_error("test system root: not added to the root store");
}

}  // namespace

void useTestSystemStore() {
  static const bool added = (addTestSystemRoot(), true);
  (void)added;
}

}  // namespace mirel::test
