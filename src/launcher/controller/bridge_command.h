// One message from the pages, parsed: the command and the fields a command may carry.
//
// A message is a JSON object whose "type" names the command. String fields must be JSON
// strings, "remember" and "includeAccount" JSON booleans, "bandwidth" any JSON number (or
// null for "not given"); a present field of any other type makes the whole message invalid.
// Keys not listed are ignored; a "type" that names no command gives CommandCode::none.
//
// Pure; any thread (the bridge parses on the UI thread).
//
//   BridgeCommand command = parseBridgeCommand(R"({"type":"navigate","page":"settings"})");
//   // command.type == CommandCode::navigate, command.page == "settings"
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace mirel::launcher {

// The codes are fixed.
enum class CommandCode : int32_t {
  none = 0,  // any other "type", or none: ignored
  ready = 1,
  login = 2,
  steamLogin = 3,
  steamLink = 4,
  steamUnlink = 5,
  updateStart = 6,
  updatePause = 7,
  updateResume = 8,
  updateCancel = 9,
  repair = 10,
  play = 11,
  settingsGet = 12,
  settingsSet = 13,
  logout = 14,
  windowMinimize = 15,
  windowDrag = 16,
  windowClose = 17,
  navigate = 18,
  crashConsent = 19,
  crashUpload = 20,
  crashDismiss = 21,
  serverSelect = 22,
  ndaAccept = 23,
  logOpenFolder = 24,  // "log.openFolder": show the support log's folder in the file manager
};

struct BridgeCommand {
  CommandCode type = CommandCode::none;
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

// The code of a command name (exact, case-sensitive); CommandCode::none for anything else.
CommandCode commandCode(const std::string& name);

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
