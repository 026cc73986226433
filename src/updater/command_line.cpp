/*
 * Turns the arguments into a decision with options, and turns what a run reports back into exact
 * output texts and exit codes. parseCommandLine() passes each option that has a value through
 * takesValue() and storeValue(), and the first error ends the walk with a complete Exit result.
 * The key is only stored as text on that path; chooseChannelKey() decodes it in a separate call.
 * statusLine() and exitCodeFor() each map the same run result, so a change to one has to be
 * matched in the other.
 */
#include "updater/command_line.h"

#include <charconv>
#include <limits>
#include <optional>
#include <stdexcept>

#include "engine/hex.h"
#include "engine/release/trust_anchors.h"
#include "net/url.h"
#include "platform/version.h"

namespace mirel::updater {
namespace {

using engine::UpdateResult;

// Plain decimal digits, an optional "-" only where the type is signed. from_chars alone would
// accept a trailing rest, so the whole text must be consumed.
template <typename Number>
std::optional<Number> parseDecimal(std::string_view text) {
  // front() on the next line needs at least one character.
  if (text.empty()) return std::nullopt;
  if (text.front() == '-' && !std::numeric_limits<Number>::is_signed) return std::nullopt;
  Number value{};
  const char* end = text.data() + text.size();
  auto [stop, error] = std::from_chars(text.data(), end, value, 10);
  // Both checks are needed: "12x" parses as 12 but stops at the x, while 4294967296 for a uint32_t
  // consumes every digit and reports an error for being out of range.
  if (error != std::errc() || stop != end) return std::nullopt;
  return value;
}

// Builds the result for ending without a run. The text goes to errorText; --help and --version
// pass an empty one and fill outText themselves.
CommandLine exitWith(int code, std::string text) {
  CommandLine line;
  line.action = CommandAction::Exit;
  line.exitCode = code;
  line.errorText = std::move(text);
  return line;
}

std::string invalidNumberText(std::string_view option, std::string_view value,
                              std::string_view range) {
  return "invalid value for " + std::string(option) + ": \"" + std::string(value) +
         "\" (expected " + std::string(range) + ")\n";
}

// Must name the same options as the branches of storeValue(). An option listed only here would
// swallow its value without effect; one handled only there would be refused as unknown.
bool takesValue(std::string_view argument) {
  return argument == "--channel" || argument == "--dir" || argument == "--key" ||
         argument == "--bandwidth" || argument == "--parallel" ||
         argument == "--launcher-version" || argument == "--wait-pid" ||
         argument == "--max-manifest-bytes" || argument == "--ca";
}

// Stores one option's value; returns an error text for a malformed number, else empty.
std::string storeValue(UpdaterOptions& options, std::string_view option, std::string_view value) {
  // Each branch overwrites the field, so the last one wins when an option is repeated. Texts are
  // stored unchecked; only the numeric options can return an error.
  if (option == "--channel") {
    options.channelUrl = value;
  } else if (option == "--dir") {
    options.installDir = std::filesystem::path(std::string(value));
  } else if (option == "--ca") {
    options.caFile = std::filesystem::path(std::string(value));
  } else if (option == "--key") {
    options.keyText = value;
  } else if (option == "--launcher-version") {
    options.launcherVersion = value;
  } else if (option == "--bandwidth") {
    auto number = parseBandwidth(value);
    // nullopt covers malformed text as well as a rate that leaves 64 bits once its unit is
    // applied, so one message serves both.
    if (!number) {
      return invalidNumberText(
          option, value, "bytes per second, 0 to 18446744073709551615, or with k, M, G: 500k, 2M");
    }
    options.bandwidth = *number;
  } else if (option == "--parallel") {
    auto number = parseDecimal<int32_t>(value);
    // Negative numbers pass here and are stored as given; only text that is no int32_t is refused.
    if (!number)
      return invalidNumberText(option, value, "a whole number, -2147483648 to 2147483647");
    options.parallel = *number;
  } else if (option == "--max-manifest-bytes") {
    auto number = parseDecimal<uint64_t>(value);
    // Zero parses, but is refused as a limit, unlike --bandwidth, where 0 means unlimited.
    if (!number || *number == 0) {
      return invalidNumberText(option, value, "bytes, 1 to 18446744073709551615");
    }
    options.maxManifestBytes = *number;
  } else if (option == "--wait-pid") {
    auto number = parseDecimal<uint32_t>(value);
    if (!number) return invalidNumberText(option, value, "a process id, 0 to 4294967295");
    options.waitPid = *number;
  }
  // Empty means success, so every error text above has to be non-empty.
  return {};
}

}  // namespace

const std::string& usageText() {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid; the language makes this first initialisation safe between threads.
  static const std::string text =
      "Usage:\n"
      "  mirel-update --channel <url> --dir <install> [--key <hex32>]\n"
      "             [--check|--repair] [--bandwidth <bps>] [--parallel <n>]\n"
      "             [--launcher-version <ver>] [--steam]\n"
      "  mirel-update --apply-pending --dir <install> [--wait-pid <pid>]\n";
  return text;
}

std::string versionLine() { return std::string("mirel-update ") + platform::kMirelVersion + "\n"; }

const std::string& helpText() {
  // The initialiser calls usageText(), which builds its own text on first use, so it does not
  // matter which of the two is asked for first.
  static const std::string text =
      usageText() +
      "\n"
      "Optionen:\n"
      "  --channel <url>             Adresse des Kanals, von dem das Release kommt\n"
      "  --dir <install>             Installationsordner\n"
      "  --key <hex32>               öffentlicher Schlüssel des Kanals (64 Hex-Ziffern);\n"
      "                              ohne ihn gilt die Datei aus MIREL_TRUST_ANCHORS\n"
      "  --check                     nur prüfen, ob ein Update bereitsteht; ändert nichts\n"
      "                              und braucht keine Schreibrechte\n"
      "  --repair                    alle Dateien am Inhalt prüfen, beschädigte neu laden\n"
      "  --bandwidth <rate>          höchstens so viele Bytes pro Sekunde laden, auch mit\n"
      "                              Einheit: 500k, 2M, 1G (1k = 1024); 0 = unbegrenzt\n"
      "  --parallel <n>              Verbindungen zum Kanal (Vorgabe 16; über HTTP/2\n"
      "                              laufen bis zu 64 Downloads auf einer)\n"
      "  --launcher-version <ver>    Version, die mit minLauncherVersion verglichen wird\n"
      "  --steam                     Steam-Modus: Updates macht Steam, nichts geschieht\n"
      "  --progress                  eine laufende Fortschrittszeile auf der "
      "Standardfehlerausgabe\n"
      "  --allow-downgrade           ein älteres Release als das installierte übernehmen\n"
      "  --switch-channel            ein Release eines anderen Kanals als des installierten\n"
      "                              übernehmen\n"
      "  --ca <datei>                eigene Stammzertifizierungsstelle (PEM) neben dem\n"
      "                              Zertifikatsspeicher des Systems\n"
      "  --max-manifest-bytes <n>    größte release.json, die geladen wird\n"
      "                              (Vorgabe 402653184 = 384 MiB)\n"
      "  --apply-pending             zurückgestellte Ersetzungen jetzt ausführen\n"
      "  --wait-pid <pid>            mit --apply-pending: vorher auf diesen Prozess warten\n"
      "  --help, -h                  diese Hilfe\n"
      "  --version                   Name und Version des Programms\n"
      "\n"
      "Strg+C bricht ab; der nächste Lauf setzt dort fort.\n"
      "Exit-Codes: 0 fertig, 1 fehlgeschlagen, 2 falscher Aufruf, 3 abgebrochen.\n";
  return text;
}

// Strips at most one unit letter, parses the rest as plain digits and multiplies: "2M" becomes 2 *
// 1048576 = 2097152. A lone "k" leaves an empty text, which parseDecimal() refuses, and "2MB"
// fails because B is no unit.
std::optional<uint64_t> parseBandwidth(std::string_view text) {
  uint64_t factor = 1;
  if (!text.empty()) {
    switch (text.back()) {
      case 'k':
      case 'K': factor = 1024; break;
      case 'm':
      case 'M': factor = 1024 * 1024; break;
      case 'g':
      case 'G': factor = 1024 * 1024 * 1024; break;
      default: break;
    }
    // A factor other than 1 means the last character was a unit; otherwise it belongs to the
    // number and has to stay.
    if (factor != 1) text.remove_suffix(1);
  }
  std::optional<uint64_t> number = parseDecimal<uint64_t>(text);
  // The limit is divided instead of multiplying first, because an unsigned product would wrap
  // around unnoticed. With G, 17179869183 is the largest number accepted; one more would be
  // exactly 2^64.
  if (!number || *number > std::numeric_limits<uint64_t>::max() / factor) return std::nullopt;
  return *number * factor;
}

// Walks the arguments from left to right and returns at the first error, --help or --version, so
// whichever comes first decides. Whether the required options are present is checked only after
// the walk, which lets --help work without --dir and leaves the order of options free.
CommandLine parseCommandLine(int argc, const char* const* argv) {
  if (argc < 2) return exitWith(kExitUsage, usageText());

  UpdaterOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (takesValue(argument)) {
      if (i + 1 >= argc)
        return exitWith(kExitUsage, "missing value for " + std::string(argument) + "\n");
      // The pre-increment consumes the value, so the loop does not see it as an option. It is
      // taken as it stands, even with a leading dash, which is how "--parallel -1" gets through.
      std::string error = storeValue(options, argument, argv[++i]);
      if (!error.empty()) return exitWith(kExitUsage, std::move(error));
    } else if (argument == "--check") {
      options.checkOnly = true;
    } else if (argument == "--repair") {
      options.repair = true;
    } else if (argument == "--steam") {
      options.steamMode = true;
    } else if (argument == "--apply-pending") {
      options.applyPending = true;
    } else if (argument == "--progress") {
      options.progress = true;
    } else if (argument == "--allow-downgrade") {
      options.allowDowngrade = true;
    } else if (argument == "--switch-channel") {
      options.switchChannel = true;
    } else if (argument == "--help" || argument == "-h") {
      CommandLine help = exitWith(kExitOk, {});
      help.outText = helpText();
      return help;
    } else if (argument == "--version") {
      CommandLine version = exitWith(kExitOk, {});
      version.outText = versionLine();
      return version;
    } else {
      return exitWith(kExitUsage,
                      "unknown argument: " + std::string(argument) + "\n" + usageText());
    }
  }

