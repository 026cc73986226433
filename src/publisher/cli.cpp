/*
 * Runs the mirel-publish command line: it picks the command from the first argument, checks the
 * options, calls the publisher function that does the work and turns the outcome into text and an
 * exit code. runPublishTool answers help and version requests itself and passes the rest to
 * dispatch, which parses the arguments into an Options with the names that command accepts and
 * calls its handler. Handlers report wrong input by throwing UsageError and failed work by other
 * exceptions, so both end in the catch blocks of runPublishTool. Results go to `out`, errors and
 * the warnings of verify to `err`.
 */
#include "publisher/cli.h"

#include <charconv>
#include <map>
#include <set>
#include <stdexcept>

#include "engine/release/release_path.h"
#include "platform/atomic_file.h"
#include "platform/paths.h"
#include "platform/version.h"
#include "publisher/anchors.h"
#include "publisher/change_report.h"
#include "publisher/channel_lock.h"
#include "publisher/keys.h"
#include "publisher/prune.h"
#include "publisher/release.h"
#include "publisher/server_config.h"
#include "publisher/signed_pair.h"
#include "publisher/theme_publish.h"
#include "publisher/verify_channel.h"

namespace mirel::publisher {
namespace {

// Printed for help and after each command-line error. An option is known to the parser only
// through the lists in dispatch, so a change there needs the matching change in this text.
constexpr const char* kUsage =
    R"(mirel-publish: keys, signed release channels and trust anchors for mirel.

Usage:
  mirel-publish keygen --secret-out FILE [--force]      (--out FILE works too)
      Creates an Ed25519 key pair. The secret key is written to FILE with mode 0600 (an
      existing FILE is kept unless --force); the public key is printed as 64 hex digits.

  mirel-publish public-key --key SECRET_KEY_FILE
      Prints the public key of a secret key file.

  mirel-publish release --source DIR --out CHANNEL_DIR --key SECRET_KEY_FILE
                        --channel NAME --version V [--min-launcher-version V]
                        [--stand S] [--change-set N] [--key-id ID] [--theme-sha256 HASH]
                        [--patch PATH_IN_RELEASE=FROM_SHA256:PATCH_FILE[:PATCH_PATH]]...
                        [--expires-utc YYYY-MM-DDTHH:MM:SSZ] [--threads N] [--no-chunks]
                        [--reuse-version] [--allow-older-version] [--dry-run] [--json]
      Publishes every file below DIR into CHANNEL_DIR: each content once as
      objects/<sha256>, then release.json and its signature release.json.sig. Files with an
      execute bit are marked "executable". Objects of earlier releases stay. Files of 256 KiB
      and more are also stored as content-defined chunks with a chunk index, so that clients
      fetch only the parts that changed; --no-chunks leaves them out. With --expires-utc
      clients refuse the release after that moment (UTC), so a server cannot keep serving it
      for ever: publish again before then. Clients refuse a release older than the one they
      have; to roll back, publish the old files as a new release. A version equal to the
      current release's (--reuse-version) or below it (--allow-older-version) is refused
      unless asked for. Empty folders are not published; the command names them.
      Prints a change report against the channel's current release: files added, changed
      and removed, the objects and chunks new to the channel with their bytes, and what a
      player on the current release downloads (with chunks, as the client plans it); --json
      prints the report alone, as JSON. --dry-run writes nothing at all and prints the same.
      The new release.json and release.json.sig are written beside the old pair and renamed
      into place, the signature last; a publish cut short between the two renames is
      completed by the next release or verify. One publisher at a time per channel folder:
      a second one is refused.

  mirel-publish theme --out CHANNEL_DIR --key SECRET_KEY_FILE --theme-version V
                      [--channel NAME] [--logo FILE] [--background SCREEN=FILE]...
      Publishes a theme into CHANNEL_DIR: each picture as objects/<sha256>, then theme.json
      and its signature theme.json.sig. SCREEN: login, main, update, steam or settings.
      A picture's extension (1 to 8 letters or digits) names its cached copy; at most 16 MiB.

