// Event texts and page messages: the exact bytes the pages receive and what they may send.
#include "launcher/controller/events.h"

#include <gtest/gtest.h>

#include <vector>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "launcher/controller/bridge_command.h"
#include "support/file_text.h"
#include "support/scratch_folder.h"

namespace mirel::launcher {
namespace {

using mirel::test::ScratchFolder;

// Pins the exact text of the events the launcher sends to its pages, and how the commands coming
// back from the pages are read. The event tests fill a LauncherState or pass plain arguments, then
// compare the whole string, so key order, number format and escaping all count. Tables of cases
// carry a reason that SCOPED_TRACE prints when a row fails. twoWorlds supplies the signed-in
// session for the server and settings tests; its live world stands before its test world, and the
// checks of the selected world depend on that order. The parsing tests at the end work on message
// text alone.
SessionInfo twoWorlds() {
  SessionInfo session;
  session.username = "Jörg";
  session.canUseTestChannel = true;
  // The second world has no description on purpose: the servers event must still write the key,
  // with an empty text.
  session.servers = {{"Aschenfeld", "10.0.0.5:4000", "live", "Der erste Kontinent"},
                     {"Nebelhain", "10.0.0.6:4000", "test", ""}};
  session.ndaRequired = true;
  session.ndaVersion = "3";
  session.ndaTitle = "Geheim";
  return session;
}

// A page reads these numbers as JSON, so the text must have no exponent, must show a point even
// for whole values, and must give back the same double when parsed.
TEST(LauncherEvents, JsonNumbersAreShortestWithPointZeroForWholeValues) {
  const struct {
    const char* why;
    double value;
    const char* text;
  } rows[] = {
      {"the demo speed", 7800000.0, "7800000.0"},
      {"the demo time left", 3.0, "3.0"},
      {"unknown is zero", 0.0, "0.0"},
      {"a fraction keeps its shortest digits", 0.1, "0.1"},
      {"large whole values are written out, not as 1e+15", 1e15, "1000000000000000.0"},
      {"beyond 2^53 still reads back the same", 1e21, "1000000000000000000000.0"},
      {"not a number cannot be written in JSON", std::numeric_limits<double>::quiet_NaN(), "0.0"},
      {"nor can infinity", std::numeric_limits<double>::infinity(), "0.0"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    EXPECT_EQ(formatJsonNumber(row.value), row.text);
    // NaN and infinity are written as 0.0, so the way back cannot return them; the round trip is
    // checked for finite rows alone.
    if (std::isfinite(row.value)) {
      EXPECT_EQ(nlohmann::json::parse(formatJsonNumber(row.value)).get<double>(), row.value);
    }
  }
}

// Byte order puts runBytesDone before runBytesTotal because D sorts before T, and type comes last.
// A new key has to be slotted into this order, or the whole string differs.
TEST(LauncherEvents, ProgressEventHasItsKeysInByteOrder) {
  // Speed and time left are doubles and get their ".0"; the byte counts are integers, so 38 stays
  // 38 and does not become 38.0.
  ProgressFigures figures;
  figures.speedBps = 7800000.0;
  figures.etaSeconds = 3.0;
  figures.runBytesDone = 38;
  figures.runBytesTotal = 61;
  EXPECT_EQ(
      makeProgressEvent("download", 38, 61, "client/mirel", figures),
      R"({"bytesDone":38,"bytesTotal":61,"etaSeconds":3.0,"kind":"download","message":"client/mirel",)"
      R"("runBytesDone":38,"runBytesTotal":61,"speedBps":7800000.0,"type":"progress"})");
  // Empty figures still produce all four keys, as zeros. The umlaut passes through as UTF-8 while
  // the inner quotes gain a backslash, and no file key appears because that argument is left out.
  EXPECT_EQ(
      makeProgressEvent("error", 0, 0, "Kanal-Schlüssel \"fehlt\"", {}),
      R"({"bytesDone":0,"bytesTotal":0,"etaSeconds":0.0,"kind":"error","message":"Kanal-Schlüssel \"fehlt\"",)"
      R"("runBytesDone":0,"runBytesTotal":0,"speedBps":0.0,"type":"progress"})");
}

// For downloads the staging folder must match as a whole path part. In
// /srv/old-update-staging/update-staging/a.pak a search for the bare name would stop inside
// old-update-staging and show update-staging/a.pak instead of a.pak. Verify and apply pass their
// path through unchanged, while the manifest shows nothing although its event does name a file.
TEST(LauncherEvents, TheFileShownIsTheReleasePathNeverTheObject) {
  using engine::ProgressKind;
  const struct {
    const char* why;
    ProgressKind kind;
    std::string file;
    std::string shown;
  } rows[] = {
      {"a download names its staging path", ProgressKind::Download,
       "/home/p/Velmora/update-staging/data/world.pak", "data/world.pak"},
      {"a relative installation folder", ProgressKind::Download, "update-staging/bin/mirel",
       "bin/mirel"},
      {"a folder whose name ends like the staging folder", ProgressKind::Download,
       "/srv/old-update-staging/update-staging/a.pak", "a.pak"},
      {"no staging folder in the path: its last part", ProgressKind::Download, "/x/y/z.pak",
       "z.pak"},
      {"verify names the release path", ProgressKind::Verify, "data/world.pak", "data/world.pak"},
      {"apply too", ProgressKind::Apply, "bin/mirel", "bin/mirel"},
      {"the manifest is no file of the game", ProgressKind::Manifest, "release.json", ""},
      {"done names nothing", ProgressKind::Done, "", ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    engine::ProgressEvent event;
    event.kind = row.kind;
    event.file = row.file;
    // The same object address is set in every row, so a result taken from the message instead of
    // the file would end in 9c4e and fail the comparison.
    event.message = "http://127.0.0.1/live/objects/9c4e";
    EXPECT_EQ(displayFileOf(event), row.shown);
  }
  // Passing a file adds one more key, sorted between etaSeconds and kind.
  EXPECT_EQ(
      makeProgressEvent("verify", 1, 2, "sha256", {}, "data/a.pak"),
      R"({"bytesDone":1,"bytesTotal":2,"etaSeconds":0.0,"file":"data/a.pak","kind":"verify","message":"sha256",)"
      R"("runBytesDone":0,"runBytesTotal":0,"speedBps":0.0,"type":"progress"})");
}

// Looks for the telling parts of each hint rather than its full wording, so the sentences around
// them can change without touching this test.
TEST(LauncherEvents, AFailedUpdateSaysWhatFailedAndWhatToDo) {
  using platform::FailureCode;
  const struct {
    const char* why;
    FailureCode code;
    std::vector<std::string> parts;
  } rows[] = {
      {"an unreachable server is named",
       FailureCode::Transport,
       {"cdn.velmora.example", "Internetverbindung"}},
      {"the folder that cannot be written",
       FailureCode::FileSystem,
       {"/home/p/Velmora", "Rechte", "Einstellungen"}},
      {"a full disk", FailureCode::NotEnoughSpace, {"Platz"}},
      {"another run holds the folder", FailureCode::LockBusy, {"anderes Programm", "erneut"}},
      {"anything else: try again, then repair",
       FailureCode::Internal,
       {"erneut", "Dateien reparieren"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    // Host and folder are the same for all rows; the failure code alone decides which of them the
    // hint has to mention.
    const std::string hint = updateFailureHint(row.code, "cdn.velmora.example", "/home/p/Velmora");
    for (const std::string& part : row.parts)
      EXPECT_NE(hint.find(part), std::string::npos) << part << " in " << hint;
  }
  // The code travels as a word, transport, and not as the number of the enumerator, so pages do
  // not depend on the order of FailureCode.
  EXPECT_EQ(makeUpdateHintEvent(FailureCode::Transport, "x"),
            R"({"code":"transport","text":"x","type":"update.hint"})");
}

TEST(LauncherEvents, ProgressKindNames) {
  // The position in this array is the number of the kind, so inserting a name in the middle shifts
  // all later ones.
  const char* names[] = {"manifest",   "download", "verify", "stage",     "apply",
                         "selfUpdate", "done",     "error",  "cancelled", "paused"};
  for (int32_t kind = 0; kind < 10; ++kind) EXPECT_STREQ(progressKindName(kind), names[kind]);
  // One number above the table and one below it: both must be caught before any lookup by index,
  // and both fall back to download.
  EXPECT_STREQ(progressKindName(42), "download");
  EXPECT_STREQ(progressKindName(-1), "download");
}

// Name and page are separate answers: boot, playing and error have names of their own but show the
// main page. Codes outside the known range, 9 and -3, are named unknown and also land on main, so
// the launcher has a page to show in any of these cases.
TEST(LauncherEvents, PhaseNamesAndTheirPages) {
  const struct {
    int32_t code;
    const char* name;
    const char* page;
  } rows[] = {{0, "boot", "main"},     {1, "login", "login"},  {2, "main", "main"},
              {3, "update", "update"}, {4, "steam", "steam"},  {5, "settings", "settings"},
              {6, "nda", "nda"},       {7, "playing", "main"}, {8, "error", "main"},
              {9, "unknown", "main"},  {-3, "unknown", "main"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.code);
    EXPECT_STREQ(phaseName(static_cast<Phase>(row.code)), row.name);
    EXPECT_STREQ(pageOfPhase(static_cast<Phase>(row.code)), row.page);
  }
}

TEST(LauncherEvents, StatusServersAndSettingsOfASignedOutLauncher) {
  // Nothing is set here, so the three events below also pin the defaults: phase login, channel
  // live, language de, bandwidth 0 and a version text that is not empty.
  LauncherState state;
  // An ordinary literal, because a raw one would keep \xE2 as four characters instead of turning
  // it into one byte.
  EXPECT_EQ(
      makeStatusEvent(state),
      "{\"canUseTestChannel\":false,\"channel\":\"live\",\"phase\":\"login\",\"serverStatus\":\"\","
      "\"type\":\"status\",\"username\":\"\",\"version\":\"\xE2\x80\x94\"}");
  EXPECT_EQ(
      makeServersEvent(state),
      R"({"items":[],"nda":{"required":false,"title":"","version":""},"selected":"","type":"servers"})");
  EXPECT_EQ(
      makeSettingsEvent(state),
      R"({"bandwidth":0,"canUseTestChannel":false,"channel":"live","installDir":"","language":"de",)"
      R"("steamLinked":false,"testChannelConfigured":false,"type":"settings","username":""})");
}

TEST(LauncherEvents, StatusServersAndSettingsOfASession) {
  LauncherState state;
  state.phase = Phase::nda;
  state.session = twoWorlds();
  state.settings.selectedServer = "nirgendwo";  // no such world: the first one is selected
  state.settings.installDir = "/home/jörg/Spiele/Velmora";
  // The largest 64-bit value has to come out as an integer with all its digits. Passed through a
  // double it would be rounded up to 18446744073709551616.
  state.settings.bandwidth = 18446744073709551615ull;
  // The address itself is not sent to the page; the settings event just reports
  // testChannelConfigured as true. It also keeps the test world in the list of servers.
  state.settings.testChannelUrl = "https://cdn.example.com/test";
  state.serverStatus = "Projekt-CA: kaputt";
  state.version = "1.2.3";
  // The right to use the test channel does not switch to it: canUseTestChannel is true while
  // channel stays live.
  EXPECT_EQ(
      makeStatusEvent(state),
      R"({"canUseTestChannel":true,"channel":"live","phase":"nda","serverStatus":"Projekt-CA: kaputt",)"
      R"("type":"status","username":"Jörg","version":"1.2.3"})");
  EXPECT_EQ(
      makeServersEvent(state),
      R"({"items":[{"address":"10.0.0.5:4000","description":"Der erste Kontinent","kind":"live",)"
      R"("name":"Aschenfeld"},{"address":"10.0.0.6:4000","description":"","kind":"test","name":"Nebelhain"}],)"
      R"("nda":{"required":true,"title":"Geheim","version":"3"},"selected":"Aschenfeld","type":"servers"})");
  EXPECT_EQ(makeSettingsEvent(state),
            R"({"bandwidth":18446744073709551615,"canUseTestChannel":true,"channel":"live",)"
            R"("installDir":"/home/jörg/Spiele/Velmora","language":"de","steamLinked":false,)"
            R"("testChannelConfigured":true,"type":"settings","username":"Jörg"})");
}

// Without an address for the test channel a test world could only end in "Kanal-URL fehlt":
// it is not offered, and a selection that names it falls back to a world that is.
TEST(LauncherEvents, TestWorldsNeedAConfiguredTestChannel) {
  LauncherState state;
  state.session = twoWorlds();
  // The name is in the session, but its world is of kind test and no address is set. The world
  // drops out of the items, and the selection then falls to Aschenfeld, the first one left.
  state.settings.selectedServer = "Nebelhain";
  EXPECT_EQ(
      makeServersEvent(state),
      R"({"items":[{"address":"10.0.0.5:4000","description":"Der erste Kontinent","kind":"live",)"
      R"("name":"Aschenfeld"}],)"
      R"("nda":{"required":true,"title":"Geheim","version":"3"},"selected":"Aschenfeld","type":"servers"})");
  // Once an address is set the stored name counts again, which also shows that building the event
  // before did not overwrite selectedServer with the fallback.
  state.settings.testChannelUrl = "https://cdn.example.com/test";
  EXPECT_NE(makeServersEvent(state).find(R"("selected":"Nebelhain")"), std::string::npos);
}

TEST(LauncherEvents, BytesThatAreNotUtf8DoNotBreakAnEvent) {
  // The byte FF cannot occur in UTF-8. It becomes the replacement character, the three bytes EF BF
  // BD, and the rest of the message is kept, so a file name in another encoding still reaches the
  // page as valid JSON.
  EXPECT_EQ(makeErrorEvent("play_failed", "Client nicht gefunden: /spiel/\xFF"),
            "{\"code\":\"play_failed\",\"message\":\"Client nicht gefunden: "
            "/spiel/\xEF\xBF\xBD\",\"type\":\"error\"}");
}

TEST(LauncherEvents, SmallEventsAndFixedTexts) {
  // A fixed error carries its code and its text in one value, so the two cannot be paired wrongly
  // at the call.
  EXPECT_EQ(makeErrorEvent(kBadMessage),
            R"({"code":"bad_message","message":"Ungültige Nachricht","type":"error"})");
  EXPECT_EQ(makeBusyEvent("login", true), R"({"on":true,"type":"busy","what":"login"})");
  EXPECT_EQ(makeUpdateControlEvent("cancel"), R"({"action":"cancel","type":"update.control"})");
  EXPECT_EQ(
      makeServiceEvent(false, "Anmelde-Dienst nicht eingerichtet", "no_login"),
      R"({"code":"no_login","online":false,"text":"Anmelde-Dienst nicht eingerichtet","type":"service"})");
  EXPECT_EQ(makeFeaturesEvent(false, ""),
            R"({"steam":false,"steamInstalled":false,"steamName":"","type":"features"})");
  // The third argument changes steamInstalled alone; steam stays false, so the page can tell an
  // installed Steam from a usable one.
  EXPECT_EQ(makeFeaturesEvent(false, "", true),
            R"({"steam":false,"steamInstalled":true,"steamName":"","type":"features"})");
  EXPECT_EQ(
      makeNdaTextEvent({"demo", "Vertraulichkeitsvereinbarung", "Demo-Text der Vereinbarung."}),
      R"({"text":"Demo-Text der Vereinbarung.","title":"Vertraulichkeitsvereinbarung","type":"nda.text","version":"demo"})");
  // A failure goes out under the same type as the text itself, nda.text. The page has to tell them
  // apart by the keys: error and code here, text and version above.
  EXPECT_EQ(makeNdaErrorEvent(failed(kTaskFailed, "weg")),
            R"({"code":"failed","error":"weg","type":"nda.text"})");
  // This constant is not in the form makeProgressEvent gives: type comes first, zeros have no ".0"
  // and the runBytes keys are absent. Replacing it with a built event would change the bytes.
  EXPECT_STREQ(
      kSelfUpdateProgressText,
      "{\"type\":\"progress\",\"kind\":\"selfUpdate\",\"bytesDone\":0,\"bytesTotal\":0,\"message\":"
      "\"Launcher wurde aktualisiert und startet neu "
      "\xE2\x80\xA6\",\"speedBps\":0,\"etaSeconds\":0}");
}

TEST(LauncherEvents, BundledThemeNamesTheShippedPicturesThatExist) {
  ScratchFolder folder("launcher-events");
  // The file holds just the letters png and is no real picture: its presence is enough. Login,
  // steam and update keep an empty background because no picture for them is put in the folder.
  mirel::test::writeFile(folder / "ui/assets/bg-stadt.png", "png");
  // A drive letter gets the third slash of an empty host: "file:///C:/...".
  const std::string picture = (folder.path() / "ui/assets/bg-stadt.png").generic_string();
  // A POSIX path brings its own leading slash, so both branches end up with three slashes after
  // "file:".
  const std::string stadt = (picture.front() == '/' ? "file://" : "file:///") + picture;
  EXPECT_EQ(
      makeBundledThemeEvent(folder / "ui"),
      R"({"channel":"","logo":"","screens":{"login":{"background":""},"main":{"background":")" +
          stadt + R"("},"settings":{"background":")" + stadt +
          R"("},"steam":{"background":""},"update":{"background":""}},"themeVersion":"bundled",)"
          R"("type":"theme","usedFallback":true})");
}

TEST(BridgeCommandParsing, FieldsAndDefaults) {
  // The extra key with its array is there to be ignored: an unknown field must not make the
  // message fail.
  const BridgeCommand login = parseBridgeCommand(
      R"({"type":"login","username":"jörg","password":"p","totp":"123456","remember":true,"extra":[1,2]})");
  EXPECT_EQ(login.type, "login");
  EXPECT_EQ(login.username, "jörg");
  EXPECT_EQ(login.password, "p");
  EXPECT_EQ(login.totp, "123456");
  EXPECT_TRUE(login.remember);
  // hasBandwidth separates "not sent" from a sent 0, which the number alone could not do.
  EXPECT_FALSE(login.hasBandwidth);

  const BridgeCommand crash = parseBridgeCommand(
      R"({"type":"crash.upload","dir":"/c/1","includeAccount":true,"consent":"always"})");
  EXPECT_EQ(crash.type, "crash.upload");
  EXPECT_EQ(crash.dir, "/c/1");
  EXPECT_TRUE(crash.includeAccount);
  EXPECT_EQ(crash.consent, "always");

  const BridgeCommand settings = parseBridgeCommand(
      R"({"type":"settings.set","installDir":"/x","language":"en","channel":"test","bandwidth":5})");
  EXPECT_EQ(settings.type, "settings.set");
  EXPECT_EQ(settings.installDir, "/x");
  EXPECT_EQ(settings.language, "en");
  EXPECT_EQ(settings.channel, "test");
  EXPECT_TRUE(settings.hasBandwidth);
  EXPECT_EQ(settings.bandwidth, 5u);
}

// Input that looks wrong but is still taken. Wrapping and saturating meet at the same value: -1
// becomes 2^64 - 1 by wrapping, and 1e300 is held at that maximum. A plain cast of 1e300 to
// uint64_t would be undefined in C++, so the bound has to be applied before the conversion.
TEST(BridgeCommandParsing, AcceptedEdgeCases) {
  const struct {
    const char* why;
    const char* text;
    const char* type;
    bool hasBandwidth;
    uint64_t bandwidth;
  } rows[] = {
      {"a byte-order mark is accepted", "\xEF\xBB\xBF{\"type\":\"ready\"}", "ready", false, 0},
      {"the name stays as sent", R"({"type":"Ready"})", "Ready", false, 0},
      {"any name is taken; the command table decides", R"({"type":"dance"})", "dance", false, 0},
      {"no type is an empty name", R"({})", "", false, 0},
      {"null bandwidth is not given", R"({"type":"settings.set","bandwidth":null})", "settings.set",
       false, 0},
      {"a negative bandwidth wraps", R"({"type":"settings.set","bandwidth":-1})", "settings.set",
       true, 18446744073709551615ull},
      {"a fraction is truncated", R"({"type":"settings.set","bandwidth":12.9})", "settings.set",
       true, 12},
      {"a huge number saturates", R"({"type":"settings.set","bandwidth":1e300})", "settings.set",
       true, 18446744073709551615ull},
      {"the largest integer stays", R"({"type":"settings.set","bandwidth":18446744073709551615})",
       "settings.set", true, 18446744073709551615ull},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    const BridgeCommand command = parseBridgeCommand(row.text);
    EXPECT_EQ(command.type, row.type);
    EXPECT_EQ(command.hasBandwidth, row.hasBandwidth);
    EXPECT_EQ(command.bandwidth, row.bandwidth);
  }
}

}  // namespace
}  // namespace mirel::launcher
