// Moving many files from one folder tree into another under the same relative names: the
// apply step of an update, thousands of files in a row, most of them new in the installation.
//
// A TreeMover opens each folder once and then names only the entry in it, instead of walking
// the whole path for every query and move, and it moves a file to a free name in one call
// (the move itself refuses a name that is taken), so a new file costs one status query of its
// source and one move. Anything it cannot do in one step (a taken name, a move across file
// systems, a file system without that kind of move) it leaves undone and says so, for the
// caller's own way. Made by FileSystem::openTreeMover or openFolderTreeMover; one thread at a
// time; it keeps a bounded number of folders open until it is destroyed.
//
//   auto moveOne = [](TreeMover& mover) {  // from FileSystem::openTreeMover(staging, installDir)
//     std::error_code error;
//     if (mover.sourceType("d/f", error) == std::filesystem::file_type::not_found) return;
//     if (mover.moveToFreeName("d/f")) { /* taken, or not in one step: the caller's own way */ }
//   };
#pragma once

#include <filesystem>
#include <memory>
#include <string_view>
#include <system_error>

namespace mirel::platform {

class TreeMover {
 public:
  virtual ~TreeMover() = default;

  // `relative` names an entry below both roots in UTF-8 with "/" between folders, in normal
  // form: folders and a file name, no "." or ".." parts, no empty ones. Anything else fails
  // with std::errc::invalid_argument.
  //
  // The type of the source entry at `relative` with links followed, the way
  // std::filesystem::status(sourceRoot / relative, error) reports it: not_found (with
  // `error` set) when the entry or a folder on its way is missing; on other failures
  // `error` is set and the type is none.
  virtual std::filesystem::file_type sourceType(std::string_view relative,
                                                std::error_code& error) = 0;

  // Moves the source entry at `relative` (a file, or a folder with all it holds) to the same
  // relative name below the target root when no entry of that name exists there, first
  // creating the target's missing folders. Empty on success; std::errc::file_exists when the name
  // is taken; any other error when the move was not made (a missing source or target folder that
  // cannot be made, another file system, a move the file system does not offer). Nothing moves on
  // failure.
  virtual std::error_code moveToFreeName(std::string_view relative) = 0;
};

// The real mover between two folders on this system.
std::unique_ptr<TreeMover> openFolderTreeMover(const std::filesystem::path& sourceRoot,
                                               const std::filesystem::path& targetRoot);

}  // namespace mirel::platform