  mirel-publish verify --channel-dir DIR --public-key HEX [--expiry-warning-days N]
      Checks a channel folder: the signature of release.json, and every object it names
      (present, right size, right content hash), and each chunk index with its chunks;
      likewise theme.json and its pictures when the channel has a theme. A manifest and
      signature that an interrupted publish left unmatched are repaired first (unless another
      mirel-publish is working on the folder). A release past its expiry fails the check;
      one that expires within N days (default 7) passes with a warning.

  mirel-publish prune --channel-dir DIR --public-key HEX --keep N [--grace HOURS] [--dry-run]
      Removes objects, chunks and chunk indexes that none of the N newest releases of the
      channel's history (history/, written by release) names, nor a release replaced less
      than HOURS ago (default 72), so a player still updating to it finds its objects; and
      the history entries of releases no longer kept. --dry-run only says what would go.

  mirel-publish server-config --out DIR [--channel-path /PATH] [--origin HOST:PORT]
      Writes DIR/nginx-channel.conf (rules to include in the nginx server block whose root
      holds the channel at /PATH) and DIR/varnish.vcl (a Varnish edge in front of the origin
      HOST:PORT, default 127.0.0.1:8080). Objects and history entries are cached for a year;
      release.json, theme.json and their signatures are revalidated on every request;
      leftovers of an interrupted publish are never served; over TLS only TLS 1.2 and 1.3
      are offered.

  mirel-publish anchors --out FILE (--root-key SECRET_KEY_FILE | --root-public-key HEX)
                        --record ROLE,PUBLIC_KEY_HEX,VALID_FROM,VALID_UNTIL[,STATUS[,LABEL]]...
      Writes a trust-anchors file. ROLE: update-test, update-live or 0..255. Times: seconds
      since 1970 or YYYY-MM-DDTHH:MM:SSZ. STATUS: 1 or 2 usable (default 1), other values
      revoked. With --root-key each record is signed by the root key.

  mirel-publish help
  mirel-publish --version

Exit codes: 0 success, 1 failure, 2 wrong command line.
)";

// Marks a mistake in the command line. runPublishTool answers it with the usage text and
// kExitUsage, while other exceptions give kExitFailure without the usage.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The option names one command takes, with their leading dashes. The empty defaults let dispatch
// name just the lists it needs in a designated initialiser.
struct AcceptedOptions {
  std::set<std::string> values = {};      // options that take one value
  std::set<std::string> repeatable = {};  // options that take a value and may repeat
  std::set<std::string> flags = {};       // options without a value
};

// Splits the arguments into flags and named values at construction, so a handler starts with names
// already checked. Whether a value is required, or makes sense, is left to the handler.
class Options {
 public:
  Options(const std::vector<std::string>& arguments, const AcceptedOptions& accepted) {
    // arguments[0] is the command itself; it must exist, since the error for an unknown option
    // names it.
    for (size_t i = 1; i < arguments.size(); ++i) {
      std::string name = arguments[i];
      std::string value;
      bool hasInlineValue = false;
      if (name.rfind("--", 0) != 0) throw UsageError("unexpected argument: " + name);
      // Splits at the first equals sign, so a value may hold more of them: "--patch=a=b:c" gives
      // the name --patch and the value a=b:c.
      if (size_t equals = name.find('='); equals != std::string::npos) {
        value = name.substr(equals + 1);
        name = name.substr(0, equals);
        hasInlineValue = true;
      }
      if (accepted.flags.count(name)) {
        if (hasInlineValue) throw UsageError(name + " takes no value");
        flags_.insert(name);
        continue;
      }
      if (!accepted.values.count(name) && !accepted.repeatable.count(name)) {
        throw UsageError("unknown option for " + arguments[0] + ": " + name);
      }
      if (!hasInlineValue) {
        if (i + 1 >= arguments.size()) throw UsageError(name + " needs a value");
        // The next argument is taken as it stands, even when it begins with dashes: "--key --json"
        // makes --json the value of --key. The increment keeps the loop from reading it again as
        // an option.
        value = arguments[++i];
      }
      std::vector<std::string>& slot = values_[name];
      if (!slot.empty() && !accepted.repeatable.count(name))
        throw UsageError(name + " given twice");
      slot.push_back(value);
    }
  }

