// Which postponed replacements of "pending-replace.json" may be carried out.
//
// The file lies in the installation, where anything that can write there (a careless tool, a
// file a release once shipped under that name) could list any move of the machine. So an item
// is used only when its source lies in the staging folder and its target in the installation,
// each judged by the real path of its folder (a link on the way that leads out counts as
// out), neither with a ".." part, and the target is a path a release may name
// (release_path.h: never the record, the pending file or the staging folder itself). Pure
// path checks and status queries; the caller's thread.
//
//   const std::filesystem::path installDir = "/opt/mirel";
//   std::string why = pendingItemProblem(installDir, installDir / "update-staging" / "mirel",
//                                        installDir / "mirel");
//   if (!why.empty()) return;  // the item is dropped, `why` goes to the log
#pragma once

#include <filesystem>
#include <string>

namespace mirel::engine {

// Empty when the item may be carried out; otherwise why not ("source outside the staging
// folder", "target outside the installation", or the target's releasePathProblem).
std::string pendingItemProblem(const std::filesystem::path& installDir,
                               const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace mirel::engine
