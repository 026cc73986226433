/*
 * Holds the streaming readers of the release manifest and of the installed record against the
 * readers that build a whole JSON tree. A streaming reader returns a value, returns nothing to
 * leave the document to the tree, or, for a manifest that breaks a rule, throws platform::Failure.
 * The public functions parseReleaseManifest and parseInstalledState must give the tree's result in
 * all of these cases. The first tests compare fields with fixed values or with a separate plain
 * reading of the tree; the later ones turn results and exceptions into Outcome values, so that
 * failures can be compared as well.
 */
#include "engine/release/streaming_readers.h"

#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <typeinfo>

#include "platform/failure.h"

namespace mirel::engine {
namespace {

using Json = nlohmann::json;

// The manifest as a reader that walks the whole JSON tree sees it, for documents both accept.
ReleaseManifest manifestFromTree(const std::string& text) {
  // Members read with `at` are required and throw when missing, while `value` supplies the default
  // for an absent one. No path rule is applied here, so the documents compared with this function
  // need paths that are already normal: the engine's readers turn "./x" into "x", this one would
  // keep "./x".
  const Json root = Json::parse(text);
  ReleaseManifest manifest;
  // The inner lookup is the fallback for the outer one. With protocolVersion 5 and formatVersion 3
  // the result is 5, with formatVersion 3 alone it is 3, and with neither it is 1. The order of
  // the two members in the text plays no part.
  manifest.protocolVersion = root.value("protocolVersion", root.value("formatVersion", 1));
  manifest.channel = root.at("channel");
  manifest.version = root.at("version");
  manifest.stand = root.value("stand", "");
  // A null counts as an absent member, so the field keeps the state it had in a fresh manifest.
  if (root.contains("changeSet") && !root.at("changeSet").is_null())
    manifest.changeSet = root.at("changeSet");
  manifest.minLauncherVersion = root.value("minLauncherVersion", "0.0.0");
  manifest.keyId = root.value("keyId", "");
  manifest.generatedUtc = root.value("generatedUtc", "");
  manifest.themeSha256 = root.value("themeSha256", "");
  manifest.expiresUtc = root.value("expiresUtc", "");
  for (const Json& entry : root.at("files")) {
    ManifestFile file;
    file.path = entry.at("path");
    file.sha256 = entry.at("sha256");
    // The type of the default decides the type that `value` returns. A plain 0 would make it int,
    // and a size such as 18446744073709551615, which one row uses, would not survive the
    // conversion.
    file.size = entry.value("size", uint64_t{0});
    file.executable = entry.value("executable", false);
    // An absent member becomes a null value here, which fails the is_string test below just as a
    // number or an object does.
    const Json chunks = entry.value("chunks", Json());
    // is_string has to come first, because get<std::string> throws on any other type. An index
    // that is not 64 lower-case hex digits is no error: the field stays as it was, so one written
    // with AABB instead of aabb is passed over and the file itself is still read.
    if (chunks.is_string() && chunks.get<std::string>().size() == 64 &&
        chunks.get<std::string>().find_first_not_of("0123456789abcdef") == std::string::npos) {
      file.chunksSha256 = chunks;
    }
    // The empty array as default makes a file without patches skip the loop. A patch without a
    // path of its own keeps an empty path in the manifest; no name is made up for it at this
    // point.
    for (const Json& patchEntry : entry.value("patches", Json::array())) {
      file.patches.push_back({patchEntry.at("fromSha256"), patchEntry.at("sha256"),
                              patchEntry.at("size"), patchEntry.value("path", "")});
    }
    manifest.files.push_back(file);
  }
  return manifest;
}

// Compares field by field so that a failure names the member that differs. A member added to the
// manifest needs a line here too, or a difference between the readers in that member goes
// unnoticed.
void expectSameManifest(const ReleaseManifest& actual, const ReleaseManifest& expected) {
  EXPECT_EQ(actual.protocolVersion, expected.protocolVersion);
  EXPECT_EQ(actual.channel, expected.channel);
  EXPECT_EQ(actual.version, expected.version);
  EXPECT_EQ(actual.stand, expected.stand);
  EXPECT_EQ(actual.changeSet, expected.changeSet);
  EXPECT_EQ(actual.minLauncherVersion, expected.minLauncherVersion);
  EXPECT_EQ(actual.keyId, expected.keyId);
  EXPECT_EQ(actual.generatedUtc, expected.generatedUtc);
  EXPECT_EQ(actual.themeSha256, expected.themeSha256);
  EXPECT_EQ(actual.expiresUtc, expected.expiresUtc);
  // ASSERT stops this function when the counts differ, since the loop below indexes both lists
  // with one counter and would run past the end of the shorter one. It returns from this function
  // alone; the calling test goes on with its next statement.
  ASSERT_EQ(actual.files.size(), expected.files.size());
  for (size_t i = 0; i < actual.files.size(); ++i) {
    // Nested inside the caller's trace, so a failure shows both the row and the position of the
    // file.
    SCOPED_TRACE("file " + std::to_string(i));
    const ManifestFile& a = actual.files[i];
    const ManifestFile& e = expected.files[i];
    EXPECT_EQ(a.path, e.path);
    EXPECT_EQ(a.sha256, e.sha256);
    EXPECT_EQ(a.size, e.size);
    EXPECT_EQ(a.executable, e.executable);
    EXPECT_EQ(a.chunksSha256, e.chunksSha256);
    // The same guard for the inner list. If the counts differ, the remaining files are not
    // compared either.
    ASSERT_EQ(a.patches.size(), e.patches.size());
    for (size_t p = 0; p < a.patches.size(); ++p) {
      EXPECT_EQ(a.patches[p].fromSha256, e.patches[p].fromSha256);
      EXPECT_EQ(a.patches[p].sha256, e.patches[p].sha256);
      EXPECT_EQ(a.patches[p].size, e.patches[p].size);
      EXPECT_EQ(a.patches[p].path, e.patches[p].path);
    }
  }
}

// Both arguments are pasted in as raw JSON. `extra` has to bring its own leading comma:
// ",\"changeSet\":null" gives {"channel":"c","version":"v","changeSet":null,"files":[]}. `files`
// may be any JSON value, which is how rows put an object or null where the array belongs.
std::string manifestWith(const std::string& extra, const std::string& files = "[]") {
  return "{\"channel\":\"c\",\"version\":\"v\"" + extra + ",\"files\":" + files + "}";
}

// These documents have to be taken by the streaming reader itself; handing one to the tree counts
// as a failure here, even though the public result would be the same. Between them the rows cover
// unknown members at several depths, members in unusual order and numbers at the ends of their
// ranges.
TEST(ReadManifestStreaming, ReadsWhatTheTreeReads) {
  const struct {
    const char* why;
    std::string text;
  } rows[] = {
      {"every member, unknown ones at every level skipped",
       R"({"protocolVersion": 2, "channel": "live", "version": "1.4.0", "stand": "Herbst",
           "changeSet": 4711, "minLauncherVersion": "1.2", "keyId": "k", "generatedUtc": "t",
           "themeSha256": "ab", "expiresUtc": "2031-02-03T04:05:06Z", "unknown": {"x": [1, {"files": 2}], "y": null},
           "files": [
             {"path": "bin/mirel", "sha256": "aa", "size": 12, "executable": true,
              "extra": [{"path": "not this"}]},
             {"extra": 1.5, "path": "data/a.pak", "sha256": "bb", "patches": [
               {"fromSha256": "cc", "sha256": "dd", "size": 5, "note": [true]},
               {"fromSha256": "ee", "sha256": "ff", "size": 6, "path": "patches/a.pak.p"}]}],
           "later": "members after the files"})"},
      {"byte-order mark, files before the other members",
       "\xEF\xBB\xBF{\"files\":[],\"version\":\"v\",\"channel\":\"c\"}"},
      {"formatVersion alone", manifestWith(",\"formatVersion\":3")},
      {"protocolVersion wins in either order",
       manifestWith(",\"protocolVersion\":5,\"formatVersion\":3")},
      {"changeSet null is absent", manifestWith(",\"changeSet\":null")},
      {"negative changeSet", manifestWith(",\"changeSet\":-12")},
      {"changeSet at the int64 limit", manifestWith(",\"changeSet\":9223372036854775807")},
      {"largest size",
       manifestWith("", R"([{"path":"a","sha256":"x","size":18446744073709551615}])")},
      {"escapes and non-ASCII text in paths",
       manifestWith("", R"([{"path":"\u00dcbersicht/k\u00e4fer \"1\".txt","sha256":"x"},
                           {"path":"daten/größe.bin","sha256":"y","executable":false}])")},
      {"chunk indexes: used when a lower-case SHA-256, ignored otherwise",
       manifestWith(
           "",
           R"([{"path":"a","sha256":"x","chunks":"00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff"},
                           {"path":"b","sha256":"y","chunks":"00112233445566778899AABBCCDDEEFF00112233445566778899aabbccddeeff"},
                           {"path":"c","sha256":"z","chunks":{"index":[1]}},
                           {"path":"d","sha256":"w","chunks":7}])")},
      {"empty patch list and empty patch path",
       manifestWith("", R"([{"path":"a","sha256":"x","patches":[]},
                           {"path":"b","sha256":"y","patches":[{"fromSha256":"f","sha256":"p","size":0,"path":""}]}])")},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    std::optional<ReleaseManifest> streamed = readManifestStreaming(row.text);
    // Reading from an empty optional is undefined, so a missing result ends the test at this row,
    // and the rows after it do not run.
    ASSERT_TRUE(streamed.has_value());
    // The separate tree walk is the yardstick. The next two lines then tie the engine's own tree
    // reader and the public reader to the streamed result, so one row checks four readings of the
    // same text.
    expectSameManifest(*streamed, manifestFromTree(row.text));
    expectSameManifest(parseReleaseManifestTree(row.text), *streamed);
    expectSameManifest(parseReleaseManifest(row.text), *streamed);
  }
}

