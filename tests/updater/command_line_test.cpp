/*
 * Checks how mirel-update turns arguments into a decision, and events, results and failures into
 * text, without starting the program. The parser neither prints nor exits: it hands back an
 * action, the texts for both output streams and an exit code, which the tests compare. Key text
 * passes through the parser unexamined and is decoded and measured by separate functions, tested
 * further down. Most tests walk a table and put the row's description into the failure trace.
 * Texts that a launcher or a script may read are compared to the byte, while failure hints are
 * searched for the parts they must contain.
 */
#include "updater/command_line.h"

#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/version.h"

namespace mirel::updater {
namespace {

using engine::ProgressEvent;
using engine::ProgressKind;
using engine::UpdateResult;

// Written out a second time instead of taken from usageText(), so a change of wording has to be
// made here as well. The error rows append it, and the help text must begin with it.
const std::string kUsage =
    "Usage:\n"
    "  mirel-update --channel <url> --dir <install> [--key <hex32>]\n"
    "             [--check|--repair] [--bandwidth <bps>] [--parallel <n>]\n"
    "             [--launcher-version <ver>] [--steam]\n"
    "  mirel-update --apply-pending --dir <install> [--wait-pid <pid>]\n";

// Sixty-four hex digits, the length of a 32-byte key, so the row that uses it can fail only for
// its missing folder.
const char* const kKey = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

// Puts the program name in front, as main() would receive it. Unlike a real argv, the array has no
// null pointer after the last argument, so the parser has to keep to the count.
CommandLine parse(std::vector<const char*> arguments) {
  arguments.insert(arguments.begin(), "mirel-update");
  return parseCommandLine(static_cast<int>(arguments.size()), arguments.data());
}

TEST(CommandLine, UsageTextIsExact) { EXPECT_EQ(usageText(), kUsage); }

// Two forms of error are told apart: an unknown argument gets its message followed by the usage,
// while a missing or invalid value gets one line that names the option. A missing or empty folder
// or channel gives the bare usage. The exit code is 2 throughout.
TEST(CommandLine, ArgumentErrorsEndWithTextAndCode) {
  // The number rows sit one step outside the range: 2147483648 is one more than a signed 32-bit
  // number holds, 4294967296 one more than an unsigned one, and 18446744073709551616 one more than
  // 64 bits hold. Signs, blanks and units are refused where the option does not take them.
  const struct {
    const char* why;
    std::vector<const char*> arguments;
    std::string errorText;
    int exitCode;
  } rows[] = {
      {"no option at all", {}, kUsage, 2},
      {"unknown argument", {"--dir", "d", "--Check"}, "unknown argument: --Check\n" + kUsage, 2},
      {"bare word", {"update"}, "unknown argument: update\n" + kUsage, 2},
      {"value missing at the end",
       {"--dir", "d", "--parallel"},
       "missing value for --parallel\n",
       2},
      {"channel without value", {"--channel"}, "missing value for --channel\n", 2},
      {"ca file without value", {"--dir", "d", "--ca"}, "missing value for --ca\n", 2},
      {"no install dir even with a key",
       {"--channel", "http://127.0.0.1/c", "--key", kKey},
       kUsage,
       2},
      {"empty install dir", {"--channel", "http://127.0.0.1/c", "--dir", ""}, kUsage, 2},
      {"no install dir for apply-pending", {"--apply-pending"}, kUsage, 2},
      {"no channel", {"--dir", "d"}, kUsage, 2},
      {"empty channel", {"--dir", "d", "--channel", ""}, kUsage, 2},
      {"a value is the next argument whatever it looks like", {"--dir", "--check"}, kUsage, 2},
      {"parallel not a number",
       {"--dir", "d", "--parallel", "four"},
       "invalid value for --parallel: \"four\" (expected a whole number, -2147483648 to "
       "2147483647)\n",
       2},
      {"parallel beyond 32 bits",
       {"--dir", "d", "--parallel", "2147483648"},
       "invalid value for --parallel: \"2147483648\" (expected a whole number, -2147483648 to "
       "2147483647)\n",
       2},
      {"parallel with a plus sign",
       {"--dir", "d", "--parallel", "+4"},
       "invalid value for --parallel: \"+4\" (expected a whole number, -2147483648 to "
       "2147483647)\n",
       2},
      {"bandwidth negative",
       {"--dir", "d", "--bandwidth", "-1"},
       "invalid value for --bandwidth: \"-1\" (expected bytes per second, 0 to "
       "18446744073709551615, or with k, M, G: 500k, 2M)\n",
       2},
      {"bandwidth beyond 64 bits",
       {"--dir", "d", "--bandwidth", "18446744073709551616"},
       "invalid value for --bandwidth: \"18446744073709551616\" (expected bytes per second, 0 to "
       "18446744073709551615, or with k, M, G: 500k, 2M)\n",
       2},
      {"bandwidth empty",
       {"--dir", "d", "--bandwidth", ""},
       "invalid value for --bandwidth: \"\" (expected bytes per second, 0 to 18446744073709551615, "
       "or with k, M, G: 500k, 2M)\n",
       2},
      {"pid beyond 32 bits",
       {"--apply-pending", "--dir", "d", "--wait-pid", "4294967296"},
       "invalid value for --wait-pid: \"4294967296\" (expected a process id, 0 to 4294967295)\n",
       2},
      {"pid with blanks",
       {"--apply-pending", "--dir", "d", "--wait-pid", " 12"},
       "invalid value for --wait-pid: \" 12\" (expected a process id, 0 to 4294967295)\n",
       2},
      {"a manifest limit of zero would refuse every manifest",
       {"--dir", "d", "--max-manifest-bytes", "0"},
       "invalid value for --max-manifest-bytes: \"0\" (expected bytes, 1 to "
       "18446744073709551615)\n",
       2},
      {"manifest limit with a unit",
       {"--dir", "d", "--max-manifest-bytes", "1G"},
       "invalid value for --max-manifest-bytes: \"1G\" (expected bytes, 1 to "
       "18446744073709551615)\n",
       2},
      {"manifest limit without its value",
       {"--dir", "d", "--max-manifest-bytes"},
       "missing value for --max-manifest-bytes\n",
       2},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    const CommandLine line = parse(row.arguments);
    EXPECT_EQ(line.action, CommandAction::Exit);
    EXPECT_EQ(line.errorText, row.errorText);
    EXPECT_EQ(line.exitCode, row.exitCode);
  }
}

// Reading stops at the help option: the unknown argument behind it is not reported, and no channel
// is demanded. The text goes to outText with exit code 0, because help that was asked for is no
// error.
TEST(CommandLine, HelpGoesToStandardOutputAndEndsWell) {
  const struct {
    const char* why;
    std::vector<const char*> arguments;
  } rows[] = {
      {"help", {"--help"}},
      {"short help", {"-h"}},
      {"help wins over later unknown arguments", {"--dir", "d", "-h", "--bogus"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    const CommandLine line = parse(row.arguments);
    EXPECT_EQ(line.action, CommandAction::Exit);
    EXPECT_EQ(line.exitCode, 0);
    EXPECT_EQ(line.outText, helpText());
    EXPECT_EQ(line.errorText, "");
  }
  // rfind() with position 0 looks at the beginning alone, so this is a test for a prefix.
  EXPECT_EQ(helpText().rfind(kUsage, 0), 0u) << "the help starts with the usage";
}

// Every option the parser takes is in the help, and nothing the help names is unknown to it.
TEST(CommandLine, HelpNamesEveryOption) {
  const struct {
    const char* option;
    const char* value;  // nullptr for a flag
  } options[] = {
      {"--channel", "http://127.0.0.1/c"},
      {"--dir", "d"},
      {"--key", "00"},
      {"--check", nullptr},
      {"--repair", nullptr},
      {"--bandwidth", "1"},
      {"--parallel", "1"},
      {"--launcher-version", "1"},
      {"--steam", nullptr},
      {"--progress", nullptr},
      {"--allow-downgrade", nullptr},
      {"--switch-channel", nullptr},
      {"--max-manifest-bytes", "1"},
      {"--apply-pending", nullptr},
      {"--wait-pid", "1"},
      {"--ca", "studio.pem"},
      {"--help", nullptr},
      {"-h", nullptr},
      {"--version", nullptr},
  };
  for (const auto& row : options) {
    SCOPED_TRACE(row.option);
    // An option with a value must be followed by a space in the help, as in "--dir <install>"; for
    // a flag the bare name is enough.
    EXPECT_NE(helpText().find(std::string(row.option) + (row.value ? " " : "")), std::string::npos);
    // Folder and channel come first, so an error can only stem from the row's option; rows that
    // repeat one of them replace the earlier value. The key "00" passes because its length is not
    // the parser's concern.
    std::vector<const char*> arguments = {"--channel", "http://127.0.0.1/c", "--dir", "d",
                                          row.option};
    if (row.value) arguments.push_back(row.value);
    EXPECT_EQ(parse(arguments).errorText, "");
  }
  // An option written in the help's option list that the table above does not know.
  std::istringstream lines(helpText().substr(helpText().find("Optionen:")));
  for (std::string line; std::getline(lines, line);) {
    // An entry of the option list begins with two spaces and a dash; headings and other lines are
    // passed over.
    if (line.rfind("  -", 0) != 0) continue;
    // Cuts the name out between the indent and the first space or comma: in "  --dir <install>"
    // the space is at index 7, and 7 - 2 gives the five characters "--dir". Without a separator
    // the length is huge and substr() takes the rest of the line.
    const std::string option = line.substr(2, line.find_first_of(" ,", 2) - 2);
    bool known = false;
    for (const auto& row : options) known = known || option == row.option;
    EXPECT_TRUE(known) << option;
  }
}

// The expected number comes from the platform constant, so a new release needs no change here. As
// with help, reading stops at the option, and the checks for folder and channel do not apply.
TEST(CommandLine, VersionGoesToStandardOutputBeforeAnythingElse) {
  const std::string version = std::string("mirel-update ") + platform::kMirelVersion + "\n";
  const struct {
    const char* why;
    std::vector<const char*> arguments;
  } rows[] = {
      {"alone", {"--version"}},
      {"wins over a later unknown argument, like help", {"--dir", "d", "--version", "--bogus"}},
      {"needs no install dir or channel", {"--check", "--version"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    const CommandLine line = parse(row.arguments);
    EXPECT_EQ(line.action, CommandAction::Exit);
    EXPECT_EQ(line.outText, version);
    EXPECT_EQ(line.errorText, "");
    EXPECT_EQ(line.exitCode, 0);
  }
}

// Units are powers of 1024 in either case, so 500k is 512000. The multiplication must not wrap:
// 17179869184 is 2^34, and times 2^30 it gives 2^64, one more than fits. A refused text yields
// nullopt, which keeps it apart from 0, the valid value for no limit.
TEST(CommandLine, BandwidthTakesUnits) {
  const struct {
    const char* why;
    const char* text;
    std::optional<uint64_t> bytes;
  } rows[] = {
      {"plain bytes", "1500000", 1500000},
      {"zero is no limit", "0", 0},
      {"kibibytes", "500k", 500 * 1024},
      {"either case", "500K", 500 * 1024},
      {"mebibytes", "2M", 2 * 1024 * 1024},
      {"gibibytes", "1g", 1024ull * 1024 * 1024},
      {"the largest plain value", "18446744073709551615", UINT64_MAX},
      {"a unit pushing past 64 bits", "17179869184G", std::nullopt},
      {"the unit alone", "k", std::nullopt},
      {"an unknown unit", "10x", std::nullopt},
      {"two units", "1kk", std::nullopt},
      {"a unit with B", "2MB", std::nullopt},
      {"a fraction", "1.5M", std::nullopt},
      {"a sign", "-1k", std::nullopt},
      {"blank before the unit", "2 M", std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    EXPECT_EQ(parseBandwidth(row.text), row.bytes);
  }
  // Shows that the option itself goes through the same conversion as the direct calls above.
  EXPECT_EQ(parse({"--channel", "http://127.0.0.1/c", "--dir", "d", "--bandwidth", "2M"})
                .options.bandwidth,
            2u * 1024 * 1024);
}

// A hint adds to the run's message what the user can do: the host taken from the channel address,
// the option that helps and the failure code in square brackets. The address has a port and a
// path, so the host has to be cut out of it.
TEST(FailureHint, NamesCausePlaceAndWhatToDo) {
  using platform::FailureCode;
  const struct {
    const char* why;
    FailureCode code;
    std::string message;
    // Pins the parts a user needs and leaves the wording around them free.
    std::vector<std::string> parts;  // each must be in the hint
  } rows[] = {
      {"a server that cannot be reached is named by its host",
       FailureCode::Transport,
       "Verbindung fehlgeschlagen",
       {"cdn.example.com", "nicht erreichbar", "Verbindung fehlgeschlagen", "--channel",
        "[transport]"}},
      {"a certificate problem names the host too",
       FailureCode::Certificate,
       "TLS/Zertifikatsprüfung fehlgeschlagen",
       {"cdn.example.com", "nicht sicher", "[certificate]"}},
      {"a missing channel on the server",
       FailureCode::HttpStatus,
       "HTTP status 404",
       {"cdn.example.com", "404", "--channel", "[http_status]"}},
      {"a permission problem points at the folder",
       FailureCode::FileSystem,
       "In den Installationsordner /g kann nicht geschrieben werden: keine Berechtigung.",
       {"keine Berechtigung", "--dir", "[file_system]"}},
      {"a refused downgrade names its option",
       FailureCode::OlderRelease,
       "Der Server liefert ein älteres Release.",
       {"älteres Release", "--allow-downgrade", "[older_release]"}},
      {"a refused channel change names its option",
       FailureCode::OtherChannel,
       "Der Server liefert den Kanal \"test\".",
       {"\"test\"", "--switch-channel", "[other_channel]"}},
      {"a wrong key names where the key comes from",
       FailureCode::SignatureRejected,
       "signature rejected",
       {"cdn.example.com", "--key", "MIREL_TRUST_ANCHORS", "[signature_rejected]"}},
      {"anything else keeps the run's text and its code",
       FailureCode::NotEnoughSpace,
       "Nicht genug Platz.",
       {"Nicht genug Platz.", "[no_space]"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    const std::string hint =
        failureHint(row.code, row.message, "https://cdn.example.com:8443/live/");
    EXPECT_EQ(hint.rfind("mirel-update: ", 0), 0u) << hint;
    EXPECT_EQ(hint.back(), '\n');
    // The first line break must be the last character, so a hint stays a single line in a log.
    EXPECT_EQ(hint.find('\n'), hint.size() - 1) << "one line: " << hint;
    for (const std::string& part : row.parts)
      EXPECT_NE(hint.find(part), std::string::npos) << part << " in " << hint;
  }
}

// Shows what the parser lets through: --check together with --repair, a negative --parallel, a key
// that is too short and --wait-pid without --apply-pending. --parallel is given twice, 2 and then
// -3, and the later one counts.
TEST(CommandLine, OptionsAreReadInAnyOrderAndLaterOnesWin) {
  const CommandLine line = parse({"--parallel",
                                  "2",
                                  "--dir",
                                  "/games/velmora",
                                  "--check",
                                  "--repair",
                                  "--steam",
                                  "--bandwidth",
                                  "18446744073709551615",
                                  "--parallel",
                                  "-3",
                                  "--launcher-version",
                                  "2.1",
                                  "--key",
                                  "AbCd",
                                  "--channel",
                                  "http://127.0.0.1:8080/live",
                                  "--wait-pid",
                                  "4294967295",
                                  "--progress",
                                  "--max-manifest-bytes",
                                  "1048576",
                                  "--allow-downgrade",
                                  "--switch-channel",
                                  "--ca",
                                  "studio/ca.pem"});
  // Stops here on a parse error, since the option checks below would then only add noise.
  ASSERT_EQ(line.action, CommandAction::Run);
  const UpdaterOptions& options = line.options;
  EXPECT_EQ(options.channelUrl, "http://127.0.0.1:8080/live");
  EXPECT_EQ(options.installDir, std::filesystem::path("/games/velmora"));
  EXPECT_EQ(options.keyText, "AbCd");
  EXPECT_TRUE(options.checkOnly);
  EXPECT_TRUE(options.repair);
  EXPECT_TRUE(options.steamMode);
  EXPECT_EQ(options.bandwidth, UINT64_MAX);
  EXPECT_EQ(options.parallel, -3);
  EXPECT_EQ(options.launcherVersion, "2.1");
  EXPECT_EQ(options.waitPid, UINT32_MAX);
  EXPECT_TRUE(options.progress);
  EXPECT_EQ(options.maxManifestBytes, 1048576u);
  EXPECT_TRUE(options.allowDowngrade);
  EXPECT_TRUE(options.switchChannel);
  EXPECT_EQ(options.caFile, std::filesystem::path("studio/ca.pem"));
}

// --apply-pending needs the folder but no channel, whereas a normal run needs both. A bandwidth of
// 0 means no limit, and a process id of 0 is what results when --wait-pid is absent.
TEST(CommandLine, DefaultsAndTheTwoJobs) {
  const CommandLine run = parse({"--channel", "http://127.0.0.1/c", "--dir", "d"});
  ASSERT_EQ(run.action, CommandAction::Run);
  EXPECT_EQ(run.options.parallel, 0);
  EXPECT_EQ(run.options.bandwidth, 0u);
  EXPECT_EQ(run.options.launcherVersion, "1.0.0");
  EXPECT_FALSE(run.options.checkOnly || run.options.repair || run.options.steamMode ||
               run.options.applyPending || run.options.progress || run.options.allowDowngrade ||
               run.options.switchChannel);
  // Compared with the engine's constant, so the default of the command line cannot drift away from
  // the engine's.
  EXPECT_EQ(run.options.maxManifestBytes, engine::kDefaultMaxManifestBytes);

  const CommandLine pending = parse({"--dir", "d", "--apply-pending"});
  ASSERT_EQ(pending.action, CommandAction::ApplyPending);
  EXPECT_EQ(pending.options.waitPid, 0u);
}

// Decoding does not judge the length of a key: empty text gives no bytes and 62 digits give 31.
// The check for 32 bytes is made by chooseChannelKey.
TEST(DecodeKeyHex, AcceptsBothCasesAndRejectsBadText) {
  EXPECT_EQ(decodeKeyHex("00fFa0"), (std::vector<uint8_t>{0x00, 0xff, 0xa0}));
  EXPECT_EQ(decodeKeyHex(""), std::vector<uint8_t>{});
  EXPECT_EQ(decodeKeyHex(std::string(62, 'A')).size(), 31u);

  // Each text has one defect: "abc" consists of valid digits and fails by its odd length, while
  // the other three have an even length and fail by a character.
  const struct {
    const char* why;
    const char* text;
    const char* error;
  } rejected[] = {
      {"odd length", "abc", "hex length must be even"},
      {"letter beyond f", "0g", "invalid hex digit"},
      {"blank", "0 ", "invalid hex digit"},
      {"prefix", "0x12", "invalid hex digit"},
  };
  for (const auto& row : rejected) {
    SCOPED_TRACE(row.why);
    try {
      decodeKeyHex(row.text);
      ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument& error) {
      // The wording matters because chooseChannelKey shows it to the user behind "invalid value
      // for --key: ".
      EXPECT_STREQ(error.what(), row.error);
    }
  }
}

// Text that cannot be decoded is reported as an invalid value. Text that decodes to another length
// gets the same message as a missing key: 62 digits give 31 bytes and 66 give 33, and just the 64
// digits of a 32-byte key pass.
TEST(ChooseChannelKey, OnlyThirtyTwoByteKeysPass) {
  const std::string missing =
      "--key (64 hex) oder MIREL_TRUST_ANCHORS mit update-live/test fehlt\n";
  const struct {
    const char* why;
    std::string keyText;
    std::string errorText;
  } rows[] = {
      {"62 digits decode but are too short", std::string(62, 'a'), missing},
      {"66 digits decode but are too long", std::string(66, 'a'), missing},
      {"64 upper-case digits", std::string(64, 'A'), ""},
      {"odd length", std::string(63, 'a'), "invalid value for --key: hex length must be even\n"},
      {"not hex", std::string(63, 'a') + "z", "invalid value for --key: invalid hex digit\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    const KeyChoice choice = chooseChannelKey(row.keyText);
    EXPECT_EQ(choice.errorText, row.errorText);
    EXPECT_EQ(choice.exitCode, row.errorText.empty() ? 0 : 2);
    // A refused key leaves the result empty, so half-decoded or wrongly sized bytes do not reach
    // the caller.
    EXPECT_EQ(choice.key.size(), row.errorText.empty() ? 32u : 0u);
  }
}

// A line has four fields between tabs: the kind, the file, two numbers joined by a slash, and a
// message. An empty field keeps its tab, as in "done\t\t0/0\tup to date", so a reader finds the
// others at their usual place. Kinds without a word of their own, here 10 and -1, are written as
// "event".
TEST(EventLine, KindWordsAndFields) {
  const struct {
    const char* why;
    engine::ProgressEvent event;
    const char* line;
  } rows[] = {
      {"manifest",
       {engine::ProgressKind::Manifest, "release.json", 0, 0, "fetch"},
       "manifest\trelease.json\t0/0\tfetch\n"},
      {"download",
       {engine::ProgressKind::Download, "/i/update-staging/a.bin", 1000, 4096,
        "http://h/objects/ab"},
       "download\t/i/update-staging/a.bin\t1000/4096\thttp://h/objects/ab\n"},
      {"verify",
       {engine::ProgressKind::Verify, "a.bin", 4096, 4096, "sha256"},
       "verify\ta.bin\t4096/4096\tsha256\n"},
      {"stage",
       {engine::ProgressKind::Stage, "", 0, 0, "apply staging"},
       "stage\t\t0/0\tapply staging\n"},
      {"apply",
       {engine::ProgressKind::Apply, "data/a.bin", 0, 0, "apply"},
       "apply\tdata/a.bin\t0/0\tapply\n"},
      {"self-update",
       {engine::ProgressKind::SelfUpdate, "mirel-update", 0, 77, "1.2.0"},
       "self-update\tmirel-update\t0/77\t1.2.0\n"},
      {"done up to date",
       {engine::ProgressKind::Done, "", 0, 0, "up to date"},
       "done\t\t0/0\tup to date\n"},
      {"error",
       {engine::ProgressKind::Error, "release.json", 0, 0, "signature rejected"},
       "error\trelease.json\t0/0\tsignature rejected\n"},
      {"cancelled",
       {engine::ProgressKind::Cancelled, "", 0, 0, "cancelled"},
       "cancelled\t\t0/0\tcancelled\n"},
      {"paused", {engine::ProgressKind::Paused, "", 0, 0, "paused"}, "paused\t\t0/0\tpaused\n"},
      {"unknown kind", {engine::ProgressKind{10}, "f", 1, 2, "m"}, "event\tf\t1/2\tm\n"},
      {"negative kind", {engine::ProgressKind{-1}, "", 0, 0, ""}, "event\t\t0/0\t\n"},
      {"largest numbers without grouping",
       {engine::ProgressKind::Download, "f", UINT64_MAX, UINT64_MAX, "u"},
       "download\tf\t18446744073709551615/18446744073709551615\tu\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    EXPECT_EQ(formatEventLine(row.event), row.line);
  }
}

// Only the lines that come by the thousand may wait; a phase change, a pause and the end
// must reach the launcher at once, with everything before them.
TEST(EventLine, OnlyPerFileLinesMayWait) {
  struct Case {
    engine::ProgressKind kind;
    bool mayWait;
    const char* why;
  };
  // Lists the ten kinds that formatEventLine has words for, plus an unknown number. A new kind
  // belongs here and in the table above.
  const Case cases[] = {
      {engine::ProgressKind::Download, true, "one or more per file"},
      {engine::ProgressKind::Verify, true, "one per file"},
      {engine::ProgressKind::Apply, true, "one per file"},
      {engine::ProgressKind::Manifest, false, "the run has started"},
      {engine::ProgressKind::Stage, false, "a phase change"},
      {engine::ProgressKind::SelfUpdate, false, "the launcher will restart"},
      {engine::ProgressKind::Done, false, "the end"},
      {engine::ProgressKind::Error, false, "the end"},
      {engine::ProgressKind::Cancelled, false, "the end"},
      {engine::ProgressKind::Paused, false, "the run waits"},
      {static_cast<engine::ProgressKind>(42), false, "unknown kinds go out at once"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.why);
    EXPECT_EQ(eventLineMayWait(row.kind), row.mayWait) << static_cast<int>(row.kind);
  }
}

// Exit code 1 stands for a failed run and 3 for a cancelled one; 2 is left to the argument errors
// tested above, so a caller can tell them apart. A needed restart counts as success. An unknown
// result is treated as failed, so it cannot pass for success.
TEST(StatusLine, ResultsMapToLinesAndExitCodes) {
  const struct {
    engine::UpdateResult result;
    const char* line;
    int exitCode;
  } rows[] = {
      {engine::UpdateResult::UpToDate, "status\tup-to-date\n", 0},
      {engine::UpdateResult::Updated, "status\tupdated\n", 0},
      {engine::UpdateResult::NeedsRestart, "status\tneeds-restart\n", 0},
      {engine::UpdateResult::Failed, "status\tfailed\n", 1},
      {engine::UpdateResult::Cancelled, "status\tcancelled\n", 3},
      {static_cast<engine::UpdateResult>(17), "status\tfailed\n", 1},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.line);
    EXPECT_EQ(statusLine(row.result), row.line);
    EXPECT_EQ(exitCodeFor(row.result), row.exitCode);
  }
}

// An absolute argv[0] is kept even if the system reports another path. One with a slash is joined
// to the current folder without tidying, so "./" remains. A bare name says nothing about its
// folder, so the system's path is taken. Empty or null gives an empty path, not the system's.
TEST(OwnExecutablePath, MadeAbsoluteOrTakenFromTheSystem) {
  const std::filesystem::path running = "/opt/velmora/mirel-update";
  const struct {
    const char* why;
    const char* argv0;
    std::filesystem::path expected;
  } rows[] = {
      {"absolute stays", "/tmp/x/mirel-update", "/tmp/x/mirel-update"},
      {"relative joins the current folder", "./bin/mirel-update", "/home/p/./bin/mirel-update"},
      {"bare name was found through PATH", "mirel-update", running},
      {"empty", "", ""},
      {"missing", nullptr, ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    EXPECT_EQ(ownExecutablePath(row.argv0, "/home/p", running), row.expected);
  }
}

}  // namespace
}  // namespace mirel::updater
