/*
 * Names the launcher's data folder and decides whether it may be used. launcherDataDir() only
 * builds the path; the other two exported functions pass it on to platform::preparePrivateFolder
 * and hand out the folder only when the answer is Ready. No result is kept, so each call checks
 * the folder again.
 */
#include "launcher/settings/data_folder.h"

#include <system_error>

#include "platform/paths.h"
#include "platform/private_folder.h"

namespace mirel::launcher {
namespace {

namespace fs = std::filesystem;

constexpr const char kDataFolderName[] = "mirel-launcher";

// Turns the exception of launcherDataDir() into an Outcome, so that the two callers below can test
// ok() instead of catching. Other exception types pass through.
Result<fs::path> determinedDataDir() {
  try {
    return launcherDataDir();
  } catch (const fs::filesystem_error&) {
    return Outcome{kDataFolderUnknown, "Datenordner nicht bestimmbar"};
  }
}

Outcome describeProblem(platform::PrivateFolder problem, const fs::path& folder) {
  const std::string name = platform::pathToUtf8(folder);
  switch (problem) {
    case platform::PrivateFolder::OwnedByOther:
      return {kDataFolderForeign, "Datenordner gehört einem anderen Benutzer: " + name};
    case platform::PrivateFolder::OpenToOthers:
      return {kDataFolderOpen, "Datenordner ist für andere Benutzer beschreibbar: " + name};
    case platform::PrivateFolder::CannotTighten:
      return {kDataFolderMode, "Datenordner nicht auf den eigenen Benutzer beschränkbar: " + name};
    case platform::PrivateFolder::IsLink:
      return {kDataFolderLink,
              "Datenordner ist eine Verknüpfung und wird nicht verwendet: " + name};
    // Takes every state without a case of its own. Ready must not get here, as it would be
    // reported as a failure; the caller filters it out first.
    default: return {kDataFolderUncreatable, "Datenordner nicht anlegbar: " + name};
  }
}

}  // namespace

fs::path launcherDataDir() {
  // A shared temporary folder would let other users read the tokens and choose the program
  // that Play starts, so without any home folder there is no data folder.
  std::optional<fs::path> root = platform::userDataRoot();
  if (!root) {
    throw fs::filesystem_error("launcherDataDir",
                               std::make_error_code(std::errc::no_such_file_or_directory));
  }
  return *root / kDataFolderName;
}

Result<fs::path> prepareLauncherDataDir() {
  Result<fs::path> folder = determinedDataDir();
  if (!folder.ok()) return folder;
  platform::PrivateFolder state =
      platform::preparePrivateFolder(folder.value, platform::FolderCreation::Create);
  if (state != platform::PrivateFolder::Ready) return describeProblem(state, folder.value);
  return folder;
}

std::optional<fs::path> existingLauncherDataDir() {
  Result<fs::path> folder = determinedDataDir();
  if (!folder.ok()) return std::nullopt;
  // ExistingOnly keeps a mere read from creating the folder. The reason for a refusal is dropped
  // here; callers that need the code and text use prepareLauncherDataDir().
  if (platform::preparePrivateFolder(folder.value, platform::FolderCreation::ExistingOnly) !=
      platform::PrivateFolder::Ready) {
    return std::nullopt;
  }
  return folder.value;
}

}  // namespace mirel::launcher