// Everything the streaming reader leaves to the tree: failures of shape and type (so their
// texts stay those of the tree) and the shapes the tree reads by rules of its own.
TEST(ReadManifestStreaming, LeavesEverythingElseToTheTree) {
  // The rows are of two kinds. Some documents are unreadable for the tree as well, such as cut-off
  // JSON. Others it accepts by its own conversions, such as a repeated channel or a fraction as
  // protocolVersion. The streaming reader must not guess at either kind.
  const struct {
    const char* why;
    std::string text;
  } rows[] = {
      {"not JSON", "{\"channel\": "},
      {"trailing text", manifestWith("") + " x"},
      {"comment", "/* c */" + manifestWith("")},
      {"top level array", "[]"},
      {"top level string", "\"release\""},
      {"channel missing", R"({"version":"v","files":[]})"},
      {"files missing", R"({"channel":"c","version":"v"})"},
      {"channel twice (the tree keeps the last)",
       R"({"channel":"a","channel":"b","version":"v","files":[]})"},
      {"path twice in one file", manifestWith("", R"([{"path":"a","path":"b","sha256":"x"}])")},
      {"channel a number", R"({"channel":1,"version":"v","files":[]})"},
      {"channel an object", R"({"channel":{},"version":"v","files":[]})"},
      {"stand null", manifestWith(",\"stand\":null")},
      {"protocolVersion a fraction", manifestWith(",\"protocolVersion\":2.9")},
      {"protocolVersion beyond int32", manifestWith(",\"protocolVersion\":2147483648")},
      {"formatVersion a boolean", manifestWith(",\"formatVersion\":true")},
      {"changeSet beyond int64", manifestWith(",\"changeSet\":9223372036854775808")},
      {"files an object", manifestWith("", R"({"z":{"path":"a","sha256":"x"}})")},
      {"files null", manifestWith("", "null")},
      {"file entry a number", manifestWith("", "[1]")},
      {"file entry an array", manifestWith("", "[[]]")},
      {"file without sha256", manifestWith("", R"([{"path":"a"}])")},
      {"size a fraction", manifestWith("", R"([{"path":"a","sha256":"x","size":1.0}])")},
      {"size negative", manifestWith("", R"([{"path":"a","sha256":"x","size":-1}])")},
      {"size beyond uint64",
       manifestWith("", R"([{"path":"a","sha256":"x","size":18446744073709551616}])")},
      {"executable a number", manifestWith("", R"([{"path":"a","sha256":"x","executable":1}])")},
      {"patches a string", manifestWith("", R"([{"path":"a","sha256":"x","patches":"none"}])")},
      {"patches an object", manifestWith("", R"([{"path":"a","sha256":"x","patches":{}}])")},
      {"patch without size",
       manifestWith("",
                    R"([{"path":"a","sha256":"x","patches":[{"fromSha256":"f","sha256":"p"}]}])")},
      {"patch a string", manifestWith("", R"([{"path":"a","sha256":"x","patches":["p"]}])")},
  };
  // An empty optional is the only answer that passes. A thrown Failure would mean that the reader
  // had judged the document itself, so the paths used in these rows break no path rule.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    EXPECT_FALSE(readManifestStreaming(row.text).has_value());
  }
  // What the tree makes of two of them, through the public reader.
  EXPECT_EQ(
      parseReleaseManifest(R"({"channel":"a","channel":"b","version":"v","files":[]})").channel,
      "b");
  // The JSON library converts a fraction to an integer by cutting it off, hence 2 from 2.9.
  EXPECT_EQ(parseReleaseManifest(manifestWith(",\"protocolVersion\":2.9")).protocolVersion, 2);
}