  // Looks among the flags only, and `has` among the valued options only; asking the wrong one
  // gives false, not an error.
  bool flag(const std::string& name) const { return flags_.count(name) != 0; }
  bool has(const std::string& name) const { return values_.count(name) != 0; }
  // An empty value counts as given here: "--stand=" yields an empty string, not nullopt.
  // `required` treats it as missing.
  std::optional<std::string> optional(const std::string& name) const {
    auto found = values_.find(name);
    if (found == values_.end()) return std::nullopt;
    return found->second.front();
  }
  std::string required(const std::string& name) const {
    std::optional<std::string> value = optional(name);
    if (!value || value->empty()) throw UsageError(name + " is required");
    return *value;
  }
  std::vector<std::string> all(const std::string& name) const {
    auto found = values_.find(name);
    return found == values_.end() ? std::vector<std::string>{} : found->second;
  }

 private:
  std::map<std::string, std::vector<std::string>> values_;
  std::set<std::string> flags_;
};

// The whole text has to be the number. "12x" stops before its end, " 12" and "+12" do not start
// one, and "70000" is out of range for a uint16_t port; each is a UsageError. An unsigned type
// also refuses "-1".
template <typename Integer>
Integer parseNumberOption(const std::string& name, const std::string& text) {
  Integer value{};
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) {
    throw UsageError(name + " wants a whole number: " + text);
  }
  return value;
}

// A key that does not parse ends as a command-line error, before the command touches a file.
PublicKey publicKeyOption(const Options& options, const std::string& name) {
  std::string hex = options.required(name);
  std::optional<PublicKey> key = parsePublicKeyHex(hex);
  if (!key) throw UsageError(name + " wants 64 hex digits");
  return *key;
}

int keygen(const Options& options, std::ostream& out) {
  // `has` is true for an empty value too, so naming both spellings is refused whatever they hold.
  // With neither, `required` below complains about --secret-out.
  if (options.has("--secret-out") && options.has("--out")) {
    throw UsageError("give the key file once (--secret-out)");
  }
  std::filesystem::path file =
      platform::pathFromUtf8(options.required(options.has("--out") ? "--out" : "--secret-out"));
  SecretKey key = SecretKey::generate();
  // The key is written before its public half is printed, so an exception here leaves no public
  // key on the output for a secret that was not stored.
  writeSecretKeyFile(file, key, options.flag("--force"));
  out << key.publicKeyHex() << '\n';
  return kExitSuccess;
}

int publicKey(const Options& options, std::ostream& out) {
  SecretKey key = readSecretKeyFile(platform::pathFromUtf8(options.required("--key")));
  out << key.publicKeyHex() << '\n';
  return kExitSuccess;
}

void printEmptyFolders(const std::vector<std::string>& folders, std::ostream& out) {
  if (folders.empty()) return;
  // Caps the names on the line: 23 folders give 20 names and "and 3 more", while the count in
  // front is the full 23.
  constexpr size_t kShown = 20;
  out << "dropped " << folders.size() << " empty folder(s), a release holds files only:";
  for (size_t i = 0; i < folders.size() && i < kShown; ++i)
    out << ' ' << engine::printablePath(folders[i]);
  if (folders.size() > kShown) out << " and " << folders.size() - kShown << " more";
  out << '\n';
}

