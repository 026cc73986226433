// Crash reports: the scan of the client's folder, the consent file, the markers, the pending
// event, and the upload checked byte for byte by a loopback server.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <random>
#include <thread>

#include <nlohmann/json.hpp>

#include "launcher/crash/crash_commands.h"
#include "launcher/crash/crash_reports.h"
#include "launcher/crash/crash_upload.h"
#include "net/http_client.h"
#include "net/transport_codes.h"
#include "support/file_text.h"
#include "support/scratch_folder.h"
#include "support/test_http_server.h"
#include "support/test_socket.h"

namespace mirel::test {
namespace {

namespace fs = std::filesystem;

// A path as it stands inside a JSON string of an event (Windows' "\\" escaped).
std::string inJson(const fs::path& path) {
  // dump() puts one quote on each side of the text; taking size() - 2 characters from position 1
  // removes both and leaves the escapes in place.
  const std::string quoted = nlohmann::json(path.string()).dump();
  return quoted.substr(1, quoted.size() - 2);
}
using namespace std::string_literals;
using launcher::CrashReport;

// The keys are not sorted and extra is a field the scan does not read. Both matter later: the
// uploaded meta part must come out sorted and must still contain extra.
const char kMeta[] =
    R"({"buildId":"b-77","clientVersion":"1.4.2","exceptionCode":"0xC0000005","crashUtc":"2026-03-01T10:00:00Z","extra":{"z":1}})";

// GoogleTest builds a new fixture for each test, so reports, markers and consent from one test are
// not seen by another.
class CrashReportsTest : public ::testing::Test {
 protected:
  // Plants one report below "crashes". An empty meta or a null dumpName leaves that file out,
  // which is how the tests make incomplete reports or free a name for a link. Calling it for a
  // folder that already exists is fine, since create_directories accepts that.
  fs::path report(const std::string& name, const std::string& meta, const char* dumpName,
                  const std::string& dump = "DUMP") {
    fs::path dir = client_ / "crashes" / name;
    fs::create_directories(dir);
    if (!meta.empty()) writeFile(dir / "meta.json", meta);
    if (dumpName) writeFile(dir / dumpName, dump);
    return dir;
  }

