// A folder that belongs to the current user alone: where a program keeps its secrets and the
// settings that decide which program it starts and where it sends a password.
//
// preparePrivateFolder creates the folder (mode 0700) or checks an existing one: it must be a
// folder owned by the current (effective) user that nobody else may write to. An own folder
// that others may only read or enter (0755, as older versions and a plain mkdir leave it) is
// tightened to owner-only; one that others may write to is refused, because files they planted
// while it was open could not be told from our own. A folder owned by another user is always
// refused, also for root, which could otherwise write into it anyway. A link at the folder's
// name is refused and never followed: its target would be tightened and trusted in its place.
//
// Any thread; no shared state. The caller turns the problem into its own code and text.
//
//   std::optional<std::filesystem::path> home = accountHomeFolder();
//   if (!home) return;
//   if (preparePrivateFolder(*home / ".mirel", FolderCreation::Create) != PrivateFolder::Ready)
//     return;  // no folder to keep private data in
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace mirel::platform {

enum class PrivateFolder {
  Ready,          // exists, is ours, and only we may use it (tightened if it was readable)
  Missing,        // does not exist (only with FolderCreation::ExistingOnly)
  CannotCreate,   // it or a parent could not be created, or something else has its name
  OwnedByOther,   // belongs to another user
  OpenToOthers,   // ours, but group or others may write to it
  CannotTighten,  // ours and readable by others, and its mode could not be changed
  IsLink,         // a link stands at the folder's name; it is not followed
};

enum class FolderCreation { Create, ExistingOnly };

// Creates `folder` with missing parents (the parents with the usual mode, the folder itself
// 0700) when asked, then checks and tightens it as described above.
PrivateFolder preparePrivateFolder(const std::filesystem::path& folder, FolderCreation creation);

// A new, empty folder only the current user may use (mode 0700) under the system's folder for
// temporary files ($TMPDIR, else /tmp), its name `prefix` and six random characters. None when
// it cannot be made. The caller removes it.
std::optional<std::filesystem::path> createPrivateTemporaryFolder(std::string_view prefix);

// The folder below which the programs keep the current user's own files (each in a folder of
// its own name): %LOCALAPPDATA% on Windows (else the system's local application data folder);
// elsewhere XDG_CONFIG_HOME, else HOME + "/.config", else the account's home folder +
// "/.config" (the first set and not empty). None when the user has none of them: a shared
// temporary folder is never taken instead. Does not create anything.
std::optional<std::filesystem::path> userDataRoot();

// The home folder of the current (effective) user from the password database; none when the
// user has no entry or the entry names no absolute folder.
std::optional<std::filesystem::path> accountHomeFolder();

}  // namespace mirel::platform
