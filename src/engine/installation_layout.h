// Where the programs keep their files inside an installation, in one place.
//
// The launcher and the updater never call each other; they meet in these names: the record
// ("installed.json"), the staging folder ("update-staging"), the postponed replacements
// ("pending-replace.json"), the last manifest accepted ("accepted-release.json") and verified
// ("verified-release.pair"), the names a
// replaced file takes aside (".krn-alt") and a new program takes before its placement
// (".krn-neu"), and the trust-anchors files a release may ship. The record, the pending file
// and the accepted release are written through platform/atomic_file.h, whose temporaries are
// "installed.json.tmp-XXXXXX", "pending-replace.json.tmp-XXXXXX" and
// "accepted-release.json.tmp-XXXXXX".
// Path arithmetic (releasePathOf also asks the file system); any thread.
//
//   InstallationLayout layout("/opt/mirel");
//   std::filesystem::path record = layout.record();  // "/opt/mirel/installed.json"
//   std::filesystem::path aside = InstallationLayout::asideOf(layout.root() / "mirel");
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace mirel::engine {

class InstallationLayout {
 public:
  static constexpr std::string_view kRecordName = "installed.json";
  static constexpr std::string_view kStagingName = "update-staging";
  static constexpr std::string_view kPendingName = "pending-replace.json";
  // The channel and "generatedUtc" of the last manifest a run installed (release_freshness.h).
  static constexpr std::string_view kAcceptedReleaseName = "accepted-release.json";
  // The manifest and signature last verified, with their validators (verified_release.h).
  static constexpr std::string_view kVerifiedReleaseName = "verified-release.pair";
  // Appended to a file that had to make room for its replacement; the next run deletes it.
  static constexpr std::string_view kAsideSuffix = ".krn-alt";
  // Appended to a program copied beside the launcher before it takes its place.
  static constexpr std::string_view kFreshSuffix = ".krn-neu";
  // Where a release may carry a trust-anchors file, relative to the installation, in the
  // order they are looked at.
  static constexpr std::string_view kShippedAnchorPaths[] = {
      "client/trust-anchors.krna", "server/trust-anchors.krna", "trust-anchors.krna"};

  explicit InstallationLayout(std::filesystem::path root) : root_(std::move(root)) {}

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path record() const;
  std::filesystem::path stagingFolder() const;
  std::filesystem::path pendingFile() const;
  std::filesystem::path acceptedReleaseFile() const;
  // kShippedAnchorPaths below the root, in their order.
  std::vector<std::filesystem::path> shippedAnchorFiles() const;

  // "<target>.krn-alt" and "<target>.krn-neu" beside `target`.
  static std::filesystem::path asideOf(const std::filesystem::path& target);
  static std::filesystem::path freshOf(const std::filesystem::path& target);
  // True for a name that ends in ".krn-alt" after at least one other character.
  static bool isAsideName(const std::filesystem::path& file);

  // The release path ("/" separated) at which `file` lies below the root, judged with both
  // folders made real (so a link on the way counts where it leads) and `file`'s own name
  // kept; empty when it lies elsewhere or a folder cannot be resolved. Queries the file system.
  std::string releasePathOf(const std::filesystem::path& file) const;

 private:
  std::filesystem::path root_;
};

}  // namespace mirel::engine