  // Must stay above client_: members are initialized in the order of declaration, and client_ is
  // built from this folder.
  ScratchFolder folder_{"launcher"};
  fs::path client_ = folder_ / "mirel-client";
};

// Eight entries are planted and three come back. A report needs both meta.json and a dump, must
// carry neither marker, and must be a folder, so d to h each miss one of these conditions.
TEST_F(CrashReportsTest, TheScanListsPendingReportsInPathOrder) {
  // Planted ahead of a and b, so the expected order a, b, c differs from the order of creation.
  report("c-coreinfo", kMeta, "coreinfo.txt");
  // buildId is a number here. The text search passes over 42 and takes the next quoted text, which
  // is the key note.
  report("a-minidump", R"({"buildId":42,"note":"x","clientVersion":"2.0"})", "minidump.dmp");
  fs::path both = report("b-both", R"({"crashUtc":""})", "minidump.dmp");
  writeFile(both / "coreinfo.txt", "text");
  report("d-dump-only", "", "minidump.dmp");
  report("e-meta-only", kMeta, nullptr);
  fs::path uploaded = report("f-uploaded", kMeta, "minidump.dmp");
  // Apart from the marker this report is complete, so the marker alone must keep it off the list;
  // the same goes for the discarded one.
  writeFile(uploaded / "uploaded.flag", "1\n");
  fs::path discarded = report("g-discarded", kMeta, "minidump.dmp");
  writeFile(discarded / "discarded.flag", "1\n");
  writeFile(client_ / "crashes" / "h-a-file", kMeta);

  std::vector<CrashReport> reports = launcher::scanCrashReports(client_);
  // ASSERT and not EXPECT, because the lines below index into the vector and would read past its
  // end if the scan found fewer.
  ASSERT_EQ(reports.size(), 3u);

  EXPECT_EQ(reports[0].dir, client_ / "crashes" / "a-minidump");
  EXPECT_EQ(reports[0].buildId, "note") << "a number: the next quoted text after the colon";
  EXPECT_EQ(reports[0].clientVersion, "2.0");
  EXPECT_EQ(reports[0].crashUtc, "a-minidump") << "no crashUtc: the folder's name";

  EXPECT_EQ(reports[1].dumpPath, both / "minidump.dmp") << "the minidump wins over coreinfo";
  EXPECT_EQ(reports[1].crashUtc, "b-both") << "an empty crashUtc counts as none";

  EXPECT_EQ(reports[2].dumpPath, client_ / "crashes" / "c-coreinfo" / "coreinfo.txt");
  EXPECT_EQ(reports[2].metaPath, client_ / "crashes" / "c-coreinfo" / "meta.json");
  EXPECT_EQ(reports[2].buildId, "b-77");
  EXPECT_EQ(reports[2].exceptionCode, "0xC0000005");
  EXPECT_EQ(reports[2].crashUtc, "2026-03-01T10:00:00Z");

  // A folder that does not exist gives an empty list and no exception: a client that never crashed
  // may have no such folder.
  EXPECT_TRUE(launcher::scanCrashReports(folder_ / "nothing-here").empty());
}

TEST_F(CrashReportsTest, TheScanTakesOnlyRealFoldersAndRegularFiles) {
  // Creating links can be refused by the system, for instance on Windows without the needed right;
  // nothing below could then be planted.
  if (!test::canMakeSymlinks(folder_.path())) GTEST_SKIP() << test::kNoSymlinksReason;
  const fs::path secret = folder_ / "id_ed25519";
  writeFile(secret, "PRIVATE KEY");
  // A complete report outside the client's folder. Were a link to it followed, the scan would find
  // both files and list it, so an empty result shows that the link was not followed.
  const fs::path elsewhere = folder_ / "elsewhere";
  fs::create_directories(elsewhere);
  writeFile(elsewhere / "meta.json", kMeta);
  writeFile(elsewhere / "minidump.dmp", "DUMP");
  fs::create_directories(client_ / "crashes");

  struct Case {
    const char* why;
    // Receives a path that does not exist yet, so a row can create it as a folder through report()
    // or make the path itself a link.
    std::function<void(const fs::path& dir)> plant;  // dir: the report folder's name
    bool listed;
    const char* dumpName;  // the dump taken when listed
  };
  const Case cases[] = {
      {"a minidump linked to the player's key is no dump",
       [&](const fs::path& dir) {
         // No dump is written, because create_symlink fails when the name is already taken.
         report(dir.filename().string(), kMeta, nullptr);
         fs::create_symlink(secret, dir / "minidump.dmp");
       },
       false, nullptr},
      {"beside a linked minidump a real coreinfo is taken",
       [&](const fs::path& dir) {
         report(dir.filename().string(), kMeta, "coreinfo.txt");
         fs::create_symlink(secret, dir / "minidump.dmp");
       },
       true, "coreinfo.txt"},
      {"a linked meta.json makes no report",
       [&](const fs::path& dir) {
         // The dump is a regular file here, so the linked meta.json is the one reason for the
         // report to be dropped.
         report(dir.filename().string(), "", "minidump.dmp");
         fs::create_symlink(elsewhere / "meta.json", dir / "meta.json");
       },
       false, nullptr},
      {"a report folder that is a link is not followed",
       [&](const fs::path& dir) { fs::create_directory_symlink(elsewhere, dir); }, false, nullptr},
      {"a FIFO as dump neither blocks nor counts",
       [&](const fs::path& dir) {
         report(dir.filename().string(), kMeta, nullptr);
#ifndef _WIN32  // Windows folders hold no FIFO: there the dump is simply missing
         // Opening a FIFO for reading waits until somebody writes to it. The scan has to look at
         // the file type before opening, otherwise this row would hang instead of failing.
         ASSERT_TRUE(test::makeFifo(dir / "minidump.dmp"));
#endif
       },
       false, nullptr},
      {"a plain report still counts",
       [&](const fs::path& dir) { report(dir.filename().string(), kMeta, "minidump.dmp"); }, true,
       "minidump.dmp"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.why);
    // Each row starts from an empty folder. remove_all deletes links themselves and not what they
    // point to, so the key file and the complete report outside survive from row to row.
    fs::remove_all(client_ / "crashes");
    fs::create_directories(client_ / "crashes");
    const fs::path dir = client_ / "crashes" / "r";
    row.plant(dir);
    std::vector<CrashReport> reports = launcher::scanCrashReports(client_);
    // The count is checked before the dump path is read; rows that expect no report stop here.
    ASSERT_EQ(reports.size(), row.listed ? 1u : 0u);
    if (row.listed) {
      EXPECT_EQ(reports[0].dumpPath, dir / row.dumpName);
    }
  }

  // Markers never land outside: not through a linked report folder, not through a linked
  // "crashes", not anywhere but directly below "crashes".
  fs::remove_all(client_ / "crashes");
  fs::create_directories(client_ / "crashes");
  fs::create_directory_symlink(elsewhere, client_ / "crashes" / "linked");
  // The two calls break one rule each: linked lies directly below "crashes" but is a link, while
  // elsewhere is a real folder in the wrong place. The flag names differ, so a failure shows which
  // rule gave way.
  launcher::markCrashUploaded(client_ / "crashes" / "linked");
  launcher::markCrashDiscarded(elsewhere);
  EXPECT_FALSE(fs::exists(elsewhere / "uploaded.flag"));
  EXPECT_FALSE(fs::exists(elsewhere / "discarded.flag"));

  fs::remove_all(client_ / "crashes");
  // The link is made before its target exists; the next line then creates the target together with
  // a report folder in it.
  fs::create_directory_symlink(folder_ / "other-crashes", client_ / "crashes");
  fs::create_directories(folder_ / "other-crashes" / "r");
  writeFile(folder_ / "other-crashes" / "r" / "meta.json", kMeta);
  writeFile(folder_ / "other-crashes" / "r" / "minidump.dmp", "DUMP");
  EXPECT_TRUE(launcher::scanCrashReports(client_).empty()) << "\"crashes\" itself is a link";
  // Seen as text this path lies directly below "crashes", and r is a real folder. Checking
  // "crashes" itself for a link is what has to stop the marker.
  launcher::markCrashUploaded(client_ / "crashes" / "r");
  EXPECT_FALSE(fs::exists(folder_ / "other-crashes" / "r" / "uploaded.flag"));
}

// The search looks for the key in quotes, then for a colon, then for the next quoted text, without
// knowing JSON. In {"x":"buildId","y":"z"} it hits buildId as a value, moves on to the colon after
// "y" and returns z. The value ends at the first quote, even an escaped one, so the backslash
// before it stays in the result.
TEST(ReadMetaString, IsAPlainTextSearch) {
  struct Case {
    const char* why;
    const char* text;
    const char* key;
    const char* value;
  };
  const Case cases[] = {
      {"a string value", R"({"buildId": "abc"})", "buildId", "abc"},
      {"the first occurrence of the quoted key, even as a value",
       R"({"x":"buildId","y":"z","buildId":"b"})", "buildId", "z"},
      {"a number takes the next quoted text", R"({"buildId": 5, "k": "v"})", "buildId", "k"},
      {"no escape handling", R"({"buildId":"a\"b"})", "buildId", "a\\"},
      {"missing key", R"({"other":"v"})", "buildId", ""},
      {"no closing quote", R"({"buildId":"open)", "buildId", ""},
      {"the key must be quoted", R"({buildId:"v"})", "buildId", ""},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.why);
    EXPECT_EQ(launcher::readMetaString(row.text, row.key), row.value);
  }
}

