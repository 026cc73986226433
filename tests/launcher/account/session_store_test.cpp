// The remembered sign-in and the restore at start-up, against a real Secret Service
// (tests/support/with_secret_service.sh; DPAPI on Windows) and the fake account service. Each
// case runs in its own process and keyring session.
#include "launcher/account/session_store.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <iostream>

#include "launcher/account/fake_account_service.h"
#include "launcher/account/sign_in.h"
#include "launcher/settings/settings.h"
#include "support/file_access.h"
#include "support/file_text.h"
#include "support/scratch_folder.h"
#include "support/test_environment.h"

namespace mirel::launcher {
namespace {

namespace fs = std::filesystem;
using mirel::test::FakeAccountService;
using mirel::test::readFile;
using mirel::test::sessionReplyBody;
using mirel::test::writeFile;

// Gives each test a data folder of its own inside a scratch folder, so saving and clearing never
// touch a real sign-in. The paths here repeat the launcher's own layout, which lets tests plant,
// read and remove the files behind its back.
class RememberedSignIn : public ::testing::Test {
 protected:
  void SetUp() override {
    // Has to happen before the test body calls the launcher, which finds its folder through this
    // root.
    mirel::test::useDataRoot(home.path() / "config");
    dataDir = home.path() / "config" / "mirel-launcher";
  }

  fs::path userFile() const { return dataDir / "last-user.txt"; }
  // The file has this name on every platform, also where the Secret Service and not DPAPI protects
  // the token.
  fs::path tokenFile() const { return dataDir / "refresh.dpapi"; }

