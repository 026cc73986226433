#include "launcher/steam/steam.h"

#include <chrono>

#include "engine/hex.h"
#include "launcher/steam/steam_abi.h"
#include "platform/dynamic_library.h"
#include "platform/environment.h"
#include "platform/paths.h"
#include "platform/program_names.h"

namespace mirel::launcher::steam {
namespace {

constexpr std::chrono::milliseconds kPumpInterval{50};

std::string libraryMissingText(const std::string& fileName) { return fileName + " fehlt"; }

}  // namespace

struct SteamClient::Functions {
  abi::InitFlatFunction initFlat = nullptr;
  abi::ShutdownFunction shutdown = nullptr;
  abi::RunCallbacksFunction runCallbacks = nullptr;
  abi::RegisterCallbackFunction registerCallback = nullptr;
  abi::UnregisterCallbackFunction unregisterCallback = nullptr;
  abi::GetUserHandleFunction getUserHandle = nullptr;
  abi::ContextInitFunction contextInit = nullptr;
  abi::FindOrCreateUserInterfaceFunction findOrCreateUserInterface = nullptr;

  // All or nothing: a library without one of them is treated as missing.
  bool load(const platform::DynamicLibrary& library) {
    void* found[std::size(abi::kFunctionNames)];
    for (size_t i = 0; i < std::size(abi::kFunctionNames); ++i) {
      found[i] = library.symbol(abi::kFunctionNames[i]);
      if (!found[i]) return false;
    }
    initFlat = reinterpret_cast<abi::InitFlatFunction>(found[0]);
    shutdown = reinterpret_cast<abi::ShutdownFunction>(found[1]);
    runCallbacks = reinterpret_cast<abi::RunCallbacksFunction>(found[2]);
    registerCallback = reinterpret_cast<abi::RegisterCallbackFunction>(found[3]);
    unregisterCallback = reinterpret_cast<abi::UnregisterCallbackFunction>(found[4]);
    getUserHandle = reinterpret_cast<abi::GetUserHandleFunction>(found[5]);
    contextInit = reinterpret_cast<abi::ContextInitFunction>(found[6]);
    findOrCreateUserInterface = reinterpret_cast<abi::FindOrCreateUserInterfaceFunction>(found[7]);
    return true;
  }
};

namespace {

// The accessor initialisers get no context of their own; the lookup that calls them sets the
// functions for its thread just before.
thread_local const SteamClient::Functions* tInitialiserFunctions = nullptr;

void initialiseUserInterface(void** slot) {
  *slot = tInitialiserFunctions->findOrCreateUserInterface(tInitialiserFunctions->getUserHandle(),
                                                           abi::kUserInterfaceVersion);
}

void initialiseFriendsInterface(void** slot) {
  *slot = tInitialiserFunctions->findOrCreateUserInterface(tInitialiserFunctions->getUserHandle(),
                                                           abi::kFriendsInterfaceVersion);
}

// One ticket request's callback: registered for the ticket response, unregistered when it
// goes away. Runs on the requesting thread, inside runCallbacks.
class TicketListener final : public abi::CallbackBase {
 public:
  explicit TicketListener(const SteamClient::Functions& functions) : functions_(functions) {
    functions_.registerCallback(this, abi::kTicketForWebApiCallback);
  }
  ~TicketListener() { functions_.unregisterCallback(this); }
  TicketListener(const TicketListener&) = delete;
  TicketListener& operator=(const TicketListener&) = delete;

  uint32_t handle = 0;
  bool done = false;
  int32_t result = 2;
  std::string ticketHex;

  void run(void* parameter) override {
    onTicket(static_cast<const abi::TicketForWebApiResponse*>(parameter));
  }
  void runCallResult(void* parameter, bool, abi::ApiCallHandle) override { run(parameter); }
  int callbackSizeBytes() override { return sizeof(abi::TicketForWebApiResponse); }

 private:
  void onTicket(const abi::TicketForWebApiResponse* response) {
    if (!response || response->ticketHandle != handle) return;  // another request's ticket
    result = response->result;
    int32_t size = response->ticketSize;
    if (size < 0) size = 0;
    if (size > abi::kTicketBytesMaximum) size = abi::kTicketBytesMaximum;
    ticketHex = engine::toHex(response->ticket, static_cast<size_t>(size));
    done = true;
  }