// Whatever is not exactly one of the three words counts as ask, so a damaged or missing file never
// turns into consent to upload.
TEST_F(CrashReportsTest, ConsentIsOneOfThreeExactWords) {
  struct Case {
    const char* why;
    const char* content;  // null: no file
    const char* consent;
  };
  const Case cases[] = {
      {"always", "always", "always"},
      {"never", "never", "never"},
      {"ask", "ask", "ask"},
      {"white space around the word is skipped", "  never\r\n", "never"},
      {"letter case counts", "Always", "ask"},
      {"another word", "sometimes", "ask"},
      {"a longer word", "alwaysx", "ask"},
      {"an empty file", "", "ask"},
      {"no file", nullptr, "ask"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.why);
    // Clears the file of the row before, so that the row with null content really runs without
    // one. Removing a file that is not there is no error.
    fs::remove(client_ / "crash-consent.txt");
    if (row.content) writeFile(client_ / "crash-consent.txt", row.content);
    EXPECT_EQ(launcher::readCrashConsent(client_), row.consent);
  }
}

TEST_F(CrashReportsTest, ConsentAndMarkersAreWrittenAsTheClientReadsThem) {
  // Neither folder of this path exists yet; storing the consent has to create them.
  fs::path fresh = folder_ / "new" / "mirel-client";
  launcher::writeCrashConsent(fresh, "always");
  EXPECT_EQ(readFile(fresh / "crash-consent.txt"), "always") << "no line break";
  EXPECT_EQ(launcher::readCrashConsent(fresh), "always");

  fs::path dir = report("r", kMeta, "minidump.dmp");
  launcher::markCrashUploaded(dir);
  EXPECT_EQ(readFile(dir / "uploaded.flag"), "1\n");
  // The report already carries the other marker: the two are separate files, and setting one
  // neither needs nor removes the other.
  launcher::markCrashDiscarded(dir);
  EXPECT_EQ(readFile(dir / "discarded.flag"), "1\n");
  launcher::markCrashUploaded(folder_ / "gone" / "r");  // ignored
  // Unlike storing the consent, setting a marker must not create folders: a report that has
  // vanished stays gone.
  EXPECT_FALSE(fs::exists(folder_ / "gone"));
}