TEST(ReadInstalledStateStreaming, ReadsWhatTheTreeReadsAndLeavesTheRest) {
  // The second path contains quotation marks and the first non-ASCII letters, so the round trip at
  // the end of the test also covers escaping on writing and unescaping on reading.
  const InstalledState written{
      1, "live", "2.0", {{"Übersicht/käfer.txt", "00", 0}, {"b \"q\"", "11", 0}}, ""};
  const struct {
    const char* why;
    std::string text;
    bool streams;
    int32_t protocolVersion;
    size_t files;
    // Size of the last file in the list. In rows with no files it is 0 and is not looked at.
    uint64_t lastSize;
  } rows[] = {
      {"what the engine writes", serializeInstalledState(written), true, 1, 2, 0},
      {"sizes, unknown members and formatVersion",
       R"({"formatVersion":4,"x":{"files":[1]},"files":[{"path":"a","sha256":"x","size":12,"extra":[true]}]})",
       true, 4, 1, 12},
      {"protocolVersion wins", R"({"formatVersion":4,"protocolVersion":2})", true, 2, 0, 0},
      {"empty object", "{}", true, 1, 0, 0},
      {"files not an array (the tree ignores them)", R"({"files":{"path":"a"}})", false, 1, 0, 0},
      {"size a boolean (the tree takes it as a number)",
       R"({"files":[{"path":"a","sha256":"x","size":true}]})", false, 1, 1, 1},
      {"size a fraction", R"({"files":[{"path":"a","sha256":"x","size":2.5}]})", false, 1, 1, 2},
      {"path twice (the tree keeps the last)",
       R"({"files":[{"path":"a","path":"b","sha256":"x"}]})", false, 1, 1, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    std::optional<InstalledState> streamed = readInstalledStateStreaming(row.text);
    // Checked in both directions: a document that should stream must give a value, and one meant
    // for the tree must give none. Past this line `streamed` is set exactly when the row says so.
    ASSERT_EQ(streamed.has_value(), row.streams);
    if (!streamed) continue;
    EXPECT_EQ(streamed->protocolVersion, row.protocolVersion);
    ASSERT_EQ(streamed->files.size(), row.files);
    // back() on an empty list is undefined, and "{}" is a valid record with no files at all.
    if (row.files > 0) {
      EXPECT_EQ(streamed->files.back().size, row.lastSize);
    }
  }
  // The table compares counts and sizes; this second reading of the same record checks that the
  // texts come back unchanged and the files in the order they were written.
  const std::optional<InstalledState> back =
      readInstalledStateStreaming(serializeInstalledState(written));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->channel, "live");
  EXPECT_EQ(back->version, "2.0");
  EXPECT_EQ(back->files[0].path, "Übersicht/käfer.txt");
  EXPECT_EQ(back->files[1].path, "b \"q\"");
  EXPECT_EQ(back->files[1].sha256, "11");

  // Unlike a manifest, a record may lack channel, version and files, as the row with "{}" shows.
  // What is present still needs the right type, and a file entry needs its sha256, so these
  // documents get no value.
  for (const char* refused :
       {"[]", "{\"channel\":null}", "{\"files\":[1]}", "{\"files\":[{\"path\":\"a\"}]}",
        "{\"channel\":\"a\"", "{\"version\":7}"}) {
    SCOPED_TRACE(refused);
    EXPECT_FALSE(readInstalledStateStreaming(refused).has_value());
  }
}

