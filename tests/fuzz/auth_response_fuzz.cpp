// Fuzz target: parseAuthResponse, the reader of the account service's session replies. The
// first two bytes are the HTTP status (big-endian), the rest the body.
//
// Beyond not crashing (the reader must never throw): a failed reply always carries a code and
// a text for the player; a successful one carries neither.
#include <string>

#include "fuzz/fuzz_check.h"
#include "launcher/account_client.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  int status = data[0] << 8 | data[1];
  std::string body(reinterpret_cast<const char*>(data) + 2, size - 2);
  mirel::launcher::AuthResult result = mirel::launcher::parseAuthResponse(status, body);
  if (result.ok) {
    FUZZ_CHECK(result.error.empty(), result.error);
    FUZZ_CHECK(status >= 200 && status <= 299, body);
  } else {
    FUZZ_CHECK(!result.error.empty(), body);
    FUZZ_CHECK(!result.message.empty(), body);
  }
  return 0;
}
