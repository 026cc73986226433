// Certificates for one test run, made with OpenSSL in a temporary folder: EC P-256 keys,
// valid from an hour ago for two days.
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "support/file_text.h"
#include "support/scratch_folder.h"
#include "support/test_http_server.h"

namespace mirel::test {
namespace {

namespace fs = std::filesystem;

// These deleters free the OpenSSL objects on every way out of a scope, including the exceptions
// thrown by require.
struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertFree {
  void operator()(X509* cert) const { X509_free(cert); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

// Turns a failed check into an exception, so that a broken setup stops at a named step instead of
// reaching a test as an unusable certificate.
void require(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test certificates: ") + what);
}

Key makeKey() {
  Key key(EVP_EC_gen("P-256"));
  require(key != nullptr, "key generation");
  return key;
}

// The value is worked out against both certificates: "hash" comes from the public key of `cert`,
// "keyid" from the key identifier of `issuer`, which must already carry one.
void addExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
  require(extension != nullptr, "extension");
  // X509_add_ext stores a copy, at the end of the list for -1, so the original still has to be
  // freed here.
  X509_add_ext(cert, extension, -1);
  X509_EXTENSION_free(extension);
}

// True when both numbers of the certificate's ECDSA signature fill the curve's 32 bytes.
bool signatureIsWhole(const X509* cert) {
  const ASN1_BIT_STRING* signature = nullptr;
  const X509_ALGOR* algorithm = nullptr;
  X509_get0_signature(&signature, &algorithm, cert);
  // d2i_ECDSA_SIG moves the pointer it is given past what it read, so it gets a local one and the
  // certificate's own stays unchanged.
  const unsigned char* der = signature->data;
  ECDSA_SIG* numbers = d2i_ECDSA_SIG(nullptr, &der, signature->length);
  require(numbers != nullptr, "ECDSA signature");
  const BIGNUM* r = nullptr;
  const BIGNUM* s = nullptr;
  ECDSA_SIG_get0(numbers, &r, &s);
  // BN_num_bytes leaves out leading zero bytes: an r that starts with 00 counts 31 and the
  // signature is not whole.
  const bool whole = BN_num_bytes(r) == 32 && BN_num_bytes(s) == 32;
  ECDSA_SIG_free(numbers);
  return whole;
}

// issuer == nullptr: self-signed. altNames empty: a CA.
Cert makeCertificate(const char* commonName, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuerKey,
                     bool isCa, const char* altNames) {
  Cert cert(X509_new());
  require(cert != nullptr, "X509_new");
  // Versions count from zero: 2 means X.509 v3, the version that allows extensions.
  X509_set_version(cert.get(), 2);
  unsigned char serial[16];
  RAND_bytes(serial, sizeof serial);
  // With the top bit cleared the number fits 16 bytes as a positive DER integer: a first byte of
  // ff becomes 7f, where ff would need a 00 in front.
  serial[0] &= 0x7f;
  BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(number, X509_get_serialNumber(cert.get()));
  BN_free(number);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 2 * 24 * 3600);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("mirel tests"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
  // A self-signed certificate is its own signer. Its subject name has to be complete by now, since
  // the next line copies it as the issuer name.
  X509* signer = issuer ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  // Has to come before the extensions, as the subject key identifier is a hash of this key.
  X509_set_pubkey(cert.get(), key);
  if (isCa) {
    addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    addExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
    addExtension(cert.get(), signer, NID_key_usage, "critical,digitalSignature");
    addExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
    addExtension(cert.get(), signer, NID_subject_alt_name, altNames);
  }
  addExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
  if (issuer) addExtension(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
  // Wine's signature check refuses an ECDSA signature whose r or s is shorter than the curve's
  // 32 bytes (about one in a hundred), so a test chain would fail there now and then: signed
  // again until both are whole.
  for (int attempt = 0;; ++attempt) {
    require(attempt < 100, "a signature of whole length");
    // ECDSA signing draws a new random number by default, so another round gives another r and s.
    // X509_sign returns the signature's length, which is why success is "> 0".
    require(X509_sign(cert.get(), issuer ? issuerKey : key, EVP_sha256()) > 0, "sign");
    if (signatureIsWhole(cert.get())) return cert;
  }
}

std::string certificatePem(X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  char* data = nullptr;
  long length = BIO_get_mem_data(bio, &data);
  // `data` points into the BIO's own buffer, so the text is copied before BIO_free releases it.
  std::string pem(data, static_cast<size_t>(length));
  BIO_free(bio);
  return pem;
}

std::string keyPem(EVP_PKEY* key) {
  BIO* bio = BIO_new(BIO_s_mem());
  // No cipher and no password: the key is written unencrypted, so the test server can load it
  // without a passphrase.
  PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  long length = BIO_get_mem_data(bio, &data);
  std::string pem(data, static_cast<size_t>(length));
  BIO_free(bio);
  return pem;
}

void writeText(const fs::path& path, const std::string& text) {
  // Binary mode keeps the bytes as given; text mode on Windows would turn each "\n" into "\r\n".
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  require(static_cast<bool>(out), "write file");
}

constexpr const char* kLocalNames = "DNS:localhost,IP:127.0.0.1,IP:::1";
// A name under the reserved "invalid" domain matches no local server: the chain verifies and the
// host check alone fails.
constexpr const char* kOtherNames = "DNS:other.invalid";

// Makes a key and a server certificate signed by `issuer`, and writes "<name>.pem" and
// "<name>.key". The chain file starts with the server's own certificate, the order in which
// OpenSSL loads it; the root is left out, as the client must have that itself.
TestIdentity writeServer(const fs::path& folder, const char* name, const char* altNames,
                         X509* issuer, EVP_PKEY* issuerKey, X509* intermediate = nullptr) {
  Key key = makeKey();
  Cert cert = makeCertificate(name, key.get(), issuer, issuerKey, false, altNames);
  TestIdentity identity{folder / (std::string(name) + ".pem"),
                        folder / (std::string(name) + ".key")};
  std::string chain = certificatePem(cert.get());
  if (intermediate) chain += certificatePem(intermediate);
  writeText(identity.chainFile, chain);
  writeText(identity.keyFile, keyPem(key.get()));
  return identity;
}

// `scratch` is declared first, so the folder exists before the constructor's body fills it and
// goes away after `certificates`. The CA keys live only as long as the constructor runs; what
// remains are the files, so no further certificate can be signed later.
struct Generated {
  ScratchFolder scratch{"certs"};
  TestCertificates certificates;

  Generated() {
    TestCertificates& c = certificates;
    c.folder = scratch.path();

    Key projectKey = makeKey();
    Cert projectCa =
        makeCertificate("mirel test project CA", projectKey.get(), nullptr, nullptr, true, nullptr);
    Key systemKey = makeKey();
    Cert systemCa =
        makeCertificate("mirel test system CA", systemKey.get(), nullptr, nullptr, true, nullptr);
    Key unknownKey = makeKey();
    Cert unknownCa =
        makeCertificate("mirel test unknown CA", unknownKey.get(), nullptr, nullptr, true, nullptr);
    Key intermediateKey = makeKey();
    // Signed by the project CA and itself a CA, so the chain below it is server, intermediate,
    // project CA.
    Cert intermediate = makeCertificate("mirel test project intermediate", intermediateKey.get(),
                                        projectCa.get(), projectKey.get(), true, nullptr);

    c.projectCaFile = c.folder / "project-ca.pem";
    c.systemCaFile = c.folder / "system-ca.pem";
    c.systemBundle = c.folder / "system-bundle.pem";
    c.emptyCertDir = c.folder / "empty-cert-dir";
    writeText(c.projectCaFile, certificatePem(projectCa.get()));
    writeText(c.systemCaFile, certificatePem(systemCa.get()));
    writeText(c.systemBundle, certificatePem(systemCa.get()));
    fs::create_directories(c.emptyCertDir);

    c.projectServer =
        writeServer(c.folder, "project-server", kLocalNames, projectCa.get(), projectKey.get());
    // The intermediate is passed twice: as the issuer that signs, and as the certificate added to
    // the chain file. Without the second a client that knows just the project CA could not build
    // the path.
    c.projectChainServer =
        writeServer(c.folder, "project-chain-server", kLocalNames, intermediate.get(),
                    intermediateKey.get(), intermediate.get());
    c.systemServer =
        writeServer(c.folder, "system-server", kLocalNames, systemCa.get(), systemKey.get());
    // This CA is not written to a file, so a client given the files of this folder has no anchor
    // for the server.
    c.unknownServer =
        writeServer(c.folder, "unknown-server", kLocalNames, unknownCa.get(), unknownKey.get());
    c.otherHostServer =
        writeServer(c.folder, "other-host-server", kOtherNames, projectCa.get(), projectKey.get());
    c.otherHostSystemServer = writeServer(c.folder, "other-host-system-server", kOtherNames,
                                          systemCa.get(), systemKey.get());
  }
};

}  // namespace

std::string TestCertificates::projectCaPem() const { return readFile(projectCaFile); }
std::string TestCertificates::systemCaPem() const { return readFile(systemCaFile); }

const TestCertificates& testCertificates() {
  // Made on the first call, once even when several threads call at the same time, and kept until
  // the process ends. If the constructor throws, the next call tries again.
  static const Generated generated;
  return generated.certificates;
}

}  // namespace mirel::test