// What one reader made of a document: the value, or the failure as the caller sees it.
template <typename Value>
struct Outcome {
  // Set when the reader returned, empty when it threw. `failure` is then the empty string or the
  // text, so comparing the two failure strings of a row also shows one reader failing where the
  // other succeeds.
  std::optional<Value> value;
  std::string failure;  // exception type, failure code where there is one, and text
};

// Turns a throwing read into a value that can be compared. The parameter is a std::function, from
// which the compiler cannot deduce Value when it is given a lambda, so callers spell the type out,
// as in outcomeOf<ReleaseManifest>. An exception that is neither a Failure nor a std::exception
// passes through.
template <typename Value>
Outcome<Value> outcomeOf(const std::function<Value()>& read) {
  Outcome<Value> outcome;
  try {
    outcome.value = read();
  } catch (const platform::Failure& failure) {
    // The code goes into the text, so two failures with the same message but different codes still
    // count as different.
    outcome.failure =
        std::string("Failure ") + platform::failureCodeName(failure.code()) + ": " + failure.what();
  } catch (const std::exception& error) {
    // typeid on the reference gives the type that was really thrown, which keeps a parse error of
    // the JSON library apart from one of its type errors. The name differs between compilers, but
    // both sides of a comparison come from the same program.
    outcome.failure = std::string(typeid(error).name()) + ": " + error.what();
  }
  return outcome;
}

