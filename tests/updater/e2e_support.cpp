/*
 * Runs the mirel-update and mirel-publish programs for the end-to-end tests and judges what they
 * leave behind. A Studio makes its key pair when constructed, and each publish then writes a
 * source tree from a file table and hands it to the publisher. The updater's commands are built
 * here too, and its printed output is turned into events that tests can query. The final check
 * reads the installed files and the record back from disk and compares them with the same table.
 * Set-up failures throw, while most mismatches come back as a gtest result that says what
 * differed.
 */
#include "updater/e2e_support.h"

#include <sodium.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>

#include "engine/hex.h"

namespace mirel::test {

// The environment variable wins over the compile-time macro of the same name. The first existing
// candidate is returned, so a build-tree program hides one under "bin". Any name other than
// "mirel-publish" is looked for in the "updater" folder.
std::filesystem::path programPath(const std::string& name) {
  const char* fromEnvironment = std::getenv("MIREL_BINARY_DIR");
  const std::filesystem::path binaryDir =
      fromEnvironment != nullptr ? fromEnvironment : MIREL_BINARY_DIR;
  const std::string folder = name == "mirel-publish" ? "publisher" : "updater";
  for (const std::filesystem::path& candidate :
       {binaryDir / "src" / folder / name, binaryDir / "bin" / name, binaryDir / name}) {
    if (std::filesystem::exists(candidate)) return candidate;
  }
  throw std::runtime_error(name + " not found under " + binaryDir.string());
}

// The 32-byte digest becomes 64 characters. installationMatches compares this text directly with
// the hashes in "installed.json", so letter case counts.
std::string sha256Hex(std::string_view bytes) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  return engine::toHex(digest, sizeof digest);
}

// An empty file gives an empty string: inserting its empty buffer sets failbit on the string
// stream, which is not tested.
std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void writeFile(const std::filesystem::path& path, std::string_view content, bool executable) {
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  {
    // Truncates, so a shorter content leaves no tail of the old file. The inner scope closes the
    // file before its permissions are set.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
  }
  // Replaces the whole mode, so the result depends neither on the umask nor on an earlier execute
  // bit.
  std::filesystem::permissions(
      path, executable ? std::filesystem::perms(0755) : std::filesystem::perms(0644));
}

// Looks at the owner's bit only and follows symbolic links. A missing file counts as not
// executable.
bool isExecutable(const std::filesystem::path& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && (info.st_mode & S_IXUSR) != 0;
}

// Adds and overwrites but removes nothing: a caller that needs exactly these files must clear the
// root first, as Studio::publish does.
void writeTree(const std::filesystem::path& root, const std::vector<ReleaseFile>& files) {
  for (const ReleaseFile& file : files) writeFile(root / file.path, file.content, file.executable);
}

Studio::Studio(const std::filesystem::path& keyFolder) : secretKey_(keyFolder / "channel.key") {
  // A repeated sodium_init returns 1, so only a negative result is a failure and a test may build
  // several Studios.
  if (sodium_init() < 0) throw std::runtime_error("libsodium init failed");
  std::filesystem::create_directories(keyFolder);
  ProgramResult result = runProgram(publisherCommand({"keygen", "--out", secretKey_.string()}));
  if (result.exitCode != 0) throw std::runtime_error("mirel-publish keygen failed: " + result.err);
  std::istringstream lines(result.out);
  std::string line;
  while (std::getline(lines, line)) {
    // The key is recognised by its shape, 64 lower-case hex digits alone on a line, so other text
    // around it does no harm. If several lines fit, the last one wins.
    if (line.size() == 64 && line.find_first_not_of("0123456789abcdef") == std::string::npos)
      publicKeyHex_ = line;
  }
  if (publicKeyHex_.empty())
    throw std::runtime_error("mirel-publish keygen printed no key: " + result.out);
}

