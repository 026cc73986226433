// Fuzz target: parseBridgeCommand, the reader of every message the pages post to the launcher.
//
// Beyond not crashing: a message is either a command or refused with BadBridgeMessage (the one
// exception the bridge expects); the code the command table gives its "type" is one of the
// fixed codes, and "none" unless the message's "type" names that command.
#include <string>

#include "fuzz/fuzz_check.h"
#include "launcher/app/commands.h"
#include "launcher/controller/bridge_command.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  mirel::launcher::BridgeCommand command;
  try {
    command = mirel::launcher::parseBridgeCommand(text);
  } catch (const mirel::launcher::BadBridgeMessage&) {
    return 0;
  } catch (const std::exception& other) {
    mirel::fuzz::failCheck("refusals are BadBridgeMessage", other.what(), __FILE__, __LINE__);
  }
  const mirel::launcher::CommandCode type = mirel::launcher::commandCode(command.type);
  auto code = static_cast<int32_t>(type);
  FUZZ_CHECK(code >= 0 && code <= static_cast<int32_t>(mirel::launcher::kLastCommandCode), text);
  if (type != mirel::launcher::CommandCode::none) {
    FUZZ_CHECK(text.find("\"type\"") != std::string::npos || text.find("\\u") != std::string::npos,
               text);
  }
  return 0;
}
