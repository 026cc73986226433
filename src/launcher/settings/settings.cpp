/*
 * Loads, completes and saves the launcher's settings as one JSON object. loadSettings() starts
 * from a default record and overwrites the fields it finds, so an unreadable file simply yields
 * defaults. applyLauncherDefaults() then fills gaps from a distributor's file beside the
 * executable, and resolveInstallDir() settles the install folder. Both change the record in place,
 * so they have to run after loading. The distributor's values that are not settings go to a
 * process-wide record read through distributorDefaults().
 */
#include "launcher/settings/settings.h"

#include <cmath>
#include <limits>
#include <mutex>
#include <optional>
#include <system_error>

#include <nlohmann/json.hpp>

#include "engine/installation_layout.h"
#include "platform/atomic_file.h"
#include "platform/file_content.h"
#include "platform/paths.h"

namespace mirel::launcher {
namespace {

using json = nlohmann::json;
namespace fs = std::filesystem;

// Filled by the one-argument applyLauncherDefaults() and handed out by reference from
// distributorDefaults(). No lock guards it, so it has to be filled before other threads read it.
DistributorDefaults processDefaults;

// On a parse error the document keeps its previous value, because parse() throws before the
// assignment.
bool parseJsonText(const std::string& text, json& document) {
  try {
    document = json::parse(text);
  } catch (const json::exception&) {
    return false;
  }
  return true;
}

bool readCapped(const fs::path& file, platform::LinkRule links, std::string& text) {
  return platform::readSmallFile(file, kSettingsFileLimit, &text, links) ==
         platform::SmallFileRead::Ok;
}

bool parseJsonFile(const fs::path& file, json& document) {
  std::string text;
  // The user's own settings file is refused when it is a link, unlike the distributor's file,
  // which readDefaultsFile() reads with Follow.
  return readCapped(file, platform::LinkRule::Refuse, text) && parseJsonText(text, document);
}

// Numbers of any JSON kind become the field's type: fractions truncated, values beyond the
// type's range clamped rather than wrapped, so a stray "-1" never becomes a huge limit.
template <typename Integer>
Integer toInteger(const json& value) {
  constexpr Integer low = std::numeric_limits<Integer>::min();
  constexpr Integer high = std::numeric_limits<Integer>::max();
  // Has to come first: is_number_integer() is also true for unsigned values, and one above the
  // int64_t range would turn negative in the branch below. The parser stores non-negative whole
  // numbers as unsigned. For a 32-bit signed field, 3000000000 becomes 2147483647.
  if (value.is_number_unsigned()) {
    uint64_t number = value.get<uint64_t>();
    return number > static_cast<uint64_t>(high) ? high : static_cast<Integer>(number);
  }
  if (value.is_number_integer()) {
    int64_t number = value.get<int64_t>();
    // For an unsigned field low is 0, so -1 ends here as 0.
    if (number < static_cast<int64_t>(low)) return low;
    // The upper bound is compared as uint64_t because the maximum of an unsigned 64-bit field does
    // not fit int64_t. The test for number > 0 keeps a negative value such as -5 from turning into
    // a huge one there and being clamped to high.
    if (number > 0 && static_cast<uint64_t>(number) > static_cast<uint64_t>(high)) return high;
    return static_cast<Integer>(number);
  }
  double number = std::trunc(value.get<double>());
  // The bounds are inclusive because the largest 64-bit values round up when converted to double:
  // for int64_t, high becomes 2^63, which the cast below could not represent. Within the bounds
  // 2.9 becomes 2 and -2.9 becomes -2 in a signed field.
  if (number <= static_cast<double>(low)) return low;
  if (number >= static_cast<double>(high)) return high;
  return static_cast<Integer>(number);
}

// Each reader keeps the field's default when the key is absent and returns false when the
// key holds a value of the wrong JSON type, which ends the reading of the file.
bool readField(const json& object, const char* key, std::string& field) {
  auto entry = object.find(key);
  if (entry == object.end()) return true;
  if (!entry->is_string()) return false;
  field = entry->get<std::string>();
  return true;
}

bool readField(const json& object, const char* key, bool& field) {
  auto entry = object.find(key);
  if (entry == object.end()) return true;
  if (!entry->is_boolean()) return false;
  field = entry->get<bool>();
  return true;
}

// A bool field would fit this template as well, but the compiler prefers the non-template overload
// above, so true and false are not treated as numbers.
template <typename Integer>
bool readField(const json& object, const char* key, Integer& field) {
  auto entry = object.find(key);
  if (entry == object.end()) return true;
  if (!entry->is_number()) return false;
  field = toInteger<Integer>(*entry);
  return true;
}

// Field order of the record; the first wrong type leaves every later field at its default.
bool readSettingsObject(const json& object, LauncherSettings& settings) {
  return readField(object, "installDir", settings.installDir) &&
         readField(object, "installDirChosen", settings.installDirChosen) &&
         readField(object, "language", settings.language) &&
         readField(object, "channel", settings.channel) &&
         readField(object, "accountServiceUrl", settings.accountServiceUrl) &&
         readField(object, "liveChannelUrl", settings.liveChannelUrl) &&
         readField(object, "testChannelUrl", settings.testChannelUrl) &&
         readField(object, "clientExe", settings.clientExe) &&
         readField(object, "publicKeyHex", settings.publicKeyHex) &&
         readField(object, "crashUploadUrl", settings.crashUploadUrl) &&
         readField(object, "bandwidth", settings.bandwidth) &&
         readField(object, "steamLinked", settings.steamLinked) &&
         readField(object, "windowX", settings.windowX) &&
         readField(object, "windowY", settings.windowY) &&
         readField(object, "windowW", settings.windowW) &&
         readField(object, "windowH", settings.windowH) &&
         readField(object, "allowReleaseChange", settings.allowReleaseChange);
}

// The keys must match those in readSettingsObject() exactly; a key spelled differently here would
// be ignored on loading and its field would fall back to the default.
json settingsObject(const LauncherSettings& settings) {
  json object = json::object();
  object["installDir"] = settings.installDir;
  object["installDirChosen"] = settings.installDirChosen;
  object["language"] = settings.language;
  object["channel"] = settings.channel;
  object["accountServiceUrl"] = settings.accountServiceUrl;
  object["liveChannelUrl"] = settings.liveChannelUrl;
  object["testChannelUrl"] = settings.testChannelUrl;
  object["clientExe"] = settings.clientExe;
  object["publicKeyHex"] = settings.publicKeyHex;
  object["crashUploadUrl"] = settings.crashUploadUrl;
  object["bandwidth"] = settings.bandwidth;
  object["steamLinked"] = settings.steamLinked;
  object["windowX"] = settings.windowX;
  object["windowY"] = settings.windowY;
  object["windowW"] = settings.windowW;
  object["windowH"] = settings.windowH;
  object["allowReleaseChange"] = settings.allowReleaseChange;
  return object;  // nlohmann's object keeps its keys in byte-wise ascending order
}

// A string key of the defaults file: a non-string value is skipped, not an error.
const std::string* defaultsString(const json& document, const char* key) {
  auto entry = document.find(key);
  if (entry == document.end() || !entry->is_string()) return nullptr;
  // Points into the document, so it is valid only while the document lives and is not changed.
  return entry->get_ptr<const std::string*>();
}

// Fills gaps only: a value the user's settings already hold wins over the distributor's.
void applyWhenEmpty(const json& document, const char* key, std::string& field) {
  const std::string* value = defaultsString(document, key);
  if (value && field.empty()) field = *value;
}

void applyDefaultChannel(const json& document, LauncherSettings& settings) {
  const std::string* value = defaultsString(document, "channel");
  if (!value || (*value != "live" && *value != "test")) return;
  // The distributor's channel counts only while the current channel has no URL. With channel
  // "live", an empty liveChannelUrl and a default of "test", the channel becomes "test"; with a
  // live URL set it stays "live".
  if (activeChannelUrl(settings).empty()) settings.channel = *value;
}

void applyDefaultAccountService(const json& document, LauncherSettings& settings) {
  const std::string* value = defaultsString(document, "accountServiceUrl");
  if (!value) return;
  // The built-in address counts as not chosen, so the distributor's replaces it; any other address
  // already set is kept.
  if (settings.accountServiceUrl.empty() ||
      settings.accountServiceUrl == kDefaultAccountServiceUrl) {
    settings.accountServiceUrl = *value;
  }
}

// False on a type error, which ends the step.
bool applySelfUpdate(const json& document, DistributorDefaults& extras) {
  auto entry = document.find("selfUpdate");
  if (entry == document.end()) return true;
  if (!entry->is_boolean()) return false;
  // Only an explicit false has an effect. A true does not reset a flag that is already set in
  // extras.
  if (!entry->get<bool>()) extras.selfUpdateDisabled = true;
  return true;
}

// Steam application ids are 32-bit; negative, fractional or larger numbers are ignored.
void applySteamAppId(const json& document, DistributorDefaults& extras) {
  auto entry = document.find("steamAppId");
  // The parser stores 480 as unsigned but 480.0 as floating point, so the latter is ignored
  // although its value is whole. The largest id accepted is 4294967295.
  if (entry == document.end() || !entry->is_number_unsigned()) return;
  uint64_t id = entry->get<uint64_t>();
  if (id <= std::numeric_limits<uint32_t>::max()) extras.steamAppId = static_cast<uint32_t>(id);
}

// The second name is only a fallback for a first file that cannot be opened, not for one
// that does not parse.
bool readDefaultsFile(const fs::path& folder, json& document) {
  std::string text;
  if (!readCapped(folder / "launcher-defaults.json", platform::LinkRule::Follow, text) &&
      !readCapped(folder / "launcher.json", platform::LinkRule::Follow, text)) {
    return false;
  }
  return parseJsonText(text, document);
}

}  // namespace

// Any channel other than exactly "test" selects the live URL. The reference points into the
// settings passed in, so it must not outlive them.
const std::string& activeChannelUrl(const LauncherSettings& settings) {
  return settings.channel == "test" ? settings.testChannelUrl : settings.liveChannelUrl;
}

fs::path settingsPath() { return launcherDataDir() / "settings.json"; }

LauncherSettings loadSettings() {
  std::optional<fs::path> folder = existingLauncherDataDir();
  // A missing folder and a refused one look the same here: both give default settings without an
  // error.
  if (!folder) return LauncherSettings();
  return loadSettings(*folder / "settings.json");
}

LauncherSettings loadSettings(const fs::path& file) {
  LauncherSettings settings;
  json document;
  if (!parseJsonFile(file, document) || !document.is_object()) return settings;
  // The result is ignored on purpose of keeping what was read: with "language": 5, the install
  // folder read before it stays, while language and every field after it keep their defaults.
  readSettingsObject(document, settings);
  return settings;
}

void applyLauncherDefaults(LauncherSettings& settings) {
  applyLauncherDefaults(settings, platform::executableDir(), processDefaults);
}

void applyLauncherDefaults(LauncherSettings& settings, const fs::path& folder,
                           DistributorDefaults& extras) {
  json document;
  if (!readDefaultsFile(folder, document) || !document.is_object()) return;
  // The channel is judged by the URLs as they were before this file's URLs apply.
  applyDefaultChannel(document, settings);
  applyDefaultAccountService(document, settings);
  // From here on the order does not matter, as each call looks at its own key and field only.
  applyWhenEmpty(document, "liveChannelUrl", settings.liveChannelUrl);
  applyWhenEmpty(document, "testChannelUrl", settings.testChannelUrl);
  applyWhenEmpty(document, "crashUploadUrl", settings.crashUploadUrl);
  applyWhenEmpty(document, "publicKeyHex", settings.publicKeyHex);
  // A selfUpdate of the wrong type, such as "no", also skips the Steam id. The settings applied
  // above stay in force.
  if (!applySelfUpdate(document, extras)) return;
  applySteamAppId(document, extras);
}

const DistributorDefaults& distributorDefaults() { return processDefaults; }

void resolveInstallDir(LauncherSettings& settings) {
  resolveInstallDir(settings, platform::executableDir());
}

void resolveInstallDir(LauncherSettings& settings, const fs::path& launcherFolder) {
  std::error_code error;
  // A chosen folder is kept only while it exists as a directory. If it has gone, or the check
  // fails, the folder is derived from the launcher's place as if none had been chosen.
  if (settings.installDirChosen && !settings.installDir.empty() &&
      fs::is_directory(platform::pathFromUtf8(settings.installDir), error)) {
    return;
  }
  // The installation record tells whether the launcher sits inside an installation. With the
  // record in /games/m the result is /games/m, without it /games/m/Spiel. A failed check counts as
  // no record, since the error-code overload returns false.
  bool insideInstallation = fs::exists(engine::InstallationLayout(launcherFolder).record(), error);
  settings.installDir =
      platform::pathToUtf8(insideInstallation ? launcherFolder : launcherFolder / "Spiel");
}

Outcome saveSettings(const LauncherSettings& settings) {
  Result<fs::path> folder = prepareLauncherDataDir();
  // Passes on the code and German text of the data folder, so the caller learns why it was
  // refused.
  if (!folder.ok()) return folder;
  return saveSettings(settings, folder.value / "settings.json");
}

Outcome saveSettings(const LauncherSettings& settings, const fs::path& file) {
  auto fail = [](const char* code, std::string message) {
    return Outcome{code, std::move(message)};
  };
  // Each save has its own temporary; the lock makes the later of two saves the one that stays.
  static std::mutex saveMutex;
  std::string text;
  try {
    // dump() throws on strings that are not valid UTF-8. The text is complete before the lock is
    // taken and the disk is touched, so such a failure changes nothing there.
    text = settingsObject(settings).dump(2);
  } catch (const json::exception&) {
    // Text that is not UTF-8; the file on disk stays as it was.
    return fail(kSettingsNotText,
                "Einstellungen enthalten ungültigen Text und wurden nicht "
                "gespeichert");
  }
  std::lock_guard<std::mutex> lock(saveMutex);
  std::error_code error;
  // An existing folder is not an error here. The call is needed because this overload takes any
  // path, not only one that prepareLauncherDataDir() has made ready.
  fs::create_directories(file.parent_path(), error);
  if (error) {
    return fail(kDataFolderUncreatable,
                "Datenordner nicht anlegbar: " + platform::pathToUtf8(file.parent_path()));
  }
  if (!platform::writeFileAtomically(platform::defaultFileSystem(), file, text).ok()) {
    return fail(kSettingsNotWritten,
                "Einstellungen nicht speicherbar: " + platform::pathToUtf8(file));
  }
  return {};
}

}  // namespace mirel::launcher
