// Who may use a file, as the system says, for the tests of files written PrivateToUser or
// Normal (platform::FileAccess): the mode on POSIX, the access list on Windows. Each call
// returns an empty text when the file is as asked, otherwise what was found.
//
//   EXPECT_EQ(mirel::test::notOnlyTheUser("studio.key"), "");
//   EXPECT_EQ(mirel::test::notNormal("objects/ab12"), "");
#pragma once

#include <filesystem>
#include <string>

namespace mirel::test {

// Only the current user may use it: mode 0600 (0700 for a folder); on Windows an access list
// of the user alone (and the system's own accounts) that inherits nothing. Wine drops the flag
// that stops inheriting (docs/windows.md), so there the list's entries alone decide.
std::string notOnlyTheUser(const std::filesystem::path& path);

// Everyone may read it, its owner write it: mode 0644 (0755 for a folder); on Windows the access
// list comes from its folder (inherited, not a list of its own).
std::string notNormal(const std::filesystem::path& path);

// As Normal, and it may be run: mode 0755; on Windows, which runs a program by its name, as
// notNormal.
std::string notExecutable(const std::filesystem::path& path);

#ifdef _WIN32
// The access list in SDDL ("D:P(A;;FA;;;S-1-5-21-...)"), empty when it cannot be read.
std::wstring accessListSddl(const std::filesystem::path& path);

// The current user's SID in SDDL ("S-1-5-21-..."), empty when it cannot be read.
std::wstring currentUserSid();
#endif

}  // namespace mirel::test