  const SteamClient::Functions& functions_;
};

}  // namespace

SteamClient::SteamClient(std::filesystem::path libraryFolder, std::string fileName,
                         platform::Clock& clock)
    : libraryFolder_(std::move(libraryFolder)),
      fileName_(fileName.empty() ? std::string(platform::kSteamLibrary) : std::move(fileName)),
      clock_(clock) {}

SteamClient::~SteamClient() = default;

void SteamClient::loadAndInitialise() {
  library_ =
      platform::DynamicLibrary::openBesideOrFromSystemFolders(fileName_, libraryFolder_, nullptr);
  auto functions = std::make_unique<Functions>();
  if (!library_ || !functions->load(*library_)) {
    library_.reset();
    lastError_ = {kSteamLibraryMissing, libraryMissingText(fileName_)};
    return;
  }
  functions_ = std::move(functions);
  char message[abi::kInitMessageSize] = {};
  int result = functions_->initFlat(message);
  message[abi::kInitMessageSize - 1] = '\0';
  if (result == abi::kInitOk) {
    available_ = true;
  } else if (result == abi::kInitNoSteamClient) {
    lastError_ = {kSteamNotRunning, "Steam laeuft nicht"};
  } else {
    lastError_ = {kSteamInitFailed, std::string("Steam: ") + message};
  }
}

launcher::Outcome SteamClient::init() {
  std::lock_guard lock(mutex_);
  if (!attempted_) {
    attempted_ = true;
    loadAndInitialise();
  }
  if (available_) return {};
  return lastError_;
}

bool SteamClient::available() {
  std::lock_guard lock(mutex_);
  return available_;
}

void* SteamClient::interfaceThroughContext(void** accessorWords, void (*initialiser)(void**)) {
  std::lock_guard lock(accessorMutex_);
  accessorWords[0] = reinterpret_cast<void*>(initialiser);
  tInitialiserFunctions = functions_.get();
  void** slot = static_cast<void**>(functions_->contextInit(accessorWords));
  tInitialiserFunctions = nullptr;
  return slot ? *slot : nullptr;
}

void* SteamClient::userInterface() {
  return interfaceThroughContext(userAccessor_, initialiseUserInterface);
}

void* SteamClient::friendsInterface() {
  return interfaceThroughContext(friendsAccessor_, initialiseFriendsInterface);
}

std::string SteamClient::personaName() {
  if (!available()) return {};
  auto* friends = static_cast<abi::FriendsInterface*>(friendsInterface());
  if (!friends) return {};
  const char* name = friends->personaName();
  return name ? std::string(name) : std::string();
}

launcher::Result<WebApiTicket> SteamClient::getWebApiTicket(const std::string& identity,
                                                            int timeoutMs) {
  if (launcher::Outcome usable = init(); !usable.ok()) return usable;
  auto* user = static_cast<abi::UserInterface*>(userInterface());
  if (!user || !user->loggedOn()) {
    return launcher::Outcome{kSteamOffline, "Steam ist nicht angemeldet (offline?)"};
  }
  TicketListener listener(*functions_);
  listener.handle = user->getAuthTicketForWebApi(identity.c_str());
  if (listener.handle == 0) return launcher::Outcome{kSteamNoTicket, "Steam gab kein Ticket aus"};
  const platform::Clock::TimePoint deadline = clock_.now() + std::chrono::milliseconds(timeoutMs);
  while (!listener.done) {
    if (clock_.now() >= deadline) {
      user->cancelAuthTicket(listener.handle);
      return launcher::Outcome{kSteamTicketTimeout, "Steam antwortete nicht (Ticket)"};
    }
    functions_->runCallbacks();
    if (!listener.done) clock_.sleepFor(kPumpInterval);
  }
  if (listener.result == abi::kResultOk && !listener.ticketHex.empty()) {
    return WebApiTicket{listener.ticketHex, listener.handle};
  }
  user->cancelAuthTicket(listener.handle);
  return launcher::Outcome{kSteamTicketRefused, "Steam lehnte das Ticket ab (EResult " +
                                                    std::to_string(listener.result) + ")"};
}

void SteamClient::cancelWebApiTicket(uint32_t handle) {
  if (handle == 0 || !available()) return;
  if (auto* user = static_cast<abi::UserInterface*>(userInterface()))
    user->cancelAuthTicket(handle);
}

void SteamClient::shutdown() {
  std::lock_guard lock(mutex_);
  if (available_) {
    if (auto* friends = static_cast<abi::FriendsInterface*>(friendsInterface()))
      friends->personaState();
    functions_->shutdown();
  }
  available_ = false;
}

void applySteamAppId(uint32_t appId) {
  if (appId == 0 || !platform::environmentValue("SteamAppId").value_or("").empty()) return;
  std::string text = std::to_string(appId);
  platform::setEnvironmentValue("SteamAppId", text);
  platform::setEnvironmentValue("SteamGameId", text);
}

SteamClient& processSteamClient() {
  static SteamClient client(platform::executableDir());
  return client;
}

launcher::Outcome steamInit() { return processSteamClient().init(); }
bool steamAvailable() { return processSteamClient().available(); }
std::string steamPersonaName() { return processSteamClient().personaName(); }
launcher::Result<WebApiTicket> getWebApiTicket(const std::string& identity, int timeoutMs) {
  return processSteamClient().getWebApiTicket(identity, timeoutMs);
}
void cancelWebApiTicket(uint32_t handle) { processSteamClient().cancelWebApiTicket(handle); }
void steamShutdown() { processSteamClient().shutdown(); }

}  // namespace mirel::launcher::steam