// Optional texts that were left out are passed on as nullopt; a missing --threads or --change-set
// leaves the default of ReleaseOptions.
int release(const Options& options, std::ostream& out) {
  ReleaseOptions release;
  release.source = platform::pathFromUtf8(options.required("--source"));
  release.out = platform::pathFromUtf8(options.required("--out"));
  release.channel = options.required("--channel");
  release.version = options.required("--version");
  release.minLauncherVersion = options.optional("--min-launcher-version");
  release.stand = options.optional("--stand");
  if (auto changeSet = options.optional("--change-set")) {
    release.changeSet = parseNumberOption<int64_t>("--change-set", *changeSet);
  }
  release.keyId = options.optional("--key-id");
  release.themeSha256 = options.optional("--theme-sha256");
  release.expiresUtc = options.optional("--expires-utc");
  release.chunks = !options.flag("--no-chunks");
  release.reuseVersion = options.flag("--reuse-version");
  release.allowOlderVersion = options.flag("--allow-older-version");
  if (auto threads = options.optional("--threads")) {
    release.threads = parseNumberOption<unsigned>("--threads", *threads);
  }
  for (const std::string& patch : options.all("--patch")) {
    // A plain runtime_error from the parser would end with exit code 1 as a failed release, though
    // nothing but the command line is wrong.
    try {
      release.patches.push_back(parsePatchOption(patch));
    } catch (const std::runtime_error& error) {
      throw UsageError(error.what());
    }
  }
  release.dryRun = options.flag("--dry-run");
  // Read in a dry run as well, so --key is required there too.
  SecretKey key = readSecretKeyFile(platform::pathFromUtf8(options.required("--key")));
  ReleaseSummary summary = publishRelease(release, key);
  // Returns before any other text is printed, so the output holds one JSON document. The report
  // has its own fields for notes and empty folders.
  if (options.flag("--json")) {
    out << changeReportJson(summary.report);
    return kExitSuccess;
  }
  out << (release.dryRun ? "dry run, nothing written: would publish " : "published ")
      << release.channel << " " << release.version << ": " << summary.files << " files, "
      << summary.bytes << " bytes, " << summary.objects << " objects (" << summary.objectsWritten
      << " new)\n"
      << "chunked " << summary.chunkedFiles << " files: " << summary.chunkObjectsWritten
      << " new chunk and index objects, " << summary.chunkBytesWritten << " bytes\n";
  // In a dry run the hash would name a release.json that was not written, so the line is left out.
  if (!release.dryRun) out << "release.json sha256 " << summary.manifestSha256 << '\n';
  out << "public key " << key.publicKeyHex() << '\n';
  for (const std::string& note : summary.notes) out << note << '\n';
  printEmptyFolders(summary.emptyFolders, out);
  out << formatChangeTable(summary.report);
  return kExitSuccess;
}

int theme(const Options& options, std::ostream& out) {
  ThemeOptions theme;
  theme.out = platform::pathFromUtf8(options.required("--out"));
  theme.themeVersion = options.required("--theme-version");
  theme.channel = options.optional("--channel").value_or("");
  if (auto logo = options.optional("--logo")) theme.logo = platform::pathFromUtf8(*logo);
  for (const std::string& text : options.all("--background")) {
    std::pair<std::string, std::filesystem::path> background;
    try {
      background = parseBackgroundOption(text);
    } catch (const std::runtime_error& error) {
      throw UsageError(error.what());
    }
    // emplace gives false when the screen already has a picture; without this check the first
    // would stand and the second be dropped.
    if (!theme.backgrounds.emplace(background).second) {
      throw UsageError("--background given twice for " + background.first);
    }
  }
  // One picture is the least a theme can be made of, so a call with neither option is refused
  // before the key is read.
  if (theme.logo.empty() && theme.backgrounds.empty())
    throw UsageError("give --logo or --background");
  SecretKey key = readSecretKeyFile(platform::pathFromUtf8(options.required("--key")));
  ThemeSummary summary = publishTheme(theme, key);
  out << "published theme " << theme.themeVersion << ": " << summary.pictures << " pictures\n"
      << "theme.json sha256 " << summary.documentSha256 << '\n'
      << "public key " << key.publicKeyHex() << '\n';
  return kExitSuccess;
}