// True when the streaming reader decides the document itself (a result or a rule's failure)
// instead of handing it to the tree.
bool streamingDecides(const std::function<bool()>& read) {
  // An empty result, reported as false by `read`, means the document was handed over. An exception
  // other than Failure is not caught here and fails the calling test.
  try {
    return read();
  } catch (const platform::Failure&) {
    // A Failure is a decision too: for the path "a/../../b" the streaming reader throws instead of
    // returning a manifest, and the row expects true.
    return true;
  }
}

// The path goes into the JSON text without escaping, so callers write JSON escapes: "a\\nb" in C++
// puts a\nb between the quotes, and the reader decodes it to a line break. `more` follows sha256
// and starts with a comma.
std::string oneFile(const std::string& path, const std::string& more = "") {
  return manifestWith("", "[{\"path\":\"" + path + "\",\"sha256\":\"x\"" + more + "}]");
}

// Every document, hostile ones first of all, meets one set of rules whichever reader takes it:
// the same manifest, or the same failure code and text. `streams` says which reader decides,
// so the rows show that the fast path applies the path rules itself.
TEST(ReadManifestStreaming, BothReadersGiveOneOutcome) {
  // This is one byte more than the 255 of the neighbouring row, which drops a letter with
  // substr(1). The long path below comes to 2 + 4095 = 4097 bytes, one above the 4096 that the
  // path tests accept.
  const std::string longPart(256, 'n');
  const std::string longPath = "d/" + std::string(4095, 'p');
  // Several documents break two rules at once, which fixes the order of the checks: with
  // expiresUtc "soon" and the path "../a", both readers must complain about the expiry. The rows
  // where a bad path is followed by a type error or by broken JSON expect no decision from the
  // streaming reader. It therefore has to hold back a path failure until the rest of the document
  // has proved readable.
  const struct {
    const char* why;
    std::string text;
    bool streams;
  } rows[] = {
      {"plain release", oneFile("bin/game"), true},
      {"\"./x\" comes back as \"x\"", oneFile("./x"), true},
      {"separators and empty parts normalised", oneFile("d\\\\.//e\\\\f"), true},
      {"a given patch path normalised",
       oneFile("a", R"(,"patches":[{"fromSha256":"f","sha256":"p","size":1,"path":"./p//q"}])"),
       true},
      {"the same path twice",
       manifestWith("", R"([{"path":"a","sha256":"x"},{"path":"a","sha256":"y"}])"), true},
      {"\"./x\" and \"x\" are one path",
       manifestWith("", R"([{"path":"./x","sha256":"x"},{"path":"x","sha256":"y"}])"), true},
      {"a file that another needs as a folder",
       manifestWith("", R"([{"path":"a/b","sha256":"x"},{"path":"a","sha256":"y"}])"), true},
      {"a default patch path that is another file",
       manifestWith(
           "",
           R"([{"path":"a.pak","sha256":"x","patches":[{"fromSha256":"f","sha256":"p","size":1}]},
                            {"path":"a.patch-1.pak","sha256":"y"}])"),
       true},
      {"two patches of one file at one path",
       oneFile(
           "a",
           R"(,"patches":[{"fromSha256":"f","sha256":"p","size":1,"path":"p"},{"fromSha256":"g","sha256":"q","size":2,"path":"p"}])"),
       true},
      {"the record", oneFile("installed.json"), true},
      {"the record in capitals", oneFile("INSTALLED.JSON"), true},
      {"a temporary of the record", oneFile("installed.json.tmp-abc123"), true},
      {"the pending file", oneFile("./pending-replace.json"), true},
      {"inside the staging folder", oneFile("update-staging/objects/x"), true},
      {"a file set aside", oneFile("bin/game.krn-alt"), true},
      {"a fresh file waiting", oneFile("bin/Game.KRN-NEU"), true},
      {"a record's name deeper down is a plain file", oneFile("save/installed.json"), true},
      {"an engine name as a patch path",
       oneFile(
           "a",
           R"(,"patches":[{"fromSha256":"f","sha256":"p","size":1,"path":"update-staging/p"}])"),
       true},
      {"a line break", oneFile("a\\nb"), true},
      {"an escape character", oneFile("a\\u001bb"), true},
      {"DEL", oneFile("a\\u007f"), true},
      {"NUL", oneFile("..\\u0000x"), true},
      {"a part of 256 bytes", oneFile(longPart), true},
      {"a part of 255 bytes", oneFile(longPart.substr(1)), true},
      {"a path of 4097 bytes", oneFile(longPath), true},
      {"climbs out", oneFile("a/../../b"), true},
      {"absolute", oneFile("/etc/passwd"), true},
      {"a drive", oneFile("C:\\\\x"), true},
      {"empty", oneFile(""), true},
      {"only dots and separators", oneFile("./\\\\."), true},
      {"a bad patch path before a bad file path",
       oneFile("../a", R"(,"patches":[{"fromSha256":"f","sha256":"p","size":1,"path":"/p"}])"),
       true},
      {"the first bad file decides",
       manifestWith("", R"([{"path":"a\n","sha256":"x"},{"path":"../b","sha256":"y"}])"), true},
      {"a bad path before a clash",
       manifestWith(
           "",
           R"([{"path":"a","sha256":"x"},{"path":"a","sha256":"y"},{"path":"/b","sha256":"z"}])"),
       true},
      {"chunks: usable",
       oneFile("a",
               R"(,"chunks":"00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff")"),
       true},
      {"chunks: upper case, ignored",
       oneFile("a",
               R"(,"chunks":"00112233445566778899AABBCCDDEEFF00112233445566778899aabbccddeeff")"),
       true},
      {"chunks: too short, ignored", oneFile("a", R"(,"chunks":"0011")"), true},
      {"chunks: a number, an object, null",
       manifestWith("", R"([{"path":"a","sha256":"x","chunks":1},
                            {"path":"b","sha256":"y","chunks":{"k":[1]}},{"path":"c","sha256":"z","chunks":null}])"),
       true},
      {"chunks twice (the tree keeps the last)",
       oneFile(
           "a",
           R"(,"chunks":"00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff","chunks":1)"),
       false},
      {"chunks beside a bad path", oneFile("installed.json", R"(,"chunks":7)"), true},
      {"an expiry", manifestWith(",\"expiresUtc\":\"2030-01-31T23:59:59Z\""), true},
      {"an empty expiry", manifestWith(",\"expiresUtc\":\"\""), true},
      {"an expiry with an offset", manifestWith(",\"expiresUtc\":\"2030-01-31T23:59:59+01:00\""),
       true},
      {"an expiry in month 13", manifestWith(",\"expiresUtc\":\"2030-13-01T00:00:00Z\""), true},
      {"a bad expiry after the files decides before their bad paths",
       R"({"channel":"c","version":"v","files":[{"path":"../a","sha256":"x"}],"expiresUtc":"soon"})",
       true},
      {"an expiry a number", manifestWith(",\"expiresUtc\":20300131"), false},
      {"an expiry null", manifestWith(",\"expiresUtc\":null"), false},
      {"an expiry twice (the tree keeps the last)",
       manifestWith(",\"expiresUtc\":\"2030-01-31T23:59:59Z\",\"expiresUtc\":\"never\""), false},
      // Type and shape failures are the tree's; a bad path met earlier in the document still
      // decides, as the tree reads in order.
      {"a bad path, then a type error",
       manifestWith("", R"([{"path":"../a","sha256":"x"},{"path":7,"sha256":"y"}])"), false},
      {"a type error in the file of a bad path", oneFile("../a", R"(,"size":"1")"), false},
      {"a bad path, then a missing key",
       manifestWith("", R"([{"path":"../a","sha256":"x"},{"path":"b"}])"), false},
      {"a type error in a top member after the files",
       R"({"channel":"c","version":"v","files":[{"path":"../a","sha256":"x"}],"stand":1})", false},
      {"files before a channel of the wrong type",
       R"({"files":[{"path":"../a","sha256":"x"}],"channel":1,"version":"v"})", false},
      {"path a number", manifestWith("", R"([{"path":7,"sha256":"x"}])"), false},
      {"size a boolean", oneFile("a", R"(,"size":true)"), false},
      {"sha256 null", manifestWith("", R"([{"path":"a","sha256":null}])"), false},
      {"size a string", oneFile("a", R"(,"size":"12")"), false},
      {"size a fraction", oneFile("a", R"(,"size":12.7)"), false},
      {"size beyond uint64", oneFile("a", R"(,"size":18446744073709551616)"), false},
      {"size negative", oneFile("a", R"(,"size":-1)"), false},
      {"executable a string", oneFile("a", R"(,"executable":"yes")"), false},
      {"patches null (the tree ignores it)", oneFile("a", R"(,"patches":null)"), false},
      {"patch size missing", oneFile("a", R"(,"patches":[{"fromSha256":"f","sha256":"p"}])"),
       false},
      {"protocolVersion beyond int32", manifestWith(",\"protocolVersion\":4294967296"), false},
      {"changeSet a string", manifestWith(",\"changeSet\":\"7\""), false},
      {"version missing", R"({"channel":"c","files":[]})", false},
      {"path missing", manifestWith("", R"([{"sha256":"x"}])"), false},
      {"a path key twice, the last one bad",
       manifestWith("", R"([{"path":"a","path":"../b","sha256":"x"}])"), false},
      {"files as an object with a bad path",
       manifestWith("", R"({"k":{"path":"../a","sha256":"x"}})"), false},
      {"not JSON after a bad path", oneFile("../a") + "}", false},
      {"invalid UTF-8 in a path", oneFile("a\xC3"), false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    // The tree reader sets the expected outcome, a failure included; no row states a message of
    // its own. Changing a rule's text in the shared code leaves this test as it is, while changing
    // it for one reader breaks it.
    const Outcome<ReleaseManifest> tree =
        outcomeOf<ReleaseManifest>([&] { return parseReleaseManifestTree(row.text); });
    const Outcome<ReleaseManifest> fast =
        outcomeOf<ReleaseManifest>([&] { return parseReleaseManifest(row.text); });
    // The public result does not tell which reader produced it, so the streaming reader is called
    // directly once more. Without this check, a streaming reader that handed everything to the
    // tree would pass the comparisons below.
    EXPECT_EQ(streamingDecides([&] { return readManifestStreaming(row.text).has_value(); }),
              row.streams);
    EXPECT_EQ(fast.failure, tree.failure);
    EXPECT_EQ(fast.value.has_value(), tree.value.has_value());
    // Two failures are a normal outcome for many rows and leave no manifests to compare. If just
    // one reader failed, the lines above have already reported it, and the test here keeps the
    // empty one from being read.
    if (tree.value && fast.value) expectSameManifest(*fast.value, *tree.value);
  }
}

