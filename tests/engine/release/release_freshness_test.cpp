/*
 * Checks how a release is held against what the client has already accepted. One fixed UTC text
 * form decides which times can be ordered; the parser refuses an expiry in another form, and
 * checkReleaseFreshness throws a Failure whose code tells an older release, another channel and an
 * expired one apart. The accepted channel and time are kept in accepted-release.json, and
 * latestKnownRelease picks between that record and a second one. Times are fixed values passed in
 * by the tests, so no result depends on the clock, and tests that touch the disk work in their own
 * ScratchFolder.
 */
#include "engine/release/release_freshness.h"

#include <gtest/gtest.h>

#include <iostream>

#include "engine/release/utc_time.h"
#include "platform/failure.h"
#include "support/fault_file_system.h"
#include "support/scratch_folder.h"

namespace mirel::engine {
namespace {

namespace fs = std::filesystem;
using platform::Failure;
using platform::FailureCode;
using test::ScratchFolder;

// With each field at a fixed width and only Z as the zone, sorting such texts also sorts the
// times. The rows break one property each, including "+026", a year that a lenient number parser
// would take, and second 60, so leap seconds are refused.
TEST(UtcTimeText, OnlyTheFormThePublisherWrites) {
  const struct {
    const char* text;
    bool accepted;
  } rows[] = {
      {"2026-12-17T20:00:00Z", true},       {"0000-01-01T00:00:00Z", true},
      {"9999-12-31T23:59:59Z", true},       {"", false},
      {"2026-12-17T20:00:00", false},        // no zone
      {"2026-12-17T20:00:00+01:00", false},  // an offset
      {"2026-12-17 20:00:00Z", false},       // a blank for the T
      {"2026-12-17T20:00:00.5Z", false},     // a fraction
      {"2026-13-17T20:00:00Z", false},       // month 13
      {"2026-00-17T20:00:00Z", false},      {"2026-12-32T20:00:00Z", false},
      {"2026-12-00T20:00:00Z", false},      {"2026-12-17T24:00:00Z", false},
      {"2026-12-17T20:60:00Z", false},      {"2026-12-17T20:00:60Z", false},
      {"2026-1a-17T20:00:00Z", false},      {"+026-12-17T20:00:00Z", false},
      {"2026-12-17t20:00:00z", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(isUtcTimeText(row.text), row.accepted);
  }
  using namespace std::chrono;
  // The 999 milliseconds are cut off, not rounded: 9.999 seconds give 09, not 10.
  EXPECT_EQ(utcTimeText(sys_days{year{2026} / 12 / 17} + hours{20} + minutes{5} + seconds{9} +
                        milliseconds{999}),
            "2026-12-17T20:05:09Z");
}

TEST(UtcTimeText, ReadableForPlayers) {
  // Only text that isUtcTimeText would accept is rearranged. Anything else, the empty text
  // included, comes back unchanged, so the function can be used on unchecked values.
  EXPECT_EQ(readableUtc("2026-12-18T13:49:19Z"), "18.12.2026, 13:49 UTC");
  EXPECT_EQ(readableUtc("2026-12-18T13:49:19+01:00"), "2026-12-18T13:49:19+01:00")
      << "not ours: left as it is";
  EXPECT_EQ(readableUtc(""), "");
}

TEST(ParseReleaseManifest, Expiry) {
  const auto manifest = [](const std::string& extra) {
    return "{\"channel\":\"c\",\"version\":\"v\"" + extra + ",\"files\":[]}";
  };
  // An empty expiresUtc means that the release does not expire. That is why a key that is present
  // but holds "" must be refused below: the two would look the same afterwards.
  EXPECT_EQ(parseReleaseManifest(manifest("")).expiresUtc, "");
  EXPECT_EQ(parseReleaseManifest(manifest(",\"expiresUtc\":\"2027-01-31T12:00:00Z\"")).expiresUtc,
            "2027-01-31T12:00:00Z");
  // An expiry the client cannot read must not pass as no expiry at all.
  for (const std::string refused :
       {",\"expiresUtc\":\"\"", ",\"expiresUtc\":\"next week\"", ",\"expiresUtc\":\"2027-01-31\"",
        ",\"expiresUtc\":null", ",\"expiresUtc\":1800000000"}) {
    SCOPED_TRACE(refused);
    try {
      parseReleaseManifest(manifest(refused));
      ADD_FAILURE() << "accepted";
    } catch (const Failure& failure) {
      EXPECT_EQ(failure.code(), FailureCode::BadManifest);
    }
  }
}

// Builds the struct directly, without the parser, so a table row can hold times in forms of its
// choice. The version is fixed at 1.0.0 because the refusal text quotes it.
ReleaseManifest manifestOf(const std::string& channel, const std::string& generatedUtc,
                           const std::string& expiresUtc = "") {
  ReleaseManifest manifest;
  manifest.channel = channel;
  manifest.version = "1.0.0";
  manifest.generatedUtc = generatedUtc;
  manifest.expiresUtc = expiresUtc;
  return manifest;
}

TEST(CheckReleaseFreshness, Table) {
  const std::string earlier = "2026-03-01T10:00:00Z";
  const std::string later = "2026-03-02T10:00:00Z";
  // `accepted` is the stored channel and time, `installedChannel` what installed.json names. The
  // latter counts only while the record has no channel. Times are compared only within one channel
  // and only when both are in the known form; otherwise there is no order and the release passes.
  // Each allowance lifts its own refusal alone, and none lifts an expiry. The expiry second itself
  // is still valid: with an expiry at 00:00:00 the release passes at 00:00:00 and fails at
  // 00:00:01.
  const struct {
    const char* why;
    ReleaseManifest manifest;
    AcceptedRelease accepted;
    std::string installedChannel;
    FreshnessRules rules;
    FailureCode expected;
  } rows[] = {
      {"a fresh installation takes anything",
       manifestOf("live", earlier),
       {},
       "",
       {},
       FailureCode::None},
      {"a newer release",
       manifestOf("live", later),
       {"live", earlier},
       "live",
       {},
       FailureCode::None},
      {"the same release again",
       manifestOf("live", earlier),
       {"live", earlier},
       "live",
       {},
       FailureCode::None},
      {"an older release",
       manifestOf("live", earlier),
       {"live", later},
       "live",
       {},
       FailureCode::OlderRelease},
      {"an older release the user asked for",
       manifestOf("live", earlier),
       {"live", later},
       "live",
       {.allowOlder = true},
       FailureCode::None},
      {"no time in the manifest: no order",
       manifestOf("live", ""),
       {"live", later},
       "live",
       {},
       FailureCode::None},
      {"a time in another form: no order",
       manifestOf("live", "01.03.2026"),
       {"live", later},
       "live",
       {},
       FailureCode::None},
      {"no time recorded: no order",
       manifestOf("live", earlier),
       {"live", ""},
       "live",
       {},
       FailureCode::None},
      {"another channel",
       manifestOf("test", later),
       {"live", earlier},
       "live",
       {},
       FailureCode::OtherChannel},
      {"another channel than installed.json names, before any record",
       manifestOf("test", later),
       {},
       "live",
       {},
       FailureCode::OtherChannel},
      {"the record's channel counts over installed.json's",
       manifestOf("test", later),
       {"test", earlier},
       "live",
       {},
       FailureCode::None},
      {"a switch the user asked for; older times of the old channel do not count",
       manifestOf("test", earlier),
       {"live", later},
       "live",
       {.allowOtherChannel = true},
       FailureCode::None},
      {"a downgrade allowance is no channel switch",
       manifestOf("test", later),
       {"live", earlier},
       "live",
       {.allowOlder = true},
       FailureCode::OtherChannel},
      {"expired",
       manifestOf("live", later, "2026-04-01T00:00:00Z"),
       {"live", earlier},
       "live",
       {.nowUtc = "2026-04-01T00:00:01Z"},
       FailureCode::ReleaseExpired},
      {"expired, and no allowance lifts it",
       manifestOf("live", later, "2026-04-01T00:00:00Z"),
       {},
       "",
       {.allowOlder = true, .allowOtherChannel = true, .nowUtc = "2027-01-01T00:00:00Z"},
       FailureCode::ReleaseExpired},
      {"valid up to the second it names",
       manifestOf("live", later, "2026-04-01T00:00:00Z"),
       {},
       "",
       {.nowUtc = "2026-04-01T00:00:00Z"},
       FailureCode::None},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    // None stands for "did not throw", so accepting and refusing rows share one comparison. The
    // text is kept only to explain a mismatch.
    FailureCode thrown = FailureCode::None;
    std::string text;
    try {
      checkReleaseFreshness(row.manifest, row.accepted, row.installedChannel, row.rules);
    } catch (const Failure& failure) {
      thrown = failure.code();
      text = failure.what();
    }
    EXPECT_EQ(thrown, row.expected) << text;
  }
}

TEST(CheckReleaseFreshness, TextsNameWhatWasRefused) {
  // Returns the empty string when nothing is thrown, so a missing refusal shows up as a failed
  // text comparison.
  const auto textOf = [](const ReleaseManifest& manifest, const AcceptedRelease& accepted,
                         const FreshnessRules& rules) {
    try {
      checkReleaseFreshness(manifest, accepted, "", rules);
    } catch (const Failure& failure) {
      return std::string(failure.what());
    }
    return std::string();
  };
  // The messages are shown to players, so the times appear in the form readableUtc gives, not as
  // stored: 2026-03-01T10:00:00Z becomes 01.03.2026, 10:00 UTC.
  EXPECT_EQ(
      textOf(manifestOf("live", "2026-03-01T10:00:00Z"), {"live", "2026-03-02T10:00:00Z"}, {}),
      "Der Server liefert ein älteres Release (1.0.0 vom 01.03.2026, 10:00 UTC) als das "
      "installierte (vom 02.03.2026, 10:00 UTC). Ein Zurückstufen muss ausdrücklich "
      "erlaubt werden.");
  EXPECT_EQ(
      textOf(manifestOf("test", ""), {"live", ""}, {}),
      "Der Server liefert den Kanal \"test\", installiert ist \"live\". Ein Kanalwechsel muss "
      "ausdrücklich erlaubt werden.");
  EXPECT_EQ(textOf(manifestOf("live", "", "2026-04-01T00:00:00Z"), {},
                   {.nowUtc = "2026-05-01T00:00:00Z"}),
            "Das Release auf dem Server ist abgelaufen (gültig bis 01.04.2026, 00:00 UTC). Der "
            "Server liefert einen veralteten Stand; bitte später erneut versuchen oder den Support "
            "fragen.");
}

TEST(AcceptedReleaseRecord, WrittenThroughTheOneWritePathAndReadBack) {
  ScratchFolder scratch;
  EXPECT_EQ(readAcceptedRelease(scratch.path()).channel, "") << "missing: empty";

  writeAcceptedRelease(scratch.path(), {"live", "2026-03-01T10:00:00Z"});
  // Pins the exact bytes on disk: two blanks of indentation and no newline at the end.
  EXPECT_EQ(test::readText(scratch / "accepted-release.json"),
            "{\n  \"channel\": \"live\",\n  \"generatedUtc\": \"2026-03-01T10:00:00Z\"\n}");
  const AcceptedRelease read = readAcceptedRelease(scratch.path());
  EXPECT_EQ(read.channel, "live");
  EXPECT_EQ(read.generatedUtc, "2026-03-01T10:00:00Z");

  // A full disk leaves the old record and names its cause.
  test::FaultFileSystem faults;
  // The fault file system replaces the default one only for the write below, which then fails as
  // on a full disk.
  faults.failWritesTo(scratch / "accepted-release.json");
  try {
    writeAcceptedRelease(scratch.path(), {"test", "2027-01-01T00:00:00Z"}, faults);
    ADD_FAILURE() << "written";
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.code(), FailureCode::FileSystem);
    EXPECT_STREQ(failure.what(), "cannot write accepted-release.json: No space left on device");
  }
  // The failed write carried the channel "test"; reading "live" proves that the old record was not
  // touched. The listing below adds that no temporary file stays behind.
  EXPECT_EQ(readAcceptedRelease(scratch.path()).channel, "live");
  EXPECT_EQ(test::namesIn(scratch.path()), std::vector<std::string>{"accepted-release.json"});
}

// A damaged record must read as an empty one and not throw, or a broken file would stop the run.
// `plant` creates the bad entry at the record's own path.
TEST(AcceptedReleaseRecord, UnreadableRecordsCountAsNone) {
  const struct {
    const char* why;
    std::function<void(const fs::path&)> plant;
    bool needsLink = false;
  } rows[] = {
      {"not JSON", [](const fs::path& file) { test::writeText(file, "{\"channel\": "); }},
      {"not an object", [](const fs::path& file) { test::writeText(file, "[\"live\"]"); }},
      {"members of another type",
       [](const fs::path& file) {
         // The JSON is valid and both keys exist, so only their types are wrong. Neither may be
         // converted to text.
         test::writeText(file, "{\"channel\": 1, \"generatedUtc\": []}");
       }},
      {"a folder", [](const fs::path& file) { fs::create_directories(file); }},
      {"a link, never followed at our own name",
       [](const fs::path& file) {
         // The target holds a readable record, so following the link would return "live" and fail
         // the row.
         test::writeText(file.parent_path() / "elsewhere.json", "{\"channel\": \"live\"}");
         fs::create_symlink(file.parent_path() / "elsewhere.json", file);
       },
       true},
      {"far too large",
       [](const fs::path& file) {
         // The text is complete, valid JSON with a channel of 102400 characters, so only a limit
         // on the size can make it count as no record.
         test::writeText(file, "{\"channel\": \"" + std::string(100 * 1024, 'x') + "\"}");
       }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    ScratchFolder scratch;
    // Creating symbolic links can need special rights, notably on Windows. Only this row is
    // skipped, with a note, and the others still run.
    if (row.needsLink && !test::canMakeSymlinks(scratch.path())) {
      std::cerr << "skipped row \"" << row.why << "\": " << test::kNoSymlinksReason << "\n";
      continue;
    }
    row.plant(scratch / "accepted-release.json");
    const AcceptedRelease read = readAcceptedRelease(scratch.path());
    EXPECT_EQ(read.channel, "");
    EXPECT_EQ(read.generatedUtc, "");
  }
}

// The release a run holds a manifest against: the later of the two records of one channel,
// so that losing or damaging either file lets no older release in.
TEST(LatestKnownRelease, TheLaterOfTheTwoRecords) {
  const AcceptedRelease early{"live", "2027-01-01T10:00:00Z"};
  const AcceptedRelease late{"live", "2027-01-02T10:00:00Z"};
  // For "yesterday" a plain text comparison would go wrong, since 'y' sorts after '2' and the
  // damaged time would win; a time in another form has to lose to a readable one. With two
  // channels the times are not compared, so the accepted record stands although it is a day
  // earlier.
  const struct {
    const char* why;
    AcceptedRelease accepted;
    AcceptedRelease recorded;
    AcceptedRelease latest;
  } rows[] = {
      {"both agree", late, late, late},
      {"accepted-release.json missing", {}, late, late},
      {"accepted-release.json damaged: a time of no known form", {"live", "yesterday"}, late, late},
      {"accepted-release.json older than the record", early, late, late},
      {"the record older (written before a switch back)", late, early, late},
      {"a record without a time, as written before it was kept", late, {"live", ""}, late},
      {"records of two channels: the accepted one stands",
       {"test", "2027-01-01T10:00:00Z"},
       late,
       {"test", "2027-01-01T10:00:00Z"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    // The argument order matters: the accepted record comes first, and it is the one that stands
    // when the channels differ.
    const AcceptedRelease latest = latestKnownRelease(row.accepted, row.recorded);
    EXPECT_EQ(latest.channel, row.latest.channel);
    EXPECT_EQ(latest.generatedUtc, row.latest.generatedUtc);
  }
}

}  // namespace
}  // namespace mirel::engine