// A pair that an interrupted publish cut in half is mended before the check, unless another
// publisher is at work on the folder: then its pair may be half-way by right.
void repairPairs(const std::filesystem::path& channelDir, const PublicKey& key, std::ostream& out) {
  std::error_code error;
  // Locking needs an existing folder, so any other path is passed over here and the checks that
  // follow deal with it. The error_code overload keeps is_directory from throwing.
  if (!std::filesystem::is_directory(channelDir, error)) return;
  // Held until this function returns, so both pairs are repaired under one lock; the check in
  // verify runs after it is released. A folder that cannot be locked at all throws, and verify
  // then ends as a failure.
  std::optional<ChannelLock> lock = ChannelLock::tryAcquire(channelDir);
  if (!lock) {
    out << "another mirel-publish is working on this channel folder: checked as it stands, nothing "
           "repaired\n";
    return;
  }
  for (const char* name : {"release.json", "theme.json"}) {
    PairRepair repair = repairSignedPair(platform::defaultFileSystem(), channelDir, name, key);
    if (!repair.note.empty()) out << repair.note << '\n';
  }
}

// Repairs interrupted pairs, then checks the release and the theme, and prints a summary when
// check.ok() holds. Problems and warnings go to `err`, the summary and the repair notes to `out`,
// so a script can read one without the other.
int verify(const Options& options, std::ostream& out, std::ostream& err) {
  std::filesystem::path channelDir = platform::pathFromUtf8(options.required("--channel-dir"));
  PublicKey key = publicKeyOption(options, "--public-key");
  VerifyOptions verifyOptions;
  if (auto text = options.optional("--threads"))
    verifyOptions.threads = parseNumberOption<unsigned>("--threads", *text);
  if (auto text = options.optional("--expiry-warning-days")) {
    // The parser takes a uint32_t, so a negative number of days is refused; 7 days become 168
    // hours.
    verifyOptions.expiryWarning =
        std::chrono::hours(24) * parseNumberOption<uint32_t>("--expiry-warning-days", *text);
  }
  repairPairs(channelDir, key, out);
  ChannelCheck check = verifyChannel(channelDir, key, verifyOptions);
  ThemeCheck themeCheck = checkChannelTheme(channelDir, key);
  // Merged before check.ok() is asked, so that theme problems are listed and counted with the
  // channel's own.
  check.problems.insert(check.problems.end(), themeCheck.problems.begin(),
                        themeCheck.problems.end());
  for (const std::string& problem : check.problems)
    err << "mirel-publish verify: " << problem << '\n';
  for (const std::string& warning : check.warnings)
    err << "mirel-publish verify: warning: " << warning << '\n';
  if (!check.ok()) {
    err << "mirel-publish verify: channel " << platform::pathToUtf8(channelDir) << " is NOT sound ("
        << check.problems.size() << " problem(s))\n";
    return kExitFailure;
  }
  out << "channel " << check.channel << " " << check.version << " verified: " << check.files
      << " files, " << check.objects << " objects, " << check.bytes << " bytes";
  if (!check.expiresUtc.empty()) out << ", expires " << check.expiresUtc;
  out << '\n';
  // This line and the two after it appear only when there is something to tell, so a missing line
  // means that nothing was counted or no theme is present.
  if (check.historyReleases > 0) {
    out << "history: " << check.historyReleases << " earlier release(s) verified with it\n";
  }
  if (check.chunkedFiles > 0) {
    out << "chunk indexes of " << check.chunkedFiles << " files verified\n";
  }
  if (themeCheck.present) {
    out << "theme " << themeCheck.themeVersion << " verified: " << themeCheck.pictures
        << " pictures\n";
  }
  return kExitSuccess;
}

const char* fateText(ReleaseFate fate) {
  switch (fate) {
    case ReleaseFate::Kept: return "kept";
    case ReleaseFate::InGrace: return "kept for players still updating to it";
    case ReleaseFate::Removed: return "removed";
  }
  return "?";
}

