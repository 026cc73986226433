// The "system store" of the tests on Windows: the test system root is added to the current
// user's root store for as long as the process runs. The store is closed at once, which
// writes it through; the chain engine reads it when it first checks a chain, so this runs
// before any request. A process killed before its end leaves its root behind, which vouches
// only for servers of that run's own keys.
#include <windows.h>
#include <wincrypt.h>

#include <stdexcept>
#include <string>

#include "support/test_http_server.h"

namespace mirel::test {
namespace {

class AddedRoot {
 public:
  AddedRoot() {
    const std::string pem = testCertificates().systemCaPem();
    DWORD length = 0;
    if (!::CryptStringToBinaryA(pem.data(), static_cast<DWORD>(pem.size()),
                                CRYPT_STRING_BASE64HEADER, nullptr, &length, nullptr, nullptr)) {
      throw std::runtime_error("test system root: no PEM block");
    }
    std::string der(length, '\0');
    ::CryptStringToBinaryA(pem.data(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER,
                           reinterpret_cast<BYTE*>(der.data()), &length, nullptr, nullptr);
    der.resize(length);
    der_ = der;
    HCERTSTORE store = openRoot();
    const bool added =
        store && ::CertAddEncodedCertificateToStore(
                     store, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()), length,
                     CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
    if (store) ::CertCloseStore(store, 0);
    if (!added) throw std::runtime_error("test system root: not added to the root store");
  }
  ~AddedRoot() {
    HCERTSTORE store = openRoot();
    if (!store) return;
    PCCERT_CONTEXT mine = ::CertCreateCertificateContext(X509_ASN_ENCODING,
                                                         reinterpret_cast<const BYTE*>(der_.data()),
                                                         static_cast<DWORD>(der_.size()));
    if (mine) {
      // Deleting frees the context it is given.
      PCCERT_CONTEXT found = ::CertFindCertificateInStore(store, X509_ASN_ENCODING, 0,
                                                          CERT_FIND_EXISTING, mine, nullptr);
      if (found) ::CertDeleteCertificateFromStore(found);
      ::CertFreeCertificateContext(mine);
    }
    ::CertCloseStore(store, 0);
  }
  AddedRoot(const AddedRoot&) = delete;
  AddedRoot& operator=(const AddedRoot&) = delete;

 private:
  static HCERTSTORE openRoot() {
    return ::CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
  }

  std::string der_;
};

}  // namespace

void useTestSystemStore() { static const AddedRoot root; }

}  // namespace mirel::test