TEST_F(CrashReportsTest, ThePendingEvent) {
  // Without an upload URL the event is a fixed text with type in front; the built event further
  // down has sorted keys. Both spellings are compared byte for byte, so they cannot simply be
  // merged.
  EXPECT_EQ(launcher::buildCrashPendingEvent("", client_),
            R"({"type":"crash.pending","consent":"ask","reports":[]})");
  fs::path dir = report("r1", kMeta, "coreinfo.txt");
  // Consent "never" does not hide the reports: the event carries the word and the list side by
  // side.
  writeFile(client_ / "crash-consent.txt", "never");
  // What counts here is that the URL is not empty. This test starts no server, and building the
  // event does not need one.
  EXPECT_EQ(launcher::buildCrashPendingEvent("http://127.0.0.1:1/upload", client_),
            R"({"consent":"never","reports":[{"buildId":"b-77","clientVersion":"1.4.2",)"
            R"("crashUtc":"2026-03-01T10:00:00Z","dir":")" +
                inJson(dir) + R"(","exceptionCode":"0xC0000005"}],"type":"crash.pending"})");
  EXPECT_EQ(launcher::buildCrashPendingEvent("", client_),
            R"({"type":"crash.pending","consent":"ask","reports":[]})")
      << "no upload URL: no scan, no consent";
}

// The collection service: records each upload and answers as told.
class CrashUploadTest : public CrashReportsTest {
 protected:
  // Builds the form by hand instead of calling launcher code, so a mistake there cannot cancel
  // itself out. The file name in the dump part is always minidump.dmp, also for a coreinfo.txt,
  // and the line break before the closing boundary belongs to the boundary and not to the dump.
  std::string expectedBody(const std::string& metaPart, const std::string& dump) {
    return "--" + std::string(launcher::kCrashBoundary) + "\r\n" +
           "Content-Disposition: form-data; name=\"meta\"; filename=\"meta.json\"\r\n" +
           "Content-Type: application/json\r\n\r\n" + metaPart + "\r\n" + "--" +
           launcher::kCrashBoundary + "\r\n" +
           "Content-Disposition: form-data; name=\"dump\"; filename=\"minidump.dmp\"\r\n" +
           "Content-Type: application/octet-stream\r\n\r\n" + dump + "\r\n--" +
           launcher::kCrashBoundary + "--\r\n";
  }

  // The command as the launcher runs it: the action, then the pending event.
  void uploadCommand(const std::string& url, const std::string& dir, bool includeAccount,
                     const std::string& consent, const std::string& account) {
    // Result events are appended as they are reported. The pending event is built after the
    // uploads are through, so it shows the markers they have just set.
    launcher::uploadCrashReportsOnCommand(url, client_, dir, includeAccount, consent, account,
                                          [this](std::string event) { events_.push_back(event); });
    events_.push_back(launcher::buildCrashPendingEvent(url, client_));
  }
  // The pending event goes out before any upload is tried. A second one follows if the upload call
  // returns true, so consent "ask" leaves one event and "always" with a pending report leaves two.
  void afterReady(const std::string& url) {
    events_.push_back(launcher::buildCrashPendingEvent(url, client_));
    if (launcher::uploadCrashReportsAfterReady(url, client_)) {
      events_.push_back(launcher::buildCrashPendingEvent(url, client_));
    }
  }

  // The handler copies this for each request, so a test changes the reply by assigning to it
  // before the upload starts. It is declared before server_ and therefore outlives it when the
  // fixture is destroyed.
  TestResponse answer_ = respond(201, R"({"id":"c-1","signature":"sig"})");
  TestHttpServer server_{[this](const TestRequest&) { return answer_; }};
  std::vector<std::string> events_;
};

