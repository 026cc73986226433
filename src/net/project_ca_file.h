// Reading a project root certificate from a file: "ca.pem" beside the launcher, or the file a
// studio names with `mirel-update --ca`.
//
// The file may lie in a folder someone else can touch, so it is read the careful way: only a
// regular file, at most kProjectCaFileLimit bytes, a link as its last part refused, a FIFO
// refused without waiting for a writer. What was read goes to installProjectCa
// (http_client.h). Called once at start-up, before any request thread exists.
//
//   ProjectCaResult loaded = loadProjectCaFile("/opt/mirel/project-ca.pem", CaFileRule::MustExist);
//   if (loaded.failure != platform::FailureCode::None) return;  // loaded.error says why
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

#include "platform/failure.h"

namespace mirel::net {

// A root certificate in PEM takes a few KiB; a bundle of a hundred would still fit.
inline constexpr size_t kProjectCaFileLimit = 256 * 1024;

enum class CaFileRule {
  MayBeMissing,  // "ca.pem" beside the launcher: no file, or an empty one, means no project CA
  MustExist,     // a file named on the command line: missing or empty is an error
};

struct ProjectCaResult {
  // None when installed (or, under MayBeMissing, when there was nothing to install);
  // FileSystem when the file is missing, not a regular file, a link, too large or unreadable;
  // Certificate when its content is no usable certificate (installProjectCa's texts).
  platform::FailureCode failure = platform::FailureCode::None;
  std::string error;  // German text, empty on success
};

// Reads `file` under the rules above and installs its first PEM block as the project CA.
// On failure no project CA is installed.
ProjectCaResult loadProjectCaFile(const std::filesystem::path& file, CaFileRule rule);

}  // namespace mirel::net
