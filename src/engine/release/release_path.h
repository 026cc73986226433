// The one rule for the paths a release names, shared by the manifest parser (and so by every
// run and by `mirel-publish verify`) and by `mirel-publish release` for its source files.
//
// A release path is relative and stays inside the installation, written as it is and in its
// normal form (so "./C:x" is refused like "C:x"); "/" and "\" both separate
// folders (the same manifest reaches Windows clients). Its normal form drops "." and empty
// parts and joins the rest with "/", so "./x", "d//y" and "d\y" name what "x" and "d/y" name.
// Refused: control characters (a line break in a path would forge output lines), more than
// kMaxComponentBytes in one part or kMaxPathBytes in all, and the names the engine keeps for
// itself in the installation (InstallationLayout): the record, the pending file and the
// accepted release at the top with their temporaries, the staging folder and anything below
// it, and any part ending in ".krn-alt" or ".krn-neu". Engine names are compared without
// regard to ASCII case, since Windows file systems do so. Pure functions; any thread.
//
//   std::string path = normalReleasePath("data\\a.pak");  // "data/a.pak"
//   if (std::string why = releasePathProblem(path); !why.empty()) return;  // refused, with `why`
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace mirel::engine {

inline constexpr size_t kMaxComponentBytes = 255;
inline constexpr size_t kMaxPathBytes = 4096;

// The normal form described above; the path is not checked.
std::string normalReleasePath(std::string_view path);

// Empty when `path` may name a file of a release; otherwise why not, as a phrase that follows
// the path's role: "leaves the installation directory", "contains a control character",
// "is too long", "names no file", "names a file the updater keeps for itself".
std::string releasePathProblem(std::string_view path);

// True when the normal form `path` names one of the engine's own entries (see above).
bool isEngineOwnedPath(std::string_view path);

// The first clash among normal-form paths that are all to become files: the same path twice,
// or a path that another one needs as a folder ("a" and "a/b"). Empty when there is none;
// otherwise a phrase to follow "file path ": "listed twice: \"x\"" or "needed both as a file
// and as a folder: \"a\" and \"a/b\"".
std::string releasePathClash(const std::vector<std::string>& paths);

// `path` for a message: control characters as "\xNN", cut after 200 bytes with "...".
std::string printablePath(std::string_view path);

}  // namespace mirel::engine