TEST_F(CrashUploadTest, TheBodyIsTheExactMultipartFormWithCoreinfoAsTheDump) {
  // The dump contains a line break and a zero byte to show that it is sent as raw bytes. "\0x" is
  // a zero byte followed by the letter x, and the s suffix keeps both; a plain literal would end
  // at the zero.
  report("r", kMeta, "coreinfo.txt", "core\r\ninfo\0x"s);
  std::vector<CrashReport> reports = launcher::scanCrashReports(client_);
  ASSERT_EQ(reports.size(), 1u);
  launcher::CrashUploadResult result =
      launcher::uploadCrashReport(server_.url("/crash"), reports[0], true, "anna");
  ASSERT_TRUE(result.ok()) << result.message;
  EXPECT_EQ(result.status, 201);
  EXPECT_EQ(result.id, "c-1");
  EXPECT_EQ(result.signature, "sig");

  ASSERT_EQ(server_.requests().size(), 1u);
  TestRequest request = server_.requests()[0];
  EXPECT_EQ(request.method, "POST");
  // The boundary is spelled out here, while expectedBody uses the constant. Changing the constant
  // therefore shows up in this check.
  EXPECT_EQ(request.header("Content-Type"),
            "multipart/form-data; boundary=----mirelCrashBoundary7MA4YWxk");
  // The two account fields are merged into the client's own meta and all keys are sorted:
  // accountName comes first although the file starts with buildId. The unknown extra is kept.
  const std::string metaPart =
      R"({"accountName":"anna","buildId":"b-77","clientVersion":"1.4.2","crashUtc":"2026-03-01T10:00:00Z",)"
      R"("exceptionCode":"0xC0000005","extra":{"z":1},"includeAccount":true})";
  EXPECT_EQ(request.body, expectedBody(metaPart, "core\r\ninfo\0x"s));
}

// An account goes out if the flag is set and a name is known; with either missing, the part says
// false and carries an empty name. The second row shows that a name already in the file is
// overwritten as well. Text that cannot be read as an object is passed on untouched, without
// account fields.
TEST_F(CrashUploadTest, MetaPartAccountFields) {
  struct Case {
    const char* why;
    std::string meta;
    bool includeAccount;
    const char* account;
    std::string part;
  };
  // The outer object is one level itself, so kCrashMetaDepthLimit - 1 arrays inside it reach the
  // limit exactly and the fields are still added. The row with 100000 arrays is far past it and
  // must come back unchanged.
  const Case cases[] = {
      {"include without a signed-in user sends false and an empty name", R"({"b":1,"a":2})", true,
       "", R"({"a":2,"accountName":"","b":1,"includeAccount":false})"},
      {"a name without the flag is not sent", R"({"accountName":"old"})", false, "anna",
       R"({"accountName":"","includeAccount":false})"},
      {"text that is not a JSON object goes as it is", "not json {", true, "anna", "not json {"},
      {"a JSON array too", "[1,2]", true, "anna", "[1,2]"},
      {"nesting deep enough to overflow the stack of a recursive writer goes as it is",
       R"({"a":)" + std::string(100000, '[') + std::string(100000, ']') + "}", true, "anna",
       R"({"a":)" + std::string(100000, '[') + std::string(100000, ']') + "}"},
      {"nesting at the bound is still read",
       R"({"a":)" + std::string(launcher::kCrashMetaDepthLimit - 1, '[') +
           std::string(launcher::kCrashMetaDepthLimit - 1, ']') + "}",
       false, "",
       R"({"a":)" + std::string(launcher::kCrashMetaDepthLimit - 1, '[') +
           std::string(launcher::kCrashMetaDepthLimit - 1, ']') +
           R"(,"accountName":"","includeAccount":false})"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.why);
    EXPECT_EQ(launcher::buildCrashMetaPart(row.meta, row.includeAccount, row.account), row.part);
  }
}