  // Both remaining actions need the folder. An explicitly empty --dir value counts as missing too.
  if (options.installDir.empty()) return exitWith(kExitUsage, usageText());
  CommandLine line;
  line.options = std::move(options);
  line.exitCode = kExitOk;
  // Decided before the channel check, since applying postponed replacements needs no --channel. It
  // also takes precedence over --check and --repair when they are given together.
  if (line.options.applyPending) {
    line.action = CommandAction::ApplyPending;
    return line;
  }
  if (line.options.channelUrl.empty()) return exitWith(kExitUsage, usageText());
  line.action = CommandAction::Run;
  return line;
}

std::vector<uint8_t> decodeKeyHex(std::string_view text) {
  // Tested ahead of the digits, so a text with both faults reports its length.
  if (text.size() % 2 != 0) throw std::invalid_argument("hex length must be even");
  std::optional<std::vector<uint8_t>> bytes = engine::parseHex(text);
  if (!bytes) throw std::invalid_argument("invalid hex digit");
  return *bytes;
}

// Reports a bad key through errorText and exitCode instead of an exception from decodeKeyHex(). On
// both error paths key is empty, so callers can tell the outcome by exitCode or errorText.
KeyChoice chooseChannelKey(const std::string& keyText) {
  KeyChoice choice;
  if (!keyText.empty()) {
    try {
      choice.key = decodeKeyHex(keyText);
    } catch (const std::invalid_argument& error) {
      choice.errorText = "invalid value for --key: " + std::string(error.what()) + "\n";
      choice.exitCode = kExitUsage;
      return choice;
    }
  } else {
    // Without --key the live key of the active trust anchors, else their test key.
    choice.key = engine::resolveChannelKey({}, /*live=*/true);
  }
  // Applies to both sources. decodeKeyHex() takes any even length, so 62 digits decode without
  // complaint to 31 bytes and are stopped only here.
  if (choice.key.size() != 32) {
    choice.key.clear();
    choice.errorText = "--key (64 hex) oder MIREL_TRUST_ANCHORS mit update-live/test fehlt\n";
    choice.exitCode = kExitUsage;
  }
  return choice;
}