void Studio::publish(const std::filesystem::path& channelFolder,
                     const std::vector<ReleaseFile>& files, const std::string& version,
                     const std::filesystem::path& scratch, const std::string& channelName) {
  const std::filesystem::path source = scratch / ("source-" + channelName + "-" + version);
  // The folder name repeats when a version is published again to the same channel, for example
  // "source-live-2.0". Without the removal, files of the earlier tree would slip into the new
  // release.
  std::filesystem::remove_all(source);
  writeTree(source, files);
  ProgramResult result = runProgram(publisherCommand(
      {"release", "--key", secretKey_.string(), "--source", source.string(), "--out",
       channelFolder.string(), "--channel", channelName, "--version", version}));
  if (result.exitCode != 0)
    throw std::runtime_error("mirel-publish release failed: " + result.err + result.out);
}

std::vector<EventLine> UpdaterOutput::ofKind(std::string_view kind) const {
  std::vector<EventLine> found;
  for (const EventLine& event : events) {
    if (event.kind == kind) found.push_back(event);
  }
  return found;
}

// An empty result can also mean that the last event had an empty message; use ofKind to tell the
// two apart.
std::string UpdaterOutput::lastMessage(std::string_view kind) const {
  const std::vector<EventLine> found = ofKind(kind);
  return found.empty() ? std::string() : found.back().message;
}

// Sorts each line into the events, the status or the malformed list. The status must be the last
// line: once it is set, any further event or status line is malformed.
UpdaterOutput parseUpdaterOutput(std::string_view out) {
  static const std::vector<std::string> kinds = {"manifest",  "download",    "verify", "stage",
                                                 "apply",     "self-update", "done",   "error",
                                                 "cancelled", "paused"};
  UpdaterOutput parsed;
  size_t start = 0;
  while (start < out.size()) {
    size_t end = out.find('\n', start);
    if (end == std::string_view::npos) {  // a last line without its newline is not a whole line
      parsed.malformed.emplace_back(out.substr(start));
      break;
    }
    const std::string line(out.substr(start, end - start));
    start = end + 1;
    if (line.rfind("status\t", 0) == 0 && !parsed.status.empty()) {
      parsed.malformed.push_back(line);
      continue;
    }
    if (line.rfind("status\t", 0) == 0) {
      parsed.status = line.substr(7);
      continue;
    }
    // "apply\tdata/a.pak\t3/10\tok" splits into "apply", "data/a.pak", "3/10" and "ok". A line
    // with fewer than three tabs yields fewer than four fields and is rejected below.
    std::vector<std::string> fields;
    size_t from = 0;
    for (int i = 0; i < 3; ++i) {  // the message is the rest: it may itself hold tabs
      const size_t tab = line.find('\t', from);
      if (tab == std::string::npos) break;
      fields.push_back(line.substr(from, tab - from));
      from = tab + 1;
    }
    fields.push_back(line.substr(from));
    const bool knownKind =
        fields.size() == 4 && std::find(kinds.begin(), kinds.end(), fields[0]) != kinds.end();
    const size_t slash = fields.size() == 4 ? fields[2].find('/') : std::string::npos;
    // knownKind is tested first because it guarantees four fields, so fields[2] exists. "3/10"
    // passes, while "/10" and "3/" fail for lack of a number on one side, which stoull could not
    // convert.
    if (!knownKind || slash == std::string::npos || slash == 0 || slash + 1 == fields[2].size() ||
        fields[2].find_first_not_of("0123456789/") != std::string::npos || !parsed.status.empty()) {
      parsed.malformed.push_back(line);
      continue;
    }
    EventLine event;
    event.kind = fields[0];
    event.file = fields[1];
    event.done = std::stoull(fields[2].substr(0, slash));
    event.total = std::stoull(fields[2].substr(slash + 1));
    event.message = fields[3];
    parsed.events.push_back(std::move(event));
  }
  return parsed;
}

