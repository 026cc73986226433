// The least work an up-to-date check of a channel needs, as one small program for
// bench/compare.sh to hold mirel-update against: fetch "release.json" and "release.json.sig"
// (libcurl, one connection, into memory), check the Ed25519 signature (libsodium), parse the
// manifest and the installation's "installed.json" (nlohmann-json, as a whole document each),
// and look once at every file the manifest names (stat). No planning, no record written.
//
//   mirel-up-to-date-floor CHANNEL_URL INSTALL_DIR PUBLIC_KEY_HEX
//
// Prints "files N missing M"; exits 1 on any failure (and 2 on a rejected signature).
#include <curl/curl.h>
#include <sodium.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>

namespace {

size_t collect(char* data, size_t size, size_t count, void* target) {
  static_cast<std::string*>(target)->append(data, size * count);
  return size * count;
}

bool fetch(CURL* handle, const std::string& url, std::string& body) {
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(handle, CURLOPT_FAILONERROR, 1L);
  return curl_easy_perform(handle) == CURLE_OK;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 || sodium_init() < 0) return 1;
  const std::string channel = argv[1];
  const std::string installDir = argv[2];
  unsigned char key[crypto_sign_PUBLICKEYBYTES];
  if (sodium_hex2bin(key, sizeof key, argv[3], std::char_traits<char>::length(argv[3]), nullptr,
                     nullptr, nullptr) != 0) {
    return 1;
  }

  curl_global_init(CURL_GLOBAL_DEFAULT);
  CURL* handle = curl_easy_init();
  std::string manifestText;
  std::string signature;
  if (!fetch(handle, channel + "/release.json", manifestText) ||
      !fetch(handle, channel + "/release.json.sig", signature)) {
    return 1;
  }
  curl_easy_cleanup(handle);
  if (signature.size() != crypto_sign_BYTES ||
      crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature.data()),
                                  reinterpret_cast<const unsigned char*>(manifestText.data()),
                                  manifestText.size(), key) != 0) {
    return 2;
  }

  const nlohmann::json manifest = nlohmann::json::parse(manifestText);
  manifestText = std::string();
  std::ifstream recordFile(installDir + "/installed.json", std::ios::binary);
  const std::string recordText((std::istreambuf_iterator<char>(recordFile)),
                               std::istreambuf_iterator<char>());
  const nlohmann::json record = nlohmann::json::parse(recordText);

  size_t files = 0;
  size_t missing = 0;
  struct stat status {};
  for (const nlohmann::json& file : manifest.at("files")) {
    const std::string path = installDir + "/" + file.at("path").get_ref<const std::string&>();
    ++files;
    if (::stat(path.c_str(), &status) != 0) ++missing;
  }
  std::printf("files %zu missing %zu recorded %zu\n", files, missing, record.at("files").size());
  return 0;
}