std::string formatEventLine(const engine::ProgressEvent& event) {
  static constexpr const char* kWords[] = {"manifest",  "download",    "verify", "stage",
                                           "apply",     "self-update", "done",   "error",
                                           "cancelled", "paused"};
  const int32_t kind = static_cast<int32_t>(event.kind);
  // The number of the kind is the index into kWords, so the words must stay in the order of the
  // enum. A number outside 0 to 9 gives "event" instead of reading past the table.
  const char* word = kind >= 0 && kind <= 9 ? kWords[kind] : "event";
  std::string line;
  // The longest word, three tabs, the slash and the newline take 16 bytes, which leaves 16 for the
  // digits of both counts. Larger counts merely make the string grow.
  line.reserve(32 + event.file.size() + event.message.size());
  line += word;
  line += '\t';
  line += event.file;
  line += '\t';
  line += std::to_string(event.bytesDone);
  line += '/';
  line += std::to_string(event.bytesTotal);
  line += '\t';
  line += event.message;
  line += '\n';
  return line;
}

// A kind not named here gives false, so one added later is written at once until it is listed.
bool eventLineMayWait(engine::ProgressKind kind) {
  return kind == engine::ProgressKind::Download || kind == engine::ProgressKind::Verify ||
         kind == engine::ProgressKind::Apply;
}

