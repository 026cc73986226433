// One message from the pages, parsed: the command and the fields a command may carry.
//
// A message is a JSON object whose "type" names the command. String fields must be JSON
// strings, "remember" and "includeAccount" JSON booleans, "bandwidth" any JSON number (or
// null for "not given"); a present field of any other type makes the whole message invalid.
// Keys not listed are ignored. Which commands there are is the bridge's table
// (app/commands.h): the parser takes any "type" text.
//
// Pure; any thread (the bridge parses on the UI thread).
//
//   BridgeCommand command = parseBridgeCommand(R"({"type":"navigate","page":"settings"})");
//   // command.type == "navigate", command.page == "settings"
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace mirel::launcher {

struct BridgeCommand {
  std::string type;  // the command's name; app/commands.h gives its code
  std::string username;
  std::string password;
  std::string totp;
  std::string page;
  std::string installDir;
  std::string language;
  std::string channel;
  uint64_t bandwidth = 0;
  bool remember = false;
  bool hasBandwidth = false;  // "bandwidth" was present and not null
  std::string consent;
  std::string dir;
  bool includeAccount = false;
  std::string server;
  std::string version;
};

// Thrown by parseBridgeCommand for a text that is not JSON, not an object, or has a listed
// field of the wrong type.
class BadBridgeMessage : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Parses one message (strict JSON; a leading UTF-8 byte-order mark is accepted). An integral
// "bandwidth" is taken modulo 2^64 (a negative one wraps); a fractional one is truncated
// toward zero first. Throws BadBridgeMessage.
BridgeCommand parseBridgeCommand(const std::string& text);

}  // namespace mirel::launcher
