/*
 * Turns one JSON text into a BridgeCommand. parseBridgeCommand parses the text, requires an object
 * and passes each known key to the reader for its type, which leaves the field's default when the
 * key is absent. Syntax and type errors both end as BadBridgeMessage, so a caller has one
 * exception to catch.
 */
#include "launcher/controller/bridge_command.h"

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

namespace mirel::launcher {
namespace {

using Json = nlohmann::json;

// A null counts as present and throws here, unlike in readBandwidth.
void readString(const Json& message, const char* key, std::string& field) {
  const auto found = message.find(key);
  if (found == message.end()) return;
  if (!found->is_string()) throw BadBridgeMessage(std::string("\"") + key + "\" is not a string");
  field = found->get<std::string>();
}

void readFlag(const Json& message, const char* key, bool& field) {
  const auto found = message.find(key);
  if (found == message.end()) return;
  if (!found->is_boolean()) throw BadBridgeMessage(std::string("\"") + key + "\" is not a boolean");
  field = found->get<bool>();
}

// Converting a double outside the integer's range is undefined in C++, so the limits are tested
// before each cast. 3.9 gives 3, 1e30 gives the largest value, and -1.5 becomes -1 and then
// 18446744073709551615.
uint64_t truncatedToUnsigned(double value) {
  const double whole = std::trunc(value);
  if (whole >= 18446744073709551616.0) return std::numeric_limits<uint64_t>::max();
  if (whole >= 0) return static_cast<uint64_t>(whole);
  // Negative numbers wrap like negative integers do.
  if (whole <= -9223372036854775808.0) return uint64_t{1} << 63;
  return static_cast<uint64_t>(static_cast<int64_t>(whole));
}

void readBandwidth(const Json& message, BridgeCommand& command) {
  const auto found = message.find("bandwidth");
  if (found == message.end() || found->is_null()) return;
  // Tested first because is_number_integer is also true for unsigned numbers; values above the
  // int64_t range would otherwise take the signed path.
  if (found->is_number_unsigned()) {
    command.bandwidth = found->get<uint64_t>();
  } else if (found->is_number_integer()) {
    command.bandwidth = static_cast<uint64_t>(found->get<int64_t>());
  } else if (found->is_number_float()) {
    command.bandwidth = truncatedToUnsigned(found->get<double>());
  } else {
    throw BadBridgeMessage("\"bandwidth\" is not a number");
  }
  // Tells a given 0 from a missing value, which leaves bandwidth at 0 too.
  command.hasBandwidth = true;
}

}  // namespace

BridgeCommand parseBridgeCommand(const std::string& text) {
  Json message;
  try {
    message = Json::parse(text);
  } catch (const Json::exception& error) {
    throw BadBridgeMessage(error.what());
  }
  if (!message.is_object()) throw BadBridgeMessage("the message is not an object");
  BridgeCommand command;
  // No key is required: without "type" the command's type stays empty.
  readString(message, "type", command.type);
  readString(message, "username", command.username);
  readString(message, "password", command.password);
  readString(message, "totp", command.totp);
  readString(message, "page", command.page);
  readString(message, "installDir", command.installDir);
  readString(message, "language", command.language);
  readString(message, "channel", command.channel);
  readBandwidth(message, command);
  readFlag(message, "remember", command.remember);
  readString(message, "consent", command.consent);
  readString(message, "dir", command.dir);
  readFlag(message, "includeAccount", command.includeAccount);
  readString(message, "server", command.server);
  readString(message, "version", command.version);
  return command;
}

}  // namespace mirel::launcher
