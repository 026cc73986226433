/*
 * Loads a PEM root certificate from disk and puts it in force as the project CA. The size-capped
 * read comes first, then the check for emptiness, and only then does installProjectCa judge the
 * content. Exits before that last step go through failed(), so a CA from an earlier load does not
 * stay in force.
 */
#include "net/project_ca_file.h"

#include "net/http_client.h"
#include "platform/file_content.h"

namespace mirel::net {
namespace {

ProjectCaResult failed(platform::FailureCode code, std::string text) {
  std::string ignored;
  installProjectCa("", ignored);  // a failed load leaves no project CA, as installProjectCa does
  return {code, std::move(text)};
}

}  // namespace

ProjectCaResult loadProjectCaFile(const std::filesystem::path& file, CaFileRule rule) {
  using platform::FailureCode;
  using platform::SmallFileRead;
  const std::string name = file.filename().string();
  std::string content;
  switch (
      platform::readSmallFile(file, kProjectCaFileLimit, &content, platform::LinkRule::Refuse)) {
    case SmallFileRead::Ok: break;
    case SmallFileRead::Missing:
      // FailureCode::None reports success, yet the path through failed() still matters: it drops a
      // previously installed CA.
      if (rule == CaFileRule::MayBeMissing) return failed(FailureCode::None, {});
      return failed(FailureCode::FileSystem, name + " nicht gefunden");
    case SmallFileRead::NotRegularFile:
      return failed(FailureCode::FileSystem,
                    name + " ist keine reguläre Datei (Verknüpfungen werden nicht verfolgt)");
    case SmallFileRead::TooLarge:
      return failed(FailureCode::FileSystem, name + " zu groß (höchstens " +
                                                 std::to_string(kProjectCaFileLimit) + " Bytes)");
    case SmallFileRead::Failed: return failed(FailureCode::FileSystem, name + " nicht lesbar");
  }
  // An empty file passes the read as Ok, so the rule for it is applied here.
  if (content.empty()) {
    if (rule == CaFileRule::MayBeMissing) return failed(FailureCode::None, {});
    return failed(FailureCode::Certificate, name + " enthält kein Zertifikat");
  }
  std::string error;
  // installProjectCa leaves no CA when it rejects the content, so failed() is not needed.
  if (!installProjectCa(content, error)) return {FailureCode::Certificate, std::move(error)};
  return {};
}

}  // namespace mirel::net
