// Steam, reached through "libsteam_api.so" loaded on demand: initialisation once per
// process, whether Steam is usable, the player's Steam name and web-API tickets.
//
// The library may be missing; then no Steam function is ever called and every request fails
// with "libsteam_api.so fehlt". It is looked for beside the executable first, then in the
// system's library folders (never along the loader's search path, where an empty entry means
// the current folder). Initialisation is tried once; its outcome (and error text) stays until the
// process ends. A ticket request pumps Steam's callbacks itself on the calling thread until
// the answer for its ticket arrives or the time-out passes; no thread is started.
//
// Who calls what: start-up calls applySteamAppId (while reading the defaults file, before any
// thread exists) and steamInit; the pages' "ready" reads steamAvailable and steamPersonaName;
// the Steam sign-in and link flows (steam_sign_in.h) request and cancel tickets on the
// background task; the window's destruction calls steamShutdown after the workers are joined.
// The free functions use one process-wide SteamClient; tests make their own.
//
//   using namespace launcher;
//   Result<steam::WebApiTicket> ticket = steam::getWebApiTicket("vmq-login", 15000);
//   if (!ticket.ok()) return;  // ticket.code is one of the codes below
//   // ... hand ticket.value.hex to the account service ...
//   steam::cancelWebApiTicket(ticket.value.handle);
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "launcher/errors.h"
#include "platform/clock.h"

namespace mirel::platform {
class DynamicLibrary;
}

namespace mirel::launcher::steam {

// Codes beside the German texts.
inline constexpr const char kSteamLibraryMissing[] = "steam_library_missing";
inline constexpr const char kSteamNotRunning[] = "steam_not_running";
inline constexpr const char kSteamInitFailed[] = "steam_init_failed";
inline constexpr const char kSteamOffline[] = "steam_offline";
inline constexpr const char kSteamNoTicket[] = "steam_no_ticket";
inline constexpr const char kSteamTicketTimeout[] = "steam_ticket_timeout";
inline constexpr const char kSteamTicketRefused[] = "steam_ticket_refused";

// A web-API ticket Steam handed out, as lower-case hex, and the handle that gives it back.
struct WebApiTicket {
  std::string hex;
  uint32_t handle = 0;
};

class SteamClient {
 public:
  struct Functions;  // the library's flat functions, once loaded (steam.cpp)

  // The library is looked for in `libraryFolder` (empty: the system folders only), then in the
  // system's library folders, under `fileName`. A ticket request waits on `clock`, which
  // outlives the client.
  explicit SteamClient(std::filesystem::path libraryFolder, std::string fileName = {},
                       platform::Clock& clock = platform::steadyClock());
  ~SteamClient();
  SteamClient(const SteamClient&) = delete;
  SteamClient& operator=(const SteamClient&) = delete;

  // Loads and initialises Steam on the first call; every call answers ok when it is usable,
  // else the failure of that first call (one of the codes above). Any thread.
  launcher::Outcome init();

  // Initialised and not shut down. Any thread.
  bool available();

  // The player's Steam name; empty when Steam is not usable or gives none.
  std::string personaName();

  // Requests a web-API ticket for `identity` and waits for it up to `timeoutMs`, pumping
  // Steam's callbacks on this thread every 50 ms. The ticket, which the caller cancels after
  // use; on a failure (the codes above) the ticket, if any, is already cancelled. The callback
  // is unregistered before returning in every case.
  launcher::Result<WebApiTicket> getWebApiTicket(const std::string& identity, int timeoutMs);

  // Gives a ticket back; nothing happens for handle 0 or when Steam is not usable.
  void cancelWebApiTicket(uint32_t handle);

  // Shuts Steam down once; afterwards it is no longer available. Any thread.
  void shutdown();

 private:
  void* userInterface();
  void* friendsInterface();
  void* interfaceThroughContext(void** accessorWords, void (*initialiser)(void**));
  void loadAndInitialise();

  const std::filesystem::path libraryFolder_;
  const std::string fileName_;
  platform::Clock& clock_;

  std::mutex mutex_;
  bool attempted_ = false;                             // guarded by mutex_
  bool available_ = false;                             // guarded by mutex_
  launcher::Outcome lastError_;                        // guarded by mutex_
  std::unique_ptr<platform::DynamicLibrary> library_;  // set once under mutex_, then read only
  std::unique_ptr<Functions> functions_;               // likewise
  std::mutex accessorMutex_;       // the library rewrites the accessor words when asked
  void* userAccessor_[3] = {};     // guarded by accessorMutex_
  void* friendsAccessor_[3] = {};  // guarded by accessorMutex_
};

// Sets "SteamAppId" and "SteamGameId" to `appId` unless it is 0 or "SteamAppId" is already
// set and not empty (Steam started the launcher). Start-up only, before any thread exists.
void applySteamAppId(uint32_t appId);

// The same operations on the process-wide client (library beside the executable, then in the
// system's library folders).
launcher::Outcome steamInit();
bool steamAvailable();
std::string steamPersonaName();
launcher::Result<WebApiTicket> getWebApiTicket(const std::string& identity, int timeoutMs);
void cancelWebApiTicket(uint32_t handle);
void steamShutdown();
SteamClient& processSteamClient();

}  // namespace mirel::launcher::steam
