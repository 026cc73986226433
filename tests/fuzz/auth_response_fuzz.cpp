// Fuzz target: parseAuthResponse, the reader of the account service's session replies. The
// first two bytes are the HTTP status (big-endian), the rest the body.
//
// Beyond not crashing (the reader must never throw): a failed reply always carries a code and
// a text for the player, both bounded and free of control characters whatever the body held;
// a successful one carries no code.
#include <algorithm>
#include <string>

#include "fuzz/fuzz_check.h"
#include "launcher/account/account_client.h"
#include "launcher/account/outside_text.h"

namespace {

bool isCleanShownText(const std::string& text) {
  return text.size() <= mirel::launcher::kShownTextLimit &&
         std::none_of(text.begin(), text.end(),
                      [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  int status = data[0] << 8 | data[1];
  std::string body(reinterpret_cast<const char*>(data) + 2, size - 2);
  mirel::launcher::AuthResult result = mirel::launcher::parseAuthResponse(status, body);
  if (result.ok()) {
    FUZZ_CHECK(result.code.empty(), result.code);
    FUZZ_CHECK(status >= 200 && status <= 299, body);
  } else {
    FUZZ_CHECK(!result.code.empty(), body);
    FUZZ_CHECK(!result.message.empty(), body);
    FUZZ_CHECK(isCleanShownText(result.code) && isCleanShownText(result.message), result.message);
  }
  return 0;
}
