#include "platform/failure.h"

namespace mirel::platform {

const char* failureCodeName(FailureCode code) noexcept {
  switch (code) {
    case FailureCode::None: return "none";
    case FailureCode::Internal: return "internal";
    case FailureCode::Transport: return "transport";
    case FailureCode::Certificate: return "certificate";
    case FailureCode::HttpStatus: return "http_status";
    case FailureCode::IncompleteBody: return "incomplete";
    case FailureCode::HashMismatch: return "hash_mismatch";
    case FailureCode::Cancelled: return "cancelled";
    case FailureCode::FileSystem: return "file_system";
    case FailureCode::PolicyRefused: return "policy";
    case FailureCode::BadManifest: return "bad_manifest";
    case FailureCode::SignatureRejected: return "signature_rejected";
    case FailureCode::LockBusy: return "lock_busy";
    case FailureCode::NotEnoughSpace: return "no_space";
    case FailureCode::InvalidRequest: return "invalid_request";
    case FailureCode::LauncherTooOld: return "launcher_too_old";
    case FailureCode::ReplyTooLarge: return "too_large";
    case FailureCode::TooManyRedirects: return "redirects";
    case FailureCode::OlderRelease: return "older_release";
    case FailureCode::OtherChannel: return "other_channel";
    case FailureCode::ReleaseExpired: return "expired";
    case FailureCode::RedirectTooLarge: return "redirect_too_large";
    case FailureCode::BadEncoding: return "bad_encoding";
  }
  return "unknown";
}

std::string fileErrorWords(std::error_code error) {
  if (error == std::errc::permission_denied || error == std::errc::operation_not_permitted) {
    return "keine Berechtigung";
  }
  if (error == std::errc::read_only_file_system) return "nur lesbar";
  if (error == std::errc::no_such_file_or_directory) return "nicht vorhanden";
  if (error == std::errc::no_space_on_device) return "Datenträger voll";
  return error.message();
}

}  // namespace mirel::platform
