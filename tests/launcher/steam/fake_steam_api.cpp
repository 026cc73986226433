// Stands in for "libsteam_api.so" ("steam_api64.dll" on Windows) in the Steam tests: exactly the
// flat functions the launcher looks up, and behind them a user and a friends interface.
//
// Behaviour comes from the words in "<MIREL_FAKE_STEAM_CONTROL>/mode" (read at each call):
//   not-running | init-failed   initialisation answers 2, or 1 with the message "kaputt"
//   logged-off | no-user        the user is not logged on / the user interface is missing
//   no-handle                   the ticket request gives handle 0
//   refuse | silent | other-handle | big-ticket
//                               the ticket response has EResult 2 / never comes / names
//                               another ticket / reports 3000 bytes; otherwise EResult 1 with
//                               the bytes 00 7f 80 ab ff
// Every call is appended as one line to "<MIREL_FAKE_STEAM_CONTROL>/calls.log".
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "launcher/steam/steam_abi.h"

namespace abi = mirel::launcher::steam::abi;

// Exactly these functions leave the library (a Windows DLL exports only what is marked).
#ifdef _WIN32
#define FAKE_STEAM_EXPORT __declspec(dllexport)
#else
#define FAKE_STEAM_EXPORT __attribute__((visibility("default")))
#endif

namespace {

std::string controlFile(const char* name) {
  const char* folder = std::getenv("MIREL_FAKE_STEAM_CONTROL");
  return std::string(folder ? folder : ".") + "/" + name;
}

bool modeHas(const std::string& word) {
  std::ifstream in(controlFile("mode"));
  std::string each;
  while (in >> each) {
    if (each == word) return true;
  }
  return false;
}

void logCall(const std::string& line) {
  std::ofstream out(controlFile("calls.log"), std::ios::binary | std::ios::app);
  out << line << '\n';
}

uintptr_t gContextCounter = 0;  // changes with every initialisation and shutdown
std::vector<abi::CallbackBase*> gTicketCallbacks;
std::vector<abi::TicketForWebApiResponse> gPendingResponses;
abi::AuthTicketHandle gNextTicket = 7;

class FakeUser final : public abi::UserInterface {
 public:
  abi::UserHandle reservedSlot0() override { return 1; }
  bool loggedOn() override {
    logCall("BLoggedOn");
    return !modeHas("logged-off");
  }
  void reservedSlot2() override { std::abort(); }
  void reservedSlot3() override { std::abort(); }
  void reservedSlot4() override { std::abort(); }
  void reservedSlot5() override { std::abort(); }
  void reservedSlot6() override { std::abort(); }
  void reservedSlot7() override { std::abort(); }
  void reservedSlot8() override { std::abort(); }
  void reservedSlot9() override { std::abort(); }
  void reservedSlot10() override { std::abort(); }
  void reservedSlot11() override { std::abort(); }
  void reservedSlot12() override { std::abort(); }
  void reservedSlot13() override { std::abort(); }
  abi::AuthTicketHandle getAuthTicketForWebApi(const char* identity) override {
    abi::AuthTicketHandle handle = modeHas("no-handle") ? 0 : gNextTicket++;
    logCall("GetAuthTicketForWebApi " + std::string(identity) + " " + std::to_string(handle));
    if (handle == 0 || modeHas("silent")) return handle;
    abi::TicketForWebApiResponse response{};
    response.ticketHandle = modeHas("other-handle") ? handle + 100 : handle;
    response.result = modeHas("refuse") ? 2 : abi::kResultOk;
    if (modeHas("big-ticket")) {
      response.ticketSize = 3000;
      for (int i = 0; i < abi::kTicketBytesMaximum; ++i)
        response.ticket[i] = static_cast<uint8_t>(i);
    } else if (!modeHas("refuse")) {
      const uint8_t bytes[] = {0x00, 0x7f, 0x80, 0xab, 0xff};
      response.ticketSize = sizeof bytes;
      std::memcpy(response.ticket, bytes, sizeof bytes);
    }
    gPendingResponses.push_back(response);
    return handle;
  }
  void reservedSlot15() override { std::abort(); }
  void reservedSlot16() override { std::abort(); }
  void cancelAuthTicket(abi::AuthTicketHandle ticket) override {
    logCall("CancelAuthTicket " + std::to_string(ticket));
  }
};

class FakeFriends final : public abi::FriendsInterface {
 public:
  const char* personaName() override {
    logCall("GetPersonaName");
    return "Testspieler Ä";
  }
  void reservedSlot1() override { std::abort(); }
  int personaState() override {
    logCall("GetPersonaState");
    return 1;
  }
};

FakeUser gUser;
FakeFriends gFriends;

}  // namespace

extern "C" {

FAKE_STEAM_EXPORT int SteamAPI_InitFlat(char* message) {
  logCall("InitFlat");
  ++gContextCounter;
  if (modeHas("not-running")) return abi::kInitNoSteamClient;
  if (modeHas("init-failed")) {
    std::strcpy(message, "kaputt");
    return 1;
  }
  return abi::kInitOk;
}

FAKE_STEAM_EXPORT void SteamAPI_Shutdown() {
  logCall("Shutdown");
  ++gContextCounter;
}

FAKE_STEAM_EXPORT void SteamAPI_RunCallbacks() {
  logCall("RunCallbacks");
  std::vector<abi::TicketForWebApiResponse> responses;
  responses.swap(gPendingResponses);
  for (abi::TicketForWebApiResponse& response : responses) {
    std::vector<abi::CallbackBase*> callbacks = gTicketCallbacks;
    for (abi::CallbackBase* callback : callbacks) callback->run(&response);
  }
}

FAKE_STEAM_EXPORT void SteamAPI_RegisterCallback(abi::CallbackBase* callback, int id) {
  logCall("RegisterCallback " + std::to_string(id));
  callback->callbackId = id;
  callback->callbackFlags |= 1;
  if (id == abi::kTicketForWebApiCallback) gTicketCallbacks.push_back(callback);
}

FAKE_STEAM_EXPORT void SteamAPI_UnregisterCallback(abi::CallbackBase* callback) {
  logCall("UnregisterCallback " + std::to_string(callback->callbackId));
  callback->callbackFlags &= static_cast<uint8_t>(~1);
  for (auto it = gTicketCallbacks.begin(); it != gTicketCallbacks.end();) {
    it = *it == callback ? gTicketCallbacks.erase(it) : std::next(it);
  }
}

FAKE_STEAM_EXPORT abi::UserHandle SteamAPI_GetHSteamUser() { return 1; }

FAKE_STEAM_EXPORT void* SteamInternal_ContextInit(void* accessorWords) {
  auto** words = static_cast<void**>(accessorWords);
  if (reinterpret_cast<uintptr_t>(words[1]) != gContextCounter) {
    reinterpret_cast<abi::AccessorInitialiser>(words[0])(&words[2]);
    words[1] = reinterpret_cast<void*>(gContextCounter);
  }
  return &words[2];
}

FAKE_STEAM_EXPORT void* SteamInternal_FindOrCreateUserInterface(abi::UserHandle,
                                                                const char* version) {
  logCall(std::string("FindOrCreateUserInterface ") + version);
  if (std::strcmp(version, abi::kUserInterfaceVersion) == 0) {
    return modeHas("no-user") ? nullptr : static_cast<abi::UserInterface*>(&gUser);
  }
  if (std::strcmp(version, abi::kFriendsInterfaceVersion) == 0) {
    return static_cast<abi::FriendsInterface*>(&gFriends);
  }
  return nullptr;
}

}  // extern "C"