bool updaterIsWindows() { return windowsProgramNamed("MIREL_WINDOWS_UPDATER"); }

std::string pathAsUpdaterWritesIt(const std::filesystem::path& path) {
  // "/tmp/p" becomes "Z:/tmp/p" for the Windows updater, so the path must be absolute.
  return (updaterIsWindows() ? "Z:" : "") + path.generic_string();
}

std::vector<std::string> updaterCommand(const std::vector<std::string>& args) {
  // programPath throws when the program is absent, so it is called only when this tree's own build
  // is to run.
  return programCommand(updaterIsWindows() ? std::filesystem::path() : programPath("mirel-update"),
                        "MIREL_WINDOWS_UPDATER", args);
}

std::vector<std::string> publisherCommand(const std::vector<std::string>& args) {
  return programCommand(windowsProgramNamed("MIREL_WINDOWS_PUBLISHER")
                            ? std::filesystem::path()
                            : programPath("mirel-publish"),
                        "MIREL_WINDOWS_PUBLISHER", args);
}

ProgramResult runUpdater(const std::vector<std::string>& args, const ProgramOptions& options) {
  return runProgram(updaterCommand(args), options);
}

::testing::AssertionResult installationMatches(const std::filesystem::path& installDir,
                                               const std::vector<ReleaseFile>& files,
                                               const std::string& channel,
                                               const std::string& version) {
  // Returns at the first mismatch, so the message names one file. Files on disk that the release
  // does not list are not looked for.
  for (const ReleaseFile& file : files) {
    const std::filesystem::path path = installDir / file.path;
    std::error_code error;
    // With the error_code overload a path that cannot be examined gives false instead of an
    // exception.
    if (!std::filesystem::is_regular_file(path, error)) {
      return ::testing::AssertionFailure() << file.path << " is not installed";
    }
    if (sha256Hex(readFile(path)) != sha256Hex(file.content)) {
      return ::testing::AssertionFailure() << file.path << " has the wrong content";
    }
    // Windows runs programs by their name and has no execute bit to set.
    if (file.executable && !updaterIsWindows() && !isExecutable(path)) {
      return ::testing::AssertionFailure() << file.path << " lacks the execute bit";
    }
  }
  nlohmann::json record;
  try {
    record = nlohmann::json::parse(readFile(installDir / "installed.json"));
  } catch (const std::exception& error) {
    return ::testing::AssertionFailure() << "installed.json unreadable: " << error.what();
  }
  std::vector<std::string> keys;
  // nlohmann::json keeps object keys sorted by default, so the expected list below must stay in
  // alphabetical order. Passing that comparison also means the members read afterwards exist.
  for (auto& [key, value] : record.items()) keys.push_back(key);
  // "generatedUtc" is that of the published manifest, which mirel-publish writes.
  if (keys != std::vector<std::string>{"channel", "files", "generatedUtc", "protocolVersion",
                                       "version"} ||
      !record["generatedUtc"].is_string()) {
    return ::testing::AssertionFailure() << "installed.json has other members: " << record.dump();
  }
  if (record["protocolVersion"] != 1 || record["channel"] != channel ||
      record["version"] != version) {
    return ::testing::AssertionFailure()
           << "installed.json names another release: " << record.dump();
  }
  std::map<std::string, std::string> recorded;
  for (const auto& entry : record["files"]) {
    recorded[entry.at("path").get<std::string>()] = entry.at("sha256").get<std::string>();
  }
  std::map<std::string, std::string> expected;
  for (const ReleaseFile& file : files) expected[file.path] = sha256Hex(file.content);
  // The map folds repeated paths into one key, so the count is compared as well: a record with
  // four entries for a release of three files fails even if the maps agree.
  if (recorded != expected || record["files"].size() != files.size()) {
    return ::testing::AssertionFailure()
           << "installed.json lists other files: " << record["files"].dump();
  }
  return ::testing::AssertionSuccess();
}

}  // namespace mirel::test
