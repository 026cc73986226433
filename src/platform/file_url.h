// The "file:" URL of a local path, for pages that show local pictures.
//
// Pure apart from making the path absolute (against the current folder); any thread.
//
//   std::string url = fileUrl(std::filesystem::path("/opt/mirel/ui") / "assets" / "bg.png");
//   // "file:///opt/mirel/ui/assets/bg.png", "file:///C:/Games/mirel/ui/assets/bg.png"
#pragma once

#include <filesystem>
#include <string>

namespace mirel::platform {

// "file://" + the absolute path with "/" separators ("file:///" before a drive letter or a
// relative text). No percent-encoding.
std::string fileUrl(const std::filesystem::path& path);

}  // namespace mirel::platform