  mirel::test::ScratchFolder home{"session-store"};
  fs::path dataDir;
};

TEST_F(RememberedSignIn, SavedLoginComesBackAndTheTokenIsNeverInTheClear) {
  ASSERT_TRUE(saveRememberedLogin("Jörg \"J\"", "refresh-secret-1234"));
  EXPECT_EQ(readFile(userFile()), "Jörg \"J\"");
  const std::string blob = readFile(tokenFile());
  EXPECT_FALSE(blob.empty());
  // Looks for a part of the token, so a blob that holds only a piece of it in the clear would fail
  // too.
  EXPECT_EQ(blob.find("refresh-secret"), std::string::npos);
  // The helper returns a description of what is wrong with the access; an empty text means nobody
  // but the user has any.
  EXPECT_EQ(mirel::test::notOnlyTheUser(tokenFile()), "");

  auto login = loadRememberedLogin();
  ASSERT_TRUE(login.has_value());
  EXPECT_EQ(login->username, "Jörg \"J\"");
  EXPECT_EQ(login->refreshToken, "refresh-secret-1234");

  clearRememberedLogin();
  EXPECT_FALSE(fs::exists(userFile()));
  EXPECT_FALSE(fs::exists(tokenFile()));
  EXPECT_FALSE(loadRememberedLogin().has_value());
  clearRememberedLogin();  // missing files are no error
}

// Links planted at the names the temporaries used to have point at a file another account
// reads: neither the name nor the protected token may land there, nor its mode change.
TEST_F(RememberedSignIn, SaveNeverWritesThroughAPlantedLink) {
  // The folder must exist before the save, because the links have to be waiting in it.
  fs::create_directories(dataDir);
  if (!mirel::test::canMakeSymlinks(dataDir)) GTEST_SKIP() << mirel::test::kNoSymlinksReason;
  const fs::path victim = home.path() / "readable-by-the-attacker";
  writeFile(victim, "");
  fs::permissions(victim, static_cast<fs::perms>(0644));
  // Taken before the save and compared afterwards: a save that went through a link could tighten
  // the mode of the target even without writing a byte.
  const std::string victimAccess = mirel::test::notNormal(victim);
  fs::create_symlink(victim, dataDir / "last-user.txt.tmp");
  fs::create_symlink(victim, dataDir / "refresh.dpapi.tmp");
  ASSERT_TRUE(saveRememberedLogin("spieler1", "refresh-secret-1234"));
  EXPECT_EQ(readFile(victim), "");
  EXPECT_EQ(mirel::test::notNormal(victim), victimAccess);
  for (const fs::path& file : {userFile(), tokenFile()}) {
    // symlink_status looks at the name itself. A plain status would follow a link and report the
    // regular file behind it.
    EXPECT_EQ(fs::symlink_status(file).type(), fs::file_type::regular) << file;
    EXPECT_EQ(mirel::test::notOnlyTheUser(file), "") << file;
  }
  auto login = loadRememberedLogin();
  ASSERT_TRUE(login.has_value());
  EXPECT_EQ(login->refreshToken, "refresh-secret-1234");
}

TEST_F(RememberedSignIn, WhatLoadingMakesOfTheFiles) {
  // Only a real save can make a blob that this keyring opens again, so one is made first and its
  // bytes are reused by the rows.
  ASSERT_TRUE(saveRememberedLogin("x", "gültig"));
  const std::string validBlob = readFile(tokenFile());
  struct Row {
    const char* why;
    std::optional<std::string> user;   // nullopt: no file
    std::optional<std::string> token;  // bytes of refresh.dpapi; nullopt: no file
    // In these rows a login is present as soon as the name or the token is not empty. A token that
    // cannot be opened costs only the token: "anna" still comes back, so the name can be offered
    // again.
    bool present;
    std::string username, refreshToken;
  };
  const Row rows[] = {
      {"both files", "anna", validBlob, true, "anna", "gültig"},
      {"only the first line of the user file", "anna\nzweite", std::nullopt, true, "anna", ""},
      {"a token file of zero bytes gives no token", "anna", "", true, "anna", ""},
      {"a damaged token file gives no token", "anna", validBlob.substr(0, validBlob.size() - 1),
       true, "anna", ""},
      {"a token file of another kind gives no token", "anna", "DPAPI\x01\x00\x00\x00", true, "anna",
       ""},
      {"a token without a user file", std::nullopt, validBlob, true, "", "gültig"},
      {"an empty user file and no token: nothing", "", std::nullopt, false, "", ""},
      {"no files: nothing", std::nullopt, std::nullopt, false, "", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    // Removing a missing file is no error. Starting from none makes nullopt mean that the file is
    // absent, not left over from the row before.
    fs::remove(userFile());
    fs::remove(tokenFile());
    if (row.user) writeFile(userFile(), *row.user);
    if (row.token) writeFile(tokenFile(), *row.token);
    auto login = loadRememberedLogin();
    ASSERT_EQ(login.has_value(), row.present);
    if (login) {
      EXPECT_EQ(login->username, row.username);
      EXPECT_EQ(login->refreshToken, row.refreshToken);
    }
  }
}

TEST_F(RememberedSignIn, UnqueryableTokenFileMakesTheLoadGiveNothing) {
  writeFile(userFile(), "anna");
  if (!mirel::test::canMakeSymlinks(dataDir)) GTEST_SKIP() << mirel::test::kNoSymlinksReason;
  fs::create_symlink("refresh.dpapi", tokenFile());  // a loop: the status query fails
  // The user file is fine and would give "anna" if the token file were merely missing. A status
  // that cannot be queried is not taken for a missing file, and the whole load gives nothing.
  EXPECT_FALSE(loadRememberedLogin().has_value());
}

// Things at the two names that the launcher never writes: nothing blocks, nothing huge is
// read, no link is followed.
TEST_F(RememberedSignIn, OnlyRegularFilesWithinTheirCapsAreRead) {
  ASSERT_TRUE(saveRememberedLogin("anna", "gültig"));
  const std::string validBlob = readFile(tokenFile());
  struct Row {
    const char* why;
    // Runs after the loop has removed both files and put the valid token back. Rows about the user
    // file only add theirs; rows about the token file write a name and replace the token. A bad
    // user file costs the name alone, but a bad token file costs the whole login, unlike the
    // damaged blobs in the test above.
    std::function<void()> make;
    bool present;
    std::string username, refreshToken;
    bool posixOnly = false;  // a FIFO, a link (Wine: none), /dev/zero
  };
  const Row rows[] = {
      {"a FIFO as user file reads as no name",
       [&] { ASSERT_TRUE(mirel::test::makeFifo(userFile())); }, true, "", "gültig", true},
      {"a link as user file is not followed",
       [&] {
         // The target holds a readable name, so following the link would show up as "mallory" in
         // place of the empty name.
         writeFile(dataDir / "elsewhere", "mallory");
         fs::create_symlink(dataDir / "elsewhere", userFile());
       },
       true, "", "gültig", true},
      {"a user file beyond its cap reads as no name",
       [&] { writeFile(userFile(), std::string(kUserFileLimit + 1, 'a')); }, true, "", "gültig"},
      {"a 300 MB sparse token file gives nothing",
       [&] {
         writeFile(userFile(), "anna");
         fs::remove(tokenFile());
         writeFile(tokenFile(), "x");
         // Extends the one-byte file to 314,572,800 bytes, nearly all of it a hole that takes no
         // disk space. resize_file needs an existing file, hence the write before it.
         fs::resize_file(tokenFile(), 300ull * 1024 * 1024);
       },
       false, "", ""},
      {"a token file linked to /dev/zero gives nothing",
       [&] {
         writeFile(userFile(), "anna");
         // The valid token is already there, and a link cannot be created over an existing name.
         fs::remove(tokenFile());
         fs::create_symlink("/dev/zero", tokenFile());
       },
       false, "", "", true},
      {"a FIFO as token file gives nothing",
       [&] {
         writeFile(userFile(), "anna");
         fs::remove(tokenFile());
         // Opening a FIFO for reading usually waits for a writer. None comes here, so a load that
         // simply opened the file would hang the test.
         ASSERT_TRUE(mirel::test::makeFifo(tokenFile()));
       },
       false, "", "", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
#ifdef _WIN32
    if (row.posixOnly) {
      std::cout << "row \"" << row.why << "\" left out: Windows folders hold no FIFO or "
                << "/dev/zero, and links need a privilege (docs/windows.md)\n";
      continue;
    }
#endif
    fs::remove(userFile());
    fs::remove(tokenFile());
    writeFile(tokenFile(), validBlob);
    row.make();
    auto login = loadRememberedLogin();
    ASSERT_EQ(login.has_value(), row.present);
    if (login) {
      EXPECT_EQ(login->username, row.username);
      EXPECT_EQ(login->refreshToken, row.refreshToken);
    }
  }
}

// The name comes from the service; it stays one short line in "last-user.txt".
TEST_F(RememberedSignIn, StoredNameIsOneBoundedLineWithoutControlCharacters) {
  ASSERT_TRUE(saveRememberedLogin("anna\nroot\x1b[31m\x07\tx", ""));
  // The line break and the tab become blanks, ESC and BEL are dropped, and the printable "[31m"
  // stays.
  EXPECT_EQ(readFile(userFile()), "anna root[31m x");
  ASSERT_TRUE(saveRememberedLogin(std::string(100000, 'n'), ""));
  EXPECT_LE(readFile(userFile()).size(), kStoredUserNameLimit);
  // A shortened name must still fit the cap on reading, or the next start would see no name at
  // all.
  EXPECT_EQ(loadRememberedLogin()->username, readFile(userFile()));
}

// Another user's data folder would hand them the refresh token: nothing is saved there,
// nothing read from it, nothing deleted in it.
#ifndef _WIN32  // a POSIX owner; Windows' foreign owners: private_folder_win_test
TEST_F(RememberedSignIn, ForeignDataFolderIsNeitherWrittenNorReadNorCleared) {
  fs::create_directories(dataDir);
  // Written while the folder still belongs to this user; the next line gives it away.
  writeFile(userFile(), "mallory");
  // Changing the owner takes privileges, so without them the test fails here instead of passing
  // for the wrong reason.
  ASSERT_EQ(::chown(dataDir.c_str(), 65534, 65534), 0);
  EXPECT_FALSE(saveRememberedLogin("anna", "geheim"));
  EXPECT_FALSE(fs::exists(tokenFile()));
  EXPECT_FALSE(loadRememberedLogin().has_value());
  clearRememberedLogin();
  // The clear before this must leave the file alone, even if the process would be able to delete
  // it.
  EXPECT_EQ(readFile(userFile()), "mallory");
}
#endif

TEST_F(RememberedSignIn, EmptyRefreshTokenKeepsOnlyTheName) {
  ASSERT_TRUE(saveRememberedLogin("anna", "alt"));
  // Saving without a token has to delete the earlier token file. Otherwise "alt" would stay and be
  // used for a restore that this sign-in did not provide for.
  ASSERT_TRUE(saveRememberedLogin("anna", ""));
  EXPECT_EQ(readFile(userFile()), "anna");
  EXPECT_FALSE(fs::exists(tokenFile()));
  bool attempted = false;
  EXPECT_FALSE(beginSessionRestore(attempted, false, false).has_value());
}

#ifndef _WIN32  // the Secret Service's bus; DPAPI needs no service
TEST_F(RememberedSignIn, NoKeyringMeansNoSaveAndTheOldTokenFileStays) {
  writeFile(tokenFile(), "older blob");
  // Points the bus address at a socket that does not exist. The variable holds for the whole
  // process, which is harmless because each case has its own.
  mirel::test::setVariable("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/mirel-test-bus");
  EXPECT_FALSE(saveRememberedLogin("anna", "neu"));
  // The name is stored even though the save as a whole reports failure, so a false return does not
  // mean that nothing changed.
  EXPECT_EQ(readFile(userFile()), "anna");
  EXPECT_EQ(readFile(tokenFile()), "older blob");
  auto login = loadRememberedLogin();
  ASSERT_TRUE(login.has_value());
  // The old token file is still there but cannot be opened, so only the name comes back.
  EXPECT_EQ(login->refreshToken, "");
}
#endif

TEST_F(RememberedSignIn, SignInKeepsOrForgetsTheRememberedLogin) {
  FakeAccountService service;

  // The last two arguments are remember and demo mode.
  Result<SessionInfo> signedIn =
      signInWithPassword(service.baseUrl(), "spieler1", "pw", "", true, false);
  ASSERT_TRUE(signedIn.ok()) << signedIn.message;
  EXPECT_EQ(signedIn.value.refreshToken, "ref-1");
  ASSERT_TRUE(loadRememberedLogin().has_value());
  EXPECT_EQ(loadRememberedLogin()->refreshToken, "ref-1");

  // Without remember, an earlier remembered sign-in is forgotten.
  signedIn = signInWithPassword(service.baseUrl(), "spieler1", "pw", "", false, false);
  ASSERT_TRUE(signedIn.ok()) << signedIn.message;
  EXPECT_FALSE(fs::exists(userFile()));
  EXPECT_FALSE(fs::exists(tokenFile()));

  // A reply without a refresh token: the name only, and no restore at the next start.
  service.reply("POST", "/v1/login", 200, sessionReplyBody("spieler1", "tok-2", ""));
  signedIn = signInWithPassword(service.baseUrl(), "spieler1", "pw", "", true, false);
  ASSERT_TRUE(signedIn.ok()) << signedIn.message;
  EXPECT_EQ(readFile(userFile()), "spieler1");
  EXPECT_FALSE(fs::exists(tokenFile()));

  // A failed sign-in changes nothing and reports the message under the page's code, not the
  // service's.
  service.reply("POST", "/v1/login", 401, R"({"error":"invalid","message":"Falsches Passwort"})");
  // Remember is off, as in the call that deleted the files above. Only a sign-in that succeeds may
  // do so, so the name must survive this one.
  signedIn = signInWithPassword(service.baseUrl(), "spieler1", "x", "", false, false);
  EXPECT_EQ(signedIn.code, kLoginFailed.code);
  EXPECT_EQ(signedIn.message, "Falsches Passwort");
  EXPECT_EQ(readFile(userFile()), "spieler1");
}

TEST_F(RememberedSignIn, DemoSignInAsksNoServiceAndDeletesNothing) {
  ASSERT_TRUE(saveRememberedLogin("früher", "alt"));
  // The address is there to go unused: success without a service scripted behind it shows that
  // demo mode makes the session itself. The empty name becomes "demo".
  Result<SessionInfo> signedIn = signInWithPassword("http://127.0.0.1:9", "", "", "", false, true);
  ASSERT_TRUE(signedIn.ok());
  const SessionInfo& session = signedIn.value;
  EXPECT_EQ(session.username, "demo");
  EXPECT_EQ(session.token, "mock-grant");
  EXPECT_EQ(session.refreshToken, "");
  EXPECT_TRUE(session.canUseTestChannel);
  EXPECT_EQ(loadRememberedLogin()->refreshToken, "alt") << "demo without remember deletes nothing";

  signedIn = signInWithPassword("http://127.0.0.1:9", "gast", "", "", true, true);
  ASSERT_TRUE(signedIn.ok());
  // The demo session carries a refresh token only when it is to be remembered, so the saved file
  // has something to hold.
  EXPECT_EQ(signedIn.value.refreshToken, "mock-renewal");
  EXPECT_EQ(loadRememberedLogin()->username, "gast");
  EXPECT_EQ(loadRememberedLogin()->refreshToken, "mock-renewal");
}

// beginSessionRestore returns the token to restore with and uses the caller's flag to remember
// that it had its turn. The flag is set once the restore is really considered, and from then on
// the same flag yields nothing.
TEST_F(RememberedSignIn, RestoreRunsOnceAndOnlyWhenItShould) {
  ASSERT_TRUE(saveRememberedLogin("anna", "ref-anna"));
  struct Row {
    const char* why;
    bool demoMode, signedIn;
  };
  const Row skipped[] = {{"demo mode", true, false}, {"someone is signed in", false, true}};
  for (const Row& row : skipped) {
    SCOPED_TRACE(row.why);
    bool attempted = false;
    EXPECT_FALSE(beginSessionRestore(attempted, row.demoMode, row.signedIn).has_value());
    EXPECT_FALSE(attempted) << "a skipped restore may still run later";
  }
  bool attempted = false;
  EXPECT_EQ(beginSessionRestore(attempted, false, false), "ref-anna");
  EXPECT_TRUE(attempted);
  EXPECT_FALSE(beginSessionRestore(attempted, false, false).has_value())
      << "a page reload does not restore again";

  writeFile(tokenFile(), "");
  bool fresh = false;
  EXPECT_FALSE(beginSessionRestore(fresh, false, false).has_value())
      << "an empty token file starts no restore";
  // The turn is used up although there was nothing to restore. Only demo mode and an existing
  // session leave the flag alone.
  EXPECT_TRUE(fresh);
}

// Whether the service was reached decides about the files. A reply that brings no session, even a
// garbled 200, counts as a rejection and deletes both. An unreachable service says nothing about
// the token, so it is kept for the next start.
TEST_F(RememberedSignIn, RestoreOutcomesDecideAboutTheFiles) {
  struct Row {
    const char* why;
    int status;
    std::string body;
    bool unreachable;
    bool ok;
    std::string error;
    // Left empty where the text is not fixed: the JSON library's wording, and the network message
    // with its changing port, which is checked separately below.
    std::string message;
    bool filesKept;
  };
  const Row rows[] = {
      {"success keeps the files even with a new refresh token", 200,
       sessionReplyBody("anna", "tok", "ref-neu"), false, true, "", "", true},
      {"401 deletes both files", 401, R"({"error":"expired","message":"Abgelaufen"})", false, false,
       "expired", "Abgelaufen", false},
      {"a garbled reply is a rejection too", 200, "<html>", false, false, "bad_response", "",
       false},
      {"an unreachable service keeps the files", 200, "", true, false, "network", "", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    // Saved anew for each row, because a rejection in the row before has deleted the files.
    ASSERT_TRUE(saveRememberedLogin("anna", "ref-anna"));
    FakeAccountService service;
    service.reply("POST", "/v1/session/refresh", row.status, row.body);
    // Takes a free port and stays bound to the end of the row, so nothing else can start answering
    // there.
    mirel::test::ClosedLoopbackPort closed;
    ASSERT_TRUE(closed.reserved());
    const std::string base = row.unreachable ? closed.url() : service.baseUrl();

    bool attempted = false;
    auto token = beginSessionRestore(attempted, false, false);
    ASSERT_TRUE(token.has_value());
    const AuthResult result = restoreRememberedSession(base, *token);
    EXPECT_EQ(result.ok(), row.ok);
    EXPECT_EQ(result.code, row.error);
    if (!row.message.empty()) {
      EXPECT_EQ(result.message, row.message);
    }
    if (row.error == "network") {
      EXPECT_EQ(result.message, "Keine Verbindung zu 127.0.0.1:" + std::to_string(closed.port()) +
                                    " (Verbindung fehlgeschlagen)");
    } else {
      // Exactly one request: a rejected token is not tried again.
      ASSERT_EQ(service.requestsTo("/v1/session/refresh").size(), 1u);
      EXPECT_EQ(service.requestsTo("/v1/session/refresh")[0].body,
                R"({"refreshToken":"ref-anna"})");
    }
    EXPECT_EQ(fs::exists(userFile()), row.filesKept);
    EXPECT_EQ(fs::exists(tokenFile()), row.filesKept);
    if (row.filesKept) {
      // The successful row answered with "ref-neu", yet the file still holds the old token. The
      // restore itself does not save the new one.
      EXPECT_EQ(loadRememberedLogin()->refreshToken, "ref-anna");
    }
  }
}

// A refresh reply does not say how the user signed in, so the mark has to be carried over from the
// old session while name and token come from the reply.
TEST(RefreshBeforePlay, ReplacesTheSessionButKeepsViaSteam) {
  FakeAccountService service;
  SessionInfo old;
  old.username = "alt";
  old.refreshToken = "ref-alt";
  old.viaSteam = true;
  Result<SessionInfo> refreshed = refreshBeforePlay(service.baseUrl(), false, old);
  ASSERT_TRUE(refreshed.ok()) << refreshed.message;
  // A copy, because refreshed is overwritten by the failing call below while this session is still
  // needed.
  const SessionInfo session = refreshed.value;
  EXPECT_EQ(session.username, "spieler1");
  EXPECT_EQ(session.token, "tok-1");
  EXPECT_TRUE(session.viaSteam);
  EXPECT_EQ(service.requestsTo("/v1/session/refresh").at(0).body, R"({"refreshToken":"ref-alt"})");

  service.reply("POST", "/v1/session/refresh", 401, R"({"message":"Sitzung abgelaufen"})");
  refreshed = refreshBeforePlay(service.baseUrl(), false, session);
  // The reply has no error code, so the client alone would report http_error. The caller gets the
  // page's code with the service's text.
  EXPECT_EQ(refreshed.code, kSessionExpired.code);
  EXPECT_EQ(refreshed.message, "Sitzung abgelaufen");

  SessionInfo demo;
  demo.token = "lokal";
  // In demo mode the session comes back as it went in, and the agreement is accepted without a
  // request.
  EXPECT_EQ(refreshBeforePlay(service.baseUrl(), true, demo).value.token, "lokal");
  EXPECT_TRUE(acceptNdaForSession(service.baseUrl(), true, demo, "1").ok());
  // The two are the successful refresh and the 401 above.
  EXPECT_EQ(service.requestsTo("/v1/session/refresh").size(), 2u) << "demo mode asks nobody";

  EXPECT_TRUE(acceptNdaForSession(service.baseUrl(), false, session, "7").ok());
  // The agreement is accepted with the refresh token of the refreshed session, "ref-1", and not
  // with the old "ref-alt".
  EXPECT_EQ(service.requestsTo("/v1/nda/accept").at(0).body,
            R"({"refreshToken":"ref-1","version":"7"})");
  service.reply("POST", "/v1/nda/accept", 409, R"({"message":"Alte Fassung"})");
  const Outcome accepted = acceptNdaForSession(service.baseUrl(), false, session, "6");
  EXPECT_EQ(accepted.code, kNdaFailed.code) << "the page's code, not the client's http_error";
  EXPECT_EQ(accepted.message, "Alte Fassung");
}

}  // namespace
}  // namespace mirel::launcher
