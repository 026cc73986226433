/*
 * Fills the launcher's feature slots with lambdas that turn the context given at each call into
 * the plain arguments of the theme, crash-report and Steam modules. The crash and Steam lambdas
 * capture nothing, while the theme lambdas share one ThemeKeeper. A theme refresh has two steps:
 * the worker resolves the theme and hands back a function that installs it later.
 */
#include "launcher/app/feature_slots.h"

#include <memory>

#include "launcher/crash/crash_commands.h"
#include "launcher/crash/crash_reports.h"
#include "launcher/steam/steam.h"
#include "launcher/steam/steam_sign_in.h"
#include "launcher/theme/theme.h"
#include "launcher/theme/theme_keeper.h"

namespace mirel::launcher {
namespace {

// The client data folder, or an empty path when the user has none (every crash function
// then does nothing).
std::filesystem::path clientFolder() { return clientDataDir().value_or(std::filesystem::path()); }

void fillThemeSlots(LauncherFeatures& features) {
  // Each theme lambda holds its own reference to this keeper. Filling the slots a second time
  // would put a new keeper in place, without the theme loaded before.
  auto keeper = std::make_shared<ThemeKeeper>();
  features.themeEventText = [keeper](const FeatureContext&) { return keeper->eventText(); };
  features.reloadCachedTheme = [keeper](const FeatureContext& context) {
    keeper->loadCachedTheme(
        makeThemeRequest(context.settings, context.uiRoot, false, context.demoMode));
  };
  features.refreshThemeOnWorker = [keeper](const FeatureContext& context,
                                           net::RunControl& control) -> std::function<void()> {
    ThemeRequest request =
        makeThemeRequest(context.settings, context.uiRoot, true, context.demoMode);
    // The request holds a plain pointer, so the caller must keep the control alive until
    // resolveOnWorker() returns.
    request.control = &control;
    std::function<void()> install = keeper->resolveOnWorker(request);
    // An empty result means there is nothing to install. The caller must test for it, since
    // calling an empty std::function throws.
    if (!install) return {};
    // Captures the keeper too, so it stays alive until the install has run, even if the slots are
    // gone by then.
    return [keeper, install] { install(); };
  };
}

void fillCrashSlots(LauncherFeatures& features) {
  features.crashPendingEventText = [](const FeatureContext& context) {
    return buildCrashPendingEvent(context.settings.crashUploadUrl, clientFolder());
  };
  features.crashConsent = [](const FeatureContext&, const std::string& consent) {
    storeCrashConsentOnCommand(clientFolder(), consent);
  };
  features.crashUpload = [](const FeatureContext& context, const std::string& dir,
                            bool includeAccount, const std::string& consent,
                            const std::function<void(std::string)>& emit,
                            const net::RunControl& control) {
    // The user name is passed whatever includeAccount says; the flag goes beside it and is not
    // applied here.
    uploadCrashReportsOnCommand(context.settings.crashUploadUrl, clientFolder(), dir,
                                includeAccount, consent, context.username, emit, &control);
  };
  features.crashDismiss = [](const FeatureContext&, const std::string& dir) {
    dismissCrashReportsOnCommand(clientFolder(), dir);
  };
  features.uploadCrashReportsAfterReady = [](const FeatureContext& context,
                                             const net::RunControl& control) {
    return uploadCrashReportsAfterReady(context.settings.crashUploadUrl, clientFolder(), &control);
  };
}

void fillSteamSlots(LauncherFeatures& features) {
  features.steamAvailable = [] { return steam::steamAvailable(); };
  features.steamPersonaName = [] { return steam::steamPersonaName(); };
  // Any result but a missing library counts as installed, other failures included. Asking runs
  // steamInit() again.
  features.steamInstalled = [] { return steam::steamInit().code != steam::kSteamLibraryMissing; };
  features.steamSignIn = [](const std::string& accountServiceUrl) {
    return signInWithSteam(steam::processSteamClient(), accountServiceUrl);
  };
  features.steamLink = [](const std::string& accountServiceUrl, const std::string& username,
                          const std::string& password, const std::string& totp) {
    return linkWithSteam(steam::processSteamClient(), accountServiceUrl, username, password, totp);
  };
  // shutdownLauncher() calls this after the workers are joined, so no sign-in is still using
  // Steam.
  features.steamShutdown = [] { steam::steamShutdown(); };
}

}  // namespace

// The three groups set different slots, so their order does not matter.
void fillLauncherFeatures(LauncherFeatures& features) {
  fillThemeSlots(features);
  fillCrashSlots(features);
  fillSteamSlots(features);
}

}  // namespace mirel::launcher