int prune(const Options& options, std::ostream& out) {
  PruneOptions prune;
  prune.channelDir = platform::pathFromUtf8(options.required("--channel-dir"));
  prune.keep = parseNumberOption<size_t>("--keep", options.required("--keep"));
  // 0 is a valid number to the parser, so it has to be refused apart; keeping none would not even
  // leave the current release.
  if (prune.keep == 0) throw UsageError("--keep must be at least 1 (the current release)");
  if (auto grace = options.optional("--grace"))
    prune.grace = std::chrono::hours(parseNumberOption<uint32_t>("--grace", *grace));
  prune.dryRun = options.flag("--dry-run");
  // The public key is read while the arguments are put together, so a bad one stops the command
  // before pruneChannel starts.
  PruneSummary summary = pruneChannel(prune, publicKeyOption(options, "--public-key"));
  for (const std::string& note : summary.notes) out << note << '\n';
  out << "releases, newest first:\n";
  for (const PrunedRelease& release : summary.releases) {
    // An empty replacedUtc is printed as the current release, as nothing has taken its place.
    out << "  " << release.version << "  published " << release.generatedUtc << "  "
        << (release.replacedUtc.empty() ? std::string("current")
                                        : "replaced " + release.replacedUtc)
        << "  " << fateText(release.fate);
    if (!release.graceEndsUtc.empty()) out << " until " << release.graceEndsUtc;
    out << '\n';
  }
  out << (prune.dryRun ? "dry run, nothing removed: would remove " : "removed ")
      << summary.objectsRemoved << " objects (" << summary.bytesRemoved << " bytes) and "
      << summary.historyEntriesRemoved << " history entries; " << summary.objectsKept
      << " objects stay\n";
  return kExitSuccess;
}

// "HOST:PORT" of the origin the edge asks.
std::pair<std::string, uint16_t> originOption(const std::string& text) {
  // Split at the last colon, so "[::1]:8080" gives the host [::1] and port 8080. "localhost" has
  // no colon and ":8080" no host, so both are refused; "localhost:" fails in the number parser on
  // its empty port.
  const size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0) throw UsageError("--origin wants HOST:PORT");
  return {text.substr(0, colon), parseNumberOption<uint16_t>("--origin", text.substr(colon + 1))};
}

// Checks the path and the origin before creating the folder, so a wrong command line leaves
// nothing behind. Both texts are made before the loop body first runs; if writing the second file
// fails, the first one stays.
int serverConfig(const Options& options, std::ostream& out) {
  const std::filesystem::path folder = platform::pathFromUtf8(options.required("--out"));
  std::string channelPath;
  try {
    channelPath = normalChannelPath(options.optional("--channel-path").value_or(""));
  } catch (const std::runtime_error& error) {
    throw UsageError(error.what());
  }
  const auto [host, port] = originOption(options.optional("--origin").value_or("127.0.0.1:8080"));
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error)
    throw std::runtime_error("cannot create " + platform::pathToUtf8(folder) + ": " +
                             error.message());
  for (const auto& [name, text] :
       {std::pair{"nginx-channel.conf", nginxChannelRules(channelPath)},
        std::pair{"varnish.vcl", varnishEdgeRules(channelPath, host, port)}}) {
    const std::filesystem::path file = folder / name;
    platform::AtomicWriteResult written =
        platform::writeFileAtomically(platform::defaultFileSystem(), file, text);
    if (!written.ok()) throw std::runtime_error(written.describe(file));
    out << "wrote " << platform::pathToUtf8(file) << '\n';
  }
  return kExitSuccess;
}

// Builds the trust-anchors file either with a secret root key, which is handed on for signing, or
// with the bare public key, in which case buildTrustAnchors gets no key to sign with. The records
// are parsed before a key is read, so a wrong one stops the command early.
int anchors(const Options& options, std::ostream& out) {
  std::filesystem::path file = platform::pathFromUtf8(options.required("--out"));
  // Equal answers mean both were given or neither; one comparison refuses both cases.
  if (options.has("--root-key") == options.has("--root-public-key")) {
    throw UsageError("give exactly one of --root-key and --root-public-key");
  }
  std::vector<AnchorRecord> records;
  for (const std::string& text : options.all("--record")) {
    try {
      records.push_back(parseAnchorRecord(text));
    } catch (const std::runtime_error& error) {
      throw UsageError(error.what());
    }
  }
  if (records.empty()) throw UsageError("--record is required (at least one)");
  std::string bytes;
  PublicKey root{};
  if (options.has("--root-key")) {
    SecretKey rootKey = readSecretKeyFile(platform::pathFromUtf8(options.required("--root-key")));
    root = rootKey.publicKey();
    bytes = buildTrustAnchors(root, &rootKey, records);
  } else {
    root = publicKeyOption(options, "--root-public-key");
    bytes = buildTrustAnchors(root, nullptr, records);
  }
  // The bytes are complete before the file is touched, so an exception while building leaves an
  // existing file as it was.
  platform::AtomicWriteResult written =
      platform::writeFileAtomically(platform::defaultFileSystem(), file, bytes);
  if (!written.ok()) throw std::runtime_error(written.describe(file));
  out << "wrote " << platform::pathToUtf8(file) << ": " << records.size() << " record(s)\n";
  return kExitSuccess;
}