// This check must not recurse itself, as it decides whether a text is shallow enough to be parsed.
TEST(JsonNestingWithin, CountsOnlyBracketsOutsideStrings) {
  struct Case {
    const char* why;
    std::string text;
    bool within;  // at a limit of 2
  };
  // In the last row four closers come first. Counting down to -4 would let the three openers end
  // at -1 and pass; the depth has to stop at zero, so they reach 3 and break the limit of 2. In
  // the row before, the string ends after the escaped backslash, so the three brackets behind the
  // object count.
  const Case cases[] = {
      {"two levels", R"({"a":[1]})", true},
      {"three levels", R"({"a":[[1]]})", false},
      {"brackets inside a string do not count", R"({"a":"[[[[{{{{"})", true},
      {"an escaped quote does not end the string", R"({"a":"\"[[[[["})", true},
      {"an escaped backslash does", R"({"a":"\\"}[[[)", false},
      {"stray closers do not buy depth", R"(]]]]{[[)", false},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.why);
    EXPECT_EQ(launcher::jsonNestingWithin(row.text, 2), row.within);
  }
}

TEST_F(CrashUploadTest, RepliesAndFailures) {
  report("r", kMeta, "minidump.dmp", "MDMP");
  // Scanned once and used for all calls below: uploadCrashReport works from the paths in this
  // value, so copies with changed paths can play damaged reports.
  CrashReport good = launcher::scanCrashReports(client_).at(0);
  struct Case {
    const char* why;
    TestResponse answer;
    bool ok;
    int status;
    const char* error;
  };
  const Case cases[] = {
      {"a 201 with an HTML body is a success without id", respond(201, "<html>danke</html>"), true,
       201, ""},
      {"200 with JSON lacking the fields", respond(200, R"({"other":1})"), true, 200, ""},
      {"an error status", respond(500, "kaputt"), false, 500, "Server antwortete 500"},
      {"a redirect is no confirmation", respond(302, ""), false, 302, "Server antwortete 302"},
  };
  // The status alone decides about success. A reply body that is HTML or lacks the fields leaves
  // id and signature empty but does not turn a 201 into a failure.
  for (const Case& row : cases) {
    SCOPED_TRACE(row.why);
    answer_ = row.answer;
    launcher::CrashUploadResult result =
        launcher::uploadCrashReport(server_.url("/c"), good, false, "");
    EXPECT_EQ(result.ok(), row.ok);
    EXPECT_EQ(result.status, row.status);
    EXPECT_EQ(result.message, row.error);
    EXPECT_EQ(result.id, "");
    EXPECT_EQ(result.signature, "");
  }

  // Without a URL the call ends with its own code, so the page can tell a missing setting from a
  // failed transfer.
  launcher::CrashUploadResult noUrl = launcher::uploadCrashReport("", good, false, "");
  EXPECT_EQ(noUrl.message, "Keine Crash-Upload-URL konfiguriert.");
  EXPECT_EQ(noUrl.code, "no_upload_url");

  CrashReport noMeta = good;
  noMeta.metaPath = folder_ / "missing.json";
  EXPECT_EQ(launcher::uploadCrashReport(server_.url("/c"), noMeta, false, "").message,
            "meta.json fehlt.");
  writeFile(folder_ / "empty.json", "");
  // An empty meta.json is treated like a missing one and gives the same message.
  noMeta.metaPath = folder_ / "empty.json";
  EXPECT_EQ(launcher::uploadCrashReport(server_.url("/c"), noMeta, false, "").message,
            "meta.json fehlt.");

  CrashReport emptyDump = good;
  writeFile(folder_ / "empty.dmp", "");
  emptyDump.dumpPath = folder_ / "empty.dmp";
  EXPECT_EQ(launcher::uploadCrashReport(server_.url("/c"), emptyDump, false, "").message,
            "Dump-Datei leer oder fehlt.");
  // The same rule for the dump: missing and empty are one failure. The text was compared above,
  // the code is compared here.
  emptyDump.dumpPath = folder_ / "missing.dmp";
  EXPECT_EQ(launcher::uploadCrashReport(server_.url("/c"), emptyDump, false, "").code,
            "dump_missing");
}

TEST_F(CrashUploadTest, AServiceThatNeverStopsAnsweringOrNeverAnswersIsLeft) {
  report("r", kMeta, "minidump.dmp", "MDMP");
  const CrashReport good = launcher::scanCrashReports(client_).at(0);

  // This reply has no end, so waiting for it to finish would never return. The client has to give
  // up at a size bound, and the message says so although the service did answer.
  answer_ = respondEndlessly('x', 64 * 1024);
  launcher::CrashUploadResult endless =
      launcher::uploadCrashReport(server_.url("/c"), good, false, "");
  EXPECT_FALSE(endless.ok());
  EXPECT_EQ(endless.code, launcher::kCrashNetwork);
  EXPECT_EQ(endless.message, net::kReplyTooLargeText);

  // The first half has already run at this point; just the wait for a silent server is left out
  // under Wine.
  if (runsUnderWine()) GTEST_SKIP() << net::test_codes::kWineWaitsForTheServer;
  // A service that keeps the connection open without a word: the closing launcher cancels.
  answer_ = respond(201, "{}");
  // Far longer than a test may take: if cancelling did not work, the run would visibly hang here
  // instead of passing by chance.
  answer_.delayBeforeAnswer = std::chrono::minutes(10);
  net::RunControl control;
  // The upload blocks this thread, so the cancel has to come from another one. The 300
  // milliseconds give the request time to get under way.
  std::thread closing([&control] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    control.cancel();
  });
  launcher::CrashUploadResult silent =
      launcher::uploadCrashReport(server_.url("/c"), good, false, "", &control);
  // Needed before control goes out of scope, as the thread holds a reference to it. Destroying a
  // std::thread that was not joined would also end the program.
  closing.join();
  EXPECT_FALSE(silent.ok());
  EXPECT_EQ(silent.code, launcher::kCrashNetwork);
  server_.stop();
}

TEST_F(CrashUploadTest, OnlyRegularFilesOfBoundedSizeAreSent) {
  if (!canMakeSymlinks(folder_.path())) GTEST_SKIP() << kNoSymlinksReason;
  fs::path dir = report("r", kMeta, "minidump.dmp", "MDMP");
  // Taken while both files are still real. The paths stay the same afterwards, so the upload has
  // to check the files again and cannot rely on the scan.
  const CrashReport scanned = launcher::scanCrashReports(client_).at(0);

  // Swapped for links between the scan and the upload.
  writeFile(folder_ / "id_ed25519", "PRIVATE KEY");
  fs::remove(dir / "minidump.dmp");
  fs::create_symlink(folder_ / "id_ed25519", dir / "minidump.dmp");
  // A link is reported just like a missing dump; the key file behind it is not read into the
  // request.
  EXPECT_EQ(launcher::uploadCrashReport(server_.url("/c"), scanned, false, "").code,
            launcher::kCrashDumpMissing);
  // A proper dump under another name, so that the next failure can come from the linked meta.json
  // alone.
  writeFile(dir / "real.dmp", "MDMP");
  CrashReport linkedMeta = scanned;
  linkedMeta.dumpPath = dir / "real.dmp";
  writeFile(folder_ / "meta.json", kMeta);
  fs::remove(dir / "meta.json");
  fs::create_symlink(folder_ / "meta.json", dir / "meta.json");
  EXPECT_EQ(launcher::uploadCrashReport(server_.url("/c"), linkedMeta, false, "").code,
            launcher::kCrashMetaMissing);

  // One byte over the bound (a sparse file: nothing is written to the disk).
  fs::remove(dir / "meta.json");
  // The link is removed first; writing through it would have changed the file outside and left the
  // link in place.
  writeFile(dir / "meta.json", kMeta);
  // The paths in linkedMeta now lead to regular files again, so the size is the one thing left to
  // refuse.
  fs::resize_file(dir / "real.dmp", launcher::kCrashDumpLimit + 1);
  launcher::CrashUploadResult tooLarge =
      launcher::uploadCrashReport(server_.url("/c"), linkedMeta, false, "");
  EXPECT_EQ(tooLarge.code, launcher::kCrashDumpTooLarge);
  EXPECT_TRUE(server_.requests().empty()) << "nothing reached the service";
}

TEST_F(CrashUploadTest, ALargeDumpArrivesWhole) {
  // 5242897 bytes: the odd 17 keep the length from being a multiple of a usual buffer size, so a
  // lost last block would show.
  std::string dump(5 * 1024 * 1024 + 17, '\0');
  // The fixed seed gives the same bytes in each run, so a failure can be repeated.
  std::mt19937 random(7);
  // The cast keeps the low eight bits, so zero bytes and line breaks turn up inside the dump too.
  for (char& byte : dump) byte = static_cast<char>(random());
  report("big", kMeta, "minidump.dmp", dump);
  launcher::CrashUploadResult result = launcher::uploadCrashReport(
      server_.url("/c"), launcher::scanCrashReports(client_).at(0), false, "");
  ASSERT_TRUE(result.ok()) << result.message;
  std::string metaPart = launcher::buildCrashMetaPart(kMeta, false, "");
  // Compared with == inside EXPECT_TRUE, because EXPECT_EQ would print both bodies of more than
  // five megabytes on a mismatch.
  EXPECT_TRUE(server_.requests().at(0).body == expectedBody(metaPart, dump));
}

TEST_F(CrashUploadTest, AnUploadBrokenOffMidBodyLeavesTheReportPending) {
  // A server of its own in place of server_: it stops taking the body after 1000 bytes, while the
  // dump below has four megabytes, so the break falls in the middle of the transfer.
  TestHttpServer cutting([](const TestRequest&) { return respond(201, "{}"); },
                         {.cutRequestBodyAfter = 1000});
  fs::path dir = report("r", kMeta, "minidump.dmp", std::string(4 * 1024 * 1024, 'd'));
  // An empty dir means all pending reports; here there is one. Consent "always" is passed along to
  // show that it is not stored without a success.
  uploadCommand(cutting.url("/c"), "", false, "always", "");
  ASSERT_EQ(cutting.requests().size(), 1u);
  EXPECT_EQ(cutting.requests()[0].body.size(), 1000u) << "the server saw only the start";
  EXPECT_FALSE(fs::exists(dir / "uploaded.flag"));
  EXPECT_FALSE(fs::exists(client_ / "crash-consent.txt")) << "no success, so no consent stored";
  ASSERT_EQ(events_.size(), 2u);
  EXPECT_NE(events_[0].find(R"("ok":false)"), std::string::npos) << events_[0];
  // Status 0 stands for no usable HTTP answer, as opposed to the 500 or 302 of a server that
  // refused.
  EXPECT_NE(events_[0].find(R"("status":0)"), std::string::npos) << events_[0];
  EXPECT_NE(events_[1].find(R"("dir":")" + inJson(dir)), std::string::npos) << "still pending";
}

TEST_F(CrashUploadTest, UploadCommandMarksConfirmedReportsAndStoresConsent) {
  fs::path first = report("a", kMeta, "minidump.dmp");
  fs::path second = report("b", kMeta, "coreinfo.txt");
  // The named report is the second in path order, so an upload that simply took the first one
  // would be noticed.
  uploadCommand(server_.url("/c"), second.string(), false, "always", "anna");
  EXPECT_EQ(server_.requests().size(), 1u) << "only the named report";
  EXPECT_TRUE(fs::exists(second / "uploaded.flag"));
  EXPECT_FALSE(fs::exists(first / "uploaded.flag"));
  EXPECT_EQ(launcher::readCrashConsent(client_), "always");
  ASSERT_EQ(events_.size(), 2u);
  EXPECT_EQ(
      events_[0],
      R"({"dir":")" + inJson(second) +
          R"(","error":"","id":"c-1","ok":true,"signature":"sig","status":201,"type":"crash.uploadResult"})");
  EXPECT_EQ(events_[1].find(inJson(second)), std::string::npos) << "no longer pending";

  // Just the first report is still pending now, so the empty dir below leads to a single upload,
  // which the service refuses.
  answer_ = respond(503, "");
  events_.clear();
  uploadCommand(server_.url("/c"), "", false, "ask", "");
  EXPECT_FALSE(fs::exists(first / "uploaded.flag")) << "an error status is no confirmation";
  // One result event for the refused report and one pending event after it.
  EXPECT_EQ(events_.size(), 2u);
}

TEST_F(CrashUploadTest, DismissAndConsentCommands) {
  fs::path first = report("a", kMeta, "minidump.dmp");
  fs::path second = report("b", kMeta, "minidump.dmp");
  launcher::dismissCrashReportsOnCommand(client_, second.string());
  EXPECT_TRUE(fs::exists(second / "discarded.flag"));
  EXPECT_FALSE(fs::exists(first / "discarded.flag"));
  launcher::dismissCrashReportsOnCommand(client_, "");
  EXPECT_TRUE(fs::exists(first / "discarded.flag")) << "an empty dir dismisses every report";
  // Dismissing is a local matter: the markers are written and nothing is sent.
  EXPECT_TRUE(server_.requests().empty());

  // An empty word from the page is stored as ask.
  launcher::storeCrashConsentOnCommand(client_, "");
  EXPECT_EQ(readFile(client_ / "crash-consent.txt"), "ask");
  // The word is written as it came, but reading it back maps unknown words to ask. That is why the
  // event below says ask although the file says Whatever.
  launcher::storeCrashConsentOnCommand(client_, "Whatever");
  EXPECT_EQ(readFile(client_ / "crash-consent.txt"), "Whatever") << "stored unchecked";
  EXPECT_EQ(launcher::buildCrashPendingEvent(server_.url("/c"), client_),
            R"({"consent":"ask","reports":[],"type":"crash.pending"})");
}

TEST_F(CrashUploadTest, AfterReadyOnlyConsentAlwaysUploadsWithoutAccountOrResultEvents) {
  fs::path dir = report("a", kMeta, "minidump.dmp");
  writeFile(client_ / "crash-consent.txt", "ask");
  // With "ask" the report is announced but not sent; the player has to decide first.
  afterReady(server_.url("/c"));
  EXPECT_TRUE(server_.requests().empty());
  EXPECT_EQ(events_.size(), 1u);

  events_.clear();
  writeFile(client_ / "crash-consent.txt", "always");
  afterReady(server_.url("/c"));
  ASSERT_EQ(server_.requests().size(), 1u);
  // The body is searched as plain text. An automatic upload has nobody who agreed to send a name,
  // so the name must be empty and the flag false.
  EXPECT_NE(server_.requests()[0].body.find(R"("accountName":"")"), std::string::npos);
  EXPECT_NE(server_.requests()[0].body.find(R"("includeAccount":false)"), std::string::npos);
  EXPECT_TRUE(fs::exists(dir / "uploaded.flag"));
  ASSERT_EQ(events_.size(), 2u) << "pending before and after, no result events";
  // The second event no longer lists the report, which shows that the marker was set before the
  // event was built.
  EXPECT_EQ(events_[1], R"({"consent":"always","reports":[],"type":"crash.pending"})");
}

}  // namespace
}  // namespace mirel::test
