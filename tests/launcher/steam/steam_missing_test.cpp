// Steam whose library lies only along the loader's search path (this test's LD_LIBRARY_PATH,
// with an empty entry for the current folder; on Windows the PATH and the current folder):
// it is not taken from there, so the launcher runs, makes no Steam call and says
// "libsteam_api.so fehlt" ("steam_api64.dll fehlt"); a library beside the executable is found.
#include <gtest/gtest.h>

#include <filesystem>

#include "launcher/steam/steam.h"
#include "launcher/steam/steam_fixture.h"
#include "launcher/steam/steam_sign_in.h"
#include "platform/program_names.h"
#include "support/file_text.h"
#include "support/loaded_library.h"
#include "support/scratch_folder.h"
#include "support/test_environment.h"

namespace mirel::test {
namespace {

const std::filesystem::path kFakeSteamFolder =
    std::filesystem::path(MIREL_BINARY_DIR) / "tests/launcher/fake-steam";
const std::string kMissingText = std::string(platform::kSteamLibrary) + " fehlt";

bool steamLibraryMapped() { return libraryLoaded(platform::kSteamLibrary); }

class SteamMissingTest : public FakeSteamTest {
 protected:
#ifdef _WIN32
  // Where Windows' own search would look: the PATH and the current folder (on Linux the
  // test's LD_LIBRARY_PATH holds both).
  SteamMissingTest() {
    setVariable("PATH", kFakeSteamFolder.string() + ";" + variable("PATH").value_or(""));
    std::filesystem::current_path(kFakeSteamFolder);
  }
#endif
};

TEST_F(SteamMissingTest, WithoutTheLibraryNoSteamCallIsMade) {
  const launcher::Outcome usable = mirel::launcher::steam::steamInit();
  EXPECT_EQ(usable.code, "steam_library_missing");
  EXPECT_EQ(usable.message, kMissingText);
  EXPECT_FALSE(mirel::launcher::steam::steamAvailable());
  EXPECT_EQ(mirel::launcher::steam::steamPersonaName(), "");

  const launcher::Result<mirel::launcher::steam::WebApiTicket> ticket =
      mirel::launcher::steam::getWebApiTicket("vmq-login", 15000);
  EXPECT_EQ(ticket.code, "steam_library_missing");
  EXPECT_EQ(ticket.message, kMissingText);

  // The sign-in fails before any request reaches the account service.
  launcher::AuthResult signIn =
      launcher::signInWithSteam(mirel::launcher::steam::processSteamClient(), "http://127.0.0.1:9");
  EXPECT_EQ(signIn.code, "steam_login_failed");
  EXPECT_EQ(signIn.message, kMissingText);
  launcher::AuthResult link = launcher::linkWithSteam(mirel::launcher::steam::processSteamClient(),
                                                      "http://127.0.0.1:9", "a", "b", "");
  EXPECT_EQ(link.code, "steam_link_failed");
  EXPECT_EQ(link.message, kMissingText);

  mirel::launcher::steam::cancelWebApiTicket(7);
  mirel::launcher::steam::steamShutdown();
  EXPECT_FALSE(steamLibraryMapped());
  EXPECT_TRUE(calls().empty());
}

TEST_F(SteamMissingTest, ALibraryBesideTheExecutableIsFound) {
  ScratchFolder beside("steam-beside");
  std::filesystem::copy_file(kFakeSteamFolder / platform::kSteamLibrary,
                             beside.path() / platform::kSteamLibrary);
  mirel::launcher::steam::SteamClient steam(beside.path());
  const launcher::Outcome usable = steam.init();
  EXPECT_TRUE(usable.ok()) << usable.message;
  EXPECT_EQ(steam.personaName(), "Testspieler Ä");
  steam.shutdown();
  EXPECT_EQ(count("InitFlat"), 1u);
  EXPECT_EQ(count("Shutdown"), 1u);
}

}  // namespace
}  // namespace mirel::test
