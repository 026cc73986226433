/*
 * Pins down how failures are numbered, named, carried and worded. A table holds each failure code
 * to its number and name. Guard tests run small bodies through runGuarded, which catches what they
 * throw and returns it as a GuardOutcome with code, detail and text; that outcome can be turned
 * back into a Failure. The last table maps system errors to the German words shown for them, with
 * the system's own message where there are none.
 */
#include "platform/failure.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "platform/thread_guard.h"

namespace mirel::platform {
namespace {

// Codes travel to the launcher's pages and into logs: their numbers and names never change.
TEST(FailureCode, NumbersAndNamesStayAsTheyAre) {
  const struct {
    FailureCode code;
    int32_t number;
    const char* name;
  } rows[] = {
      {FailureCode::None, 0, "none"},
      {FailureCode::Internal, 1, "internal"},
      {FailureCode::Transport, 2, "transport"},
      {FailureCode::Certificate, 3, "certificate"},
      {FailureCode::HttpStatus, 4, "http_status"},
      {FailureCode::IncompleteBody, 5, "incomplete"},
      {FailureCode::HashMismatch, 6, "hash_mismatch"},
      {FailureCode::Cancelled, 7, "cancelled"},
      {FailureCode::FileSystem, 8, "file_system"},
      {FailureCode::PolicyRefused, 9, "policy"},
      {FailureCode::BadManifest, 10, "bad_manifest"},
      {FailureCode::SignatureRejected, 11, "signature_rejected"},
      {FailureCode::LockBusy, 12, "lock_busy"},
      {FailureCode::NotEnoughSpace, 13, "no_space"},
      {FailureCode::InvalidRequest, 14, "invalid_request"},
      {FailureCode::LauncherTooOld, 15, "launcher_too_old"},
      {FailureCode::ReplyTooLarge, 16, "too_large"},
      {FailureCode::TooManyRedirects, 17, "redirects"},
      {FailureCode::OlderRelease, 18, "older_release"},
      {FailureCode::OtherChannel, 19, "other_channel"},
      {FailureCode::ReleaseExpired, 20, "expired"},
      {FailureCode::RedirectTooLarge, 21, "redirect_too_large"},
      {FailureCode::BadEncoding, 22, "bad_encoding"},
  };
  // Collects the names over the whole loop: insert reports false in its second member when a name
  // was there before, so two codes sharing one name fail even if both match their rows.
  std::set<std::string> names;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(static_cast<int32_t>(row.code), row.number);
    EXPECT_STREQ(failureCodeName(row.code), row.name);
    EXPECT_TRUE(names.insert(row.name).second) << "names are unique";
  }
  // 99 is not a number of the table. A value outside it must still give a printable name, not a
  // null pointer.
  EXPECT_STREQ(failureCodeName(FailureCode{99}), "unknown");
}

TEST(ThreadGuard, KeepsTheCodeOfWhatTheBodyThrew) {
  // The detail carries the HTTP status as a number beside the text, so a caller can read 503
  // without parsing the message.
  const GuardOutcome failure =
      runGuarded([] { throw Failure(FailureCode::HttpStatus, "HTTP status 503 for u", 503); });
  EXPECT_TRUE(failure.failed);
  EXPECT_EQ(failure.code, FailureCode::HttpStatus);
  EXPECT_EQ(failure.detail, 503);
  EXPECT_EQ(failure.text, "HTTP status 503 for u");
  // The way back: the outcome builds a Failure with the same code, detail and text, so nothing is
  // lost between catching and throwing again.
  const Failure again = failure.failure();
  EXPECT_EQ(again.code(), FailureCode::HttpStatus);
  EXPECT_EQ(again.detail(), 503);
  EXPECT_STREQ(again.what(), "HTTP status 503 for u");

  const GuardOutcome fine = runGuarded([] {});
  EXPECT_FALSE(fine.failed);
  EXPECT_EQ(fine.code, FailureCode::None);

  // An int is no std::exception and has no text to take over, so the guard must catch it
  // separately and fill in the general code and a fixed text.
  const GuardOutcome other = runGuarded([] { throw 7; });
  EXPECT_TRUE(other.failed);
  EXPECT_EQ(other.code, FailureCode::Internal);
  EXPECT_EQ(other.text, "unknown failure");
}

// The errors a player meets on an installation folder, in words; the rest in the system's own.
TEST(FileErrorWords, PermissionIsNotAMissingFile) {
  const struct {
    const char* why;
    std::errc error;
    // The last row takes its expected text from the standard library at run time, as the system's
    // messages differ between platforms.
    std::string words;
  } rows[] = {
      {"no write access to the folder", std::errc::permission_denied, "keine Berechtigung"},
      {"an operation only the owner may do", std::errc::operation_not_permitted,
       "keine Berechtigung"},
      {"a read-only mount", std::errc::read_only_file_system, "nur lesbar"},
      {"really missing", std::errc::no_such_file_or_directory, "nicht vorhanden"},
      {"a full disk", std::errc::no_space_on_device, "Datenträger voll"},
      {"anything else", std::errc::too_many_files_open,
       std::make_error_code(std::errc::too_many_files_open).message()},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    EXPECT_EQ(fileErrorWords(std::make_error_code(row.error)), row.words);
  }
}

}  // namespace
}  // namespace mirel::platform