std::string statusLine(engine::UpdateResult result) {
  switch (result) {
    case engine::UpdateResult::UpToDate: return "status\tup-to-date\n";
    case engine::UpdateResult::Updated: return "status\tupdated\n";
    case engine::UpdateResult::NeedsRestart: return "status\tneeds-restart\n";
    case engine::UpdateResult::Cancelled: return "status\tcancelled\n";
    // Every result without a case of its own counts as failed, matching kExitFailed in
    // exitCodeFor().
    default: return "status\tfailed\n";
  }
}

std::string failureHint(platform::FailureCode code, const std::string& message,
                        const std::string& channelUrl) {
  using platform::FailureCode;
  net::ParsedUrl url;
  std::string ignored;
  // An address that does not parse is shown whole, so the message still tells the user what was
  // given.
  const std::string host = net::parseUrl(channelUrl, url, ignored) ? url.host : channelUrl;
  std::string text;
  switch (code) {
    case FailureCode::Transport:
      text = "Der Server " + host + " ist nicht erreichbar (" + message +
             "). Bitte die Internetverbindung und die Adresse bei --channel prüfen.";
      break;
    case FailureCode::Certificate:
      text = "Die Verbindung zum Server " + host + " ist nicht sicher (" + message +
             "). Bitte die Adresse bei --channel prüfen.";
      break;
    case FailureCode::HttpStatus:
    case FailureCode::TooManyRedirects:
    case FailureCode::RedirectTooLarge:
    case FailureCode::BadEncoding:
      text = "Der Server " + host + " liefert den Kanal nicht (" + message +
             "). Bitte die Adresse bei --channel prüfen.";
      break;
    // Here and in the next two cases the message stands as a sentence before the advice; the
    // connection cases above put it in brackets after the host.
    case FailureCode::FileSystem:
      text = message +
             " Bitte die Rechte des Installationsordners prüfen (--dir) oder "
             "mirel-update als dessen Besitzer starten.";
      break;
    case FailureCode::OlderRelease:
      text = message + " Mit --allow-downgrade wird es trotzdem übernommen.";
      break;
    case FailureCode::OtherChannel:
      text = message + " Mit --switch-channel wird der Kanal gewechselt.";
      break;
    case FailureCode::SignatureRejected:
      text = "Die Signatur des Releases von " + host +
             " passt nicht zum Schlüssel des Kanals. Bitte --key oder MIREL_TRUST_ANCHORS prüfen.";
      break;
    // Codes without specific advice show the message alone; the prefix and the code name are still
    // added below.
    default: text = message; break;
  }
  return "mirel-update: " + text + " [" + platform::failureCodeName(code) + "]\n";
}

const std::string& interruptedText() {
  static const std::string text =
      "mirel-update: abgebrochen. Bereits Geladenes bleibt liegen; der nächste Lauf setzt dort "
      "fort.\n";
  return text;
}

int exitCodeFor(engine::UpdateResult result) {
  switch (result) {
    case engine::UpdateResult::UpToDate:
    case engine::UpdateResult::Updated:
    case engine::UpdateResult::NeedsRestart: return kExitOk;
    case engine::UpdateResult::Cancelled: return kExitCancelled;
    // Anything not listed ends as a failure, so a new result cannot pass for success by accident.
    default: return kExitFailed;
  }
}

std::filesystem::path ownExecutablePath(const char* argv0, const std::filesystem::path& currentDir,
                                        const std::filesystem::path& runningExecutable) {
  // Comes first because a path must not be built from a null pointer.
  if (argv0 == nullptr || *argv0 == '\0') return {};
  std::filesystem::path given(argv0);
  // "mirel-update" alone says nothing about its folder, and joining it to currentDir would name a
  // file that may not exist. "bin/mirel-update" started in /opt does have a parent and becomes
  // /opt/bin/mirel-update below.
  if (!given.has_parent_path()) return runningExecutable;
  if (given.is_absolute()) return given;
  return currentDir / given;
}

}  // namespace mirel::updater