// The record has no path rules; whatever it holds, both readers read it alike, and every
// failure (the JSON library's, or "out of range") is the tree's.
TEST(ReadInstalledStateStreaming, BothReadersGiveOneOutcome) {
  // In a manifest "a" and "./a" would be one path listed twice, and the line break would be
  // refused. The record must give back all three entries as they are written.
  const InstalledState written{
      1, "live", "2.0", {{"a", "00", 0}, {"./a", "11", 0}, {"a\nb", "22", 0}}, ""};
  const struct {
    const char* why;
    std::string text;
    bool streams;
  } rows[] = {
      {"what the engine writes, odd paths included", serializeInstalledState(written), true},
      {"the same path twice, kept twice",
       R"({"files":[{"path":"a","sha256":"x"},{"path":"a","sha256":"y"}]})", true},
      {"engine names and climbing paths, kept as they are",
       R"({"files":[{"path":"installed.json","sha256":"x"},{"path":"../../etc/passwd","sha256":"y"},{"path":"","sha256":"z"}]})",
       true},
      {"control characters", R"({"channel":"a\u0001","files":[{"path":"\u001b[2J","sha256":"x"}]})",
       true},
      {"sizes and unknown members",
       R"({"files":[{"path":"a","sha256":"x","size":7,"chunks":"y","extra":{"files":[]}}]})", true},
      {"a byte-order mark", "\xEF\xBB\xBF{\"channel\":\"c\"}", true},
      {"formatVersion and protocolVersion", R"({"formatVersion":3,"protocolVersion":-2})", true},
      {"size beyond uint64", R"({"files":[{"path":"a","sha256":"x","size":18446744073709551616}]})",
       false},
      {"size negative", R"({"files":[{"path":"a","sha256":"x","size":-1}]})", false},
      {"size a boolean", R"({"files":[{"path":"a","sha256":"x","size":false}]})", false},
      {"size a string", R"({"files":[{"path":"a","sha256":"x","size":"7"}]})", false},
      {"size a fraction", R"({"files":[{"path":"a","sha256":"x","size":7.9}]})", false},
      {"protocolVersion beyond int32", R"({"protocolVersion":2147483648})", false},
      {"protocolVersion a fraction", R"({"protocolVersion":1.5})", false},
      {"channel null", R"({"channel":null})", false},
      {"version a number", R"({"version":2})", false},
      {"path a number", R"({"files":[{"path":1,"sha256":"x"}]})", false},
      {"sha256 missing", R"({"files":[{"path":"a"}]})", false},
      {"path missing", R"({"files":[{"sha256":"x"}]})", false},
      {"an entry that is a string", R"({"files":["a"]})", false},
      {"files an object (ignored by the tree)", R"({"files":{"path":"a","sha256":"x"}})", false},
      {"files null (ignored by the tree)", R"({"files":null})", false},
      {"files twice (the tree keeps the last)",
       R"({"files":[{"path":"a","sha256":"x"}],"files":[]})", false},
      {"sha256 twice", R"({"files":[{"path":"a","sha256":"x","sha256":"y"}]})", false},
      {"an array", "[]", false},
      {"empty", "", false},
      {"cut off", R"({"files":[{"path":"a")", false},
      {"trailing text", "{} {}", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    const Outcome<InstalledState> tree =
        outcomeOf<InstalledState>([&] { return parseInstalledStateTree(row.text); });
    const Outcome<InstalledState> fast =
        outcomeOf<InstalledState>([&] { return parseInstalledState(row.text); });
    // has_value is enough here, without streamingDecides: with no path rules to break, a document
    // is either read or left to the tree. An exception from this call would fail the test.
    EXPECT_EQ(readInstalledStateStreaming(row.text).has_value(), row.streams);
    EXPECT_EQ(fast.failure, tree.failure);
    EXPECT_EQ(fast.value.has_value(), tree.value.has_value());
    // When both readers fail there is nothing left to compare, and when one does, the checks above
    // have reported it. Either way the row ends before an empty value is read.
    if (!tree.value || !fast.value) continue;
    EXPECT_EQ(fast.value->protocolVersion, tree.value->protocolVersion);
    EXPECT_EQ(fast.value->channel, tree.value->channel);
    EXPECT_EQ(fast.value->version, tree.value->version);
    // The lists are compared by position, so their lengths must match first. Position matters for
    // the path listed twice: the entry with "x" has to stay ahead of the one with "y", and neither
    // may be merged into the other.
    ASSERT_EQ(fast.value->files.size(), tree.value->files.size());
    for (size_t i = 0; i < tree.value->files.size(); ++i) {
      EXPECT_EQ(fast.value->files[i].path, tree.value->files[i].path);
      EXPECT_EQ(fast.value->files[i].sha256, tree.value->files[i].sha256);
      EXPECT_EQ(fast.value->files[i].size, tree.value->files[i].size);
    }
  }
}

}  // namespace
}  // namespace mirel::engine
