// Data protection on Windows: DPAPI, under the key the system keeps for the user's account.
#include "platform/data_protection.h"

#include <windows.h>
#include <dpapi.h>

#include <cstdint>

namespace mirel::platform {
namespace {

// A version byte of its own, so a blob of the other system's format is refused, never misread.
constexpr uint8_t kBlobVersion = 0x81;
// Bound to this use: a blob another program protected for the same user does not open here.
constexpr char kEntropy[] = "mirel-launcher-refresh";

DATA_BLOB blobOf(std::string_view bytes) {
  DATA_BLOB blob{};
  blob.cbData = static_cast<DWORD>(bytes.size());
  blob.pbData = reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()));
  return blob;
}

// Owns a buffer DPAPI allocated.
struct LocalBuffer {
  DATA_BLOB blob{};
  ~LocalBuffer() {
    if (blob.pbData) {
      ::SecureZeroMemory(blob.pbData, blob.cbData);
      ::LocalFree(blob.pbData);
    }
  }
};

}  // namespace

bool protectForUser(std::string_view secret, std::string& blob, std::string* error) {
  blob.clear();
  DATA_BLOB input = blobOf(secret);
  DATA_BLOB entropy = blobOf(std::string_view(kEntropy, sizeof(kEntropy) - 1));
  LocalBuffer output;
  // UI_FORBIDDEN: never a prompt; a profile that would need one fails instead.
  if (!::CryptProtectData(&input, L"mirel-launcher-refresh", &entropy, nullptr, nullptr,
                          CRYPTPROTECT_UI_FORBIDDEN, &output.blob)) {
    if (error) *error = "CryptProtectData failed (error " + std::to_string(::GetLastError()) + ")";
    return false;
  }
  blob.reserve(1 + output.blob.cbData);
  blob.push_back(static_cast<char>(kBlobVersion));
  blob.append(reinterpret_cast<const char*>(output.blob.pbData), output.blob.cbData);
  return true;
}

bool unprotectForUser(std::string_view blob, std::string& secret) {
  secret.clear();
  if (blob.size() < 2 || static_cast<uint8_t>(blob[0]) != kBlobVersion) return false;
  DATA_BLOB input = blobOf(blob.substr(1));
  DATA_BLOB entropy = blobOf(std::string_view(kEntropy, sizeof(kEntropy) - 1));
  LocalBuffer output;
  if (!::CryptUnprotectData(&input, nullptr, &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                            &output.blob)) {
    return false;
  }
  secret.assign(reinterpret_cast<const char*>(output.blob.pbData), output.blob.cbData);
  return true;
}

}  // namespace mirel::platform