// Expects at least one argument, which runPublishTool has made sure of. Each branch builds Options
// before its handler runs, so an unknown or wrongly repeated option is refused before any work. An
// option that a handler asks for but that is missing from these lists can never be given.
int dispatch(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err) {
  const std::string& command = arguments[0];
  if (command == "keygen") {
    // "--out" is accepted as another name of "--secret-out".
    return keygen(Options(arguments, {.values = {"--secret-out", "--out"}, .flags = {"--force"}}),
                  out);
  }
  if (command == "public-key") return publicKey(Options(arguments, {.values = {"--key"}}), out);
  if (command == "release") {
    AcceptedOptions accepted{.values = {"--source", "--out", "--key", "--channel", "--version",
                                        "--min-launcher-version", "--stand", "--change-set",
                                        "--key-id", "--theme-sha256", "--threads", "--expires-utc"},
                             .repeatable = {"--patch"},
                             .flags = {"--no-chunks", "--reuse-version", "--allow-older-version",
                                       "--dry-run", "--json"}};
    return release(Options(arguments, accepted), out);
  }
  if (command == "theme") {
    AcceptedOptions accepted{.values = {"--out", "--key", "--theme-version", "--channel", "--logo"},
                             .repeatable = {"--background"}};
    return theme(Options(arguments, accepted), out);
  }
  if (command == "verify") {
    return verify(Options(arguments, {.values = {"--channel-dir", "--public-key", "--threads",
                                                 "--expiry-warning-days"}}),
                  out, err);
  }
  if (command == "server-config") {
    return serverConfig(Options(arguments, {.values = {"--out", "--channel-path", "--origin"}}),
                        out);
  }
  if (command == "prune") {
    return prune(
        Options(arguments, {.values = {"--channel-dir", "--public-key", "--keep", "--grace"},
                            .flags = {"--dry-run"}}),
        out);
  }
  if (command == "anchors") {
    AcceptedOptions accepted{.values = {"--out", "--root-key", "--root-public-key"},
                             .repeatable = {"--record"}};
    return anchors(Options(arguments, accepted), out);
  }
  // Thrown and not printed, so that an unknown command gets the usage text and exit code like
  // other command-line mistakes.
  throw UsageError("unknown command: " + command);
}

}  // namespace

const char* publishUsage() { return kUsage; }

int runPublishTool(const std::vector<std::string>& arguments, std::ostream& out,
                   std::ostream& err) {
  // The lines below and dispatch read arguments[0], so an empty list has to end here.
  if (arguments.empty()) {
    err << kUsage;
    return kExitUsage;
  }
  const std::string& command = arguments[0];
  // Answered before any option parsing, so further arguments after these words are ignored.
  if (command == "help" || command == "--help" || command == "-h") {
    out << kUsage;
    return kExitSuccess;
  }
  if (command == "--version") {
    out << "mirel-publish " << platform::kMirelVersion << '\n';
    return kExitSuccess;
  }
  try {
    return dispatch(arguments, out, err);
  } catch (const UsageError& error) {
    // UsageError derives from runtime_error, so this handler has to stand before the one for
    // std::exception; the other way round, a command-line mistake would end as kExitFailure
    // without the usage text.
    err << "mirel-publish: " << error.what() << "\n\n" << kUsage;
    return kExitUsage;
  } catch (const std::exception& error) {
    err << "mirel-publish " << command << ": " << error.what() << '\n';
    return kExitFailure;
  }
}

}  // namespace mirel::publisher
