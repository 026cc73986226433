// The binary interface of the Steam library as the launcher uses it: the flat functions it
// looks up by name, the layout of the callback object and of the ticket response, and the
// virtual-call slots of the two interfaces it calls into.
//
// Nothing links against the library (it may be missing); steam.cpp loads it and finds exactly
// the functions named in kFunctionNames. The test double of the library implements this same
// header. Slot numbers follow the interface versions named (kUserInterfaceVersion,
// kFriendsInterfaceVersion); reserved slots are never called and exist only to keep the
// following ones in place.
#pragma once

#include <cstddef>
#include <cstdint>

namespace mirel::launcher::steam::abi {

using UserHandle = int32_t;         // the library's handle of the local user
using AuthTicketHandle = uint32_t;  // 0 = none
using ApiCallHandle = uint64_t;

inline constexpr const char kUserInterfaceVersion[] = "SteamUser023";
inline constexpr const char kFriendsInterfaceVersion[] = "SteamFriends018";

inline constexpr int kTicketForWebApiCallback = 168;
inline constexpr int kTicketBytesMaximum = 2560;
inline constexpr int kResultOk = 1;

// Results of the initialisation; any other value is a failure described in the message.
inline constexpr int kInitOk = 0;
inline constexpr int kInitNoSteamClient = 2;
inline constexpr size_t kInitMessageSize = 1024;

// The response to a web-API ticket request (2572 bytes).
struct TicketForWebApiResponse {
  AuthTicketHandle ticketHandle;
  int32_t result;
  int32_t ticketSize;
  uint8_t ticket[kTicketBytesMaximum];
};
static_assert(sizeof(TicketForWebApiResponse) == 2572);

// A registered callback. The library calls run() from inside runCallbacks and keeps the two
// fields for its own bookkeeping.
class CallbackBase {
 public:
  virtual void run(void* parameter) = 0;
  virtual void runCallResult(void* parameter, bool ioFailure, ApiCallHandle call) = 0;
  virtual int callbackSizeBytes() = 0;

  uint8_t callbackFlags = 0;
  int callbackId = 0;

 protected:
  ~CallbackBase() = default;
};

class UserInterface {
 public:
  virtual UserHandle reservedSlot0() = 0;
  virtual bool loggedOn() = 0;  // slot 1
  virtual void reservedSlot2() = 0;
  virtual void reservedSlot3() = 0;
  virtual void reservedSlot4() = 0;
  virtual void reservedSlot5() = 0;
  virtual void reservedSlot6() = 0;
  virtual void reservedSlot7() = 0;
  virtual void reservedSlot8() = 0;
  virtual void reservedSlot9() = 0;
  virtual void reservedSlot10() = 0;
  virtual void reservedSlot11() = 0;
  virtual void reservedSlot12() = 0;
  virtual void reservedSlot13() = 0;
  virtual AuthTicketHandle getAuthTicketForWebApi(const char* identity) = 0;  // slot 14
  virtual void reservedSlot15() = 0;
  virtual void reservedSlot16() = 0;
  virtual void cancelAuthTicket(AuthTicketHandle ticket) = 0;  // slot 17

 protected:
  ~UserInterface() = default;
};

class FriendsInterface {
 public:
  virtual const char* personaName() = 0;  // slot 0
  virtual void reservedSlot1() = 0;
  virtual int personaState() = 0;  // slot 2; argument-less, called before shutting down

 protected:
  ~FriendsInterface() = default;
};

// The flat functions, in the order of kFunctionNames.
using InitFlatFunction = int (*)(char* message);  // message: kInitMessageSize bytes
using ShutdownFunction = void (*)();
using RunCallbacksFunction = void (*)();
using RegisterCallbackFunction = void (*)(CallbackBase* callback, int callbackId);
using UnregisterCallbackFunction = void (*)(CallbackBase* callback);
using GetUserHandleFunction = UserHandle (*)();
// Takes the accessor's three words {initialiser, counter, interface}; calls the initialiser
// with the address of the third word when the counter is stale; returns that address.
using ContextInitFunction = void* (*)(void* accessorWords);
using FindOrCreateUserInterfaceFunction = void* (*)(UserHandle user, const char* version);
using AccessorInitialiser = void (*)(void** interfaceSlot);

inline constexpr const char* kFunctionNames[] = {
    "SteamAPI_InitFlat",           "SteamAPI_Shutdown",
    "SteamAPI_RunCallbacks",       "SteamAPI_RegisterCallback",
    "SteamAPI_UnregisterCallback", "SteamAPI_GetHSteamUser",
    "SteamInternal_ContextInit",   "SteamInternal_FindOrCreateUserInterface",
};

}  // namespace mirel::launcher::steam::abi
