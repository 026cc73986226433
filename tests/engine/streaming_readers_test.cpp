#include "engine/streaming_readers.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

namespace mirel::launcher {
namespace {

using Json = nlohmann::json;

// The manifest as a reader that walks the whole JSON tree sees it, for documents both accept.
ReleaseManifest manifestFromTree(const std::string& text) {
  const Json root = Json::parse(text);
  ReleaseManifest manifest;
  manifest.protocolVersion = root.value("protocolVersion", root.value("formatVersion", 1));
  manifest.channel = root.at("channel");
  manifest.version = root.at("version");
  manifest.stand = root.value("stand", "");
  if (root.contains("changeSet") && !root.at("changeSet").is_null()) manifest.changeSet = root.at("changeSet");
  manifest.minLauncherVersion = root.value("minLauncherVersion", "0.0.0");
  manifest.keyId = root.value("keyId", "");
  manifest.generatedUtc = root.value("generatedUtc", "");
  manifest.themeSha256 = root.value("themeSha256", "");
  for (const Json& entry : root.at("files")) {
    ManifestFile file;
    file.path = entry.at("path");
    file.sha256 = entry.at("sha256");
    file.size = entry.value("size", uint64_t{0});
    file.executable = entry.value("executable", false);
    const Json chunks = entry.value("chunks", Json());
    if (chunks.is_string() && chunks.get<std::string>().size() == 64 &&
        chunks.get<std::string>().find_first_not_of("0123456789abcdef") == std::string::npos) {
      file.chunksSha256 = chunks;
    }
    for (const Json& patchEntry : entry.value("patches", Json::array())) {
      file.patches.push_back({patchEntry.at("fromSha256"), patchEntry.at("sha256"),
                              patchEntry.at("size"), patchEntry.value("path", "")});
    }
    manifest.files.push_back(file);
  }
  return manifest;
}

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
  ASSERT_EQ(actual.files.size(), expected.files.size());
  for (size_t i = 0; i < actual.files.size(); ++i) {
    SCOPED_TRACE("file " + std::to_string(i));
    const ManifestFile& a = actual.files[i];
    const ManifestFile& e = expected.files[i];
    EXPECT_EQ(a.path, e.path);
    EXPECT_EQ(a.sha256, e.sha256);
    EXPECT_EQ(a.size, e.size);
    EXPECT_EQ(a.executable, e.executable);
    EXPECT_EQ(a.chunksSha256, e.chunksSha256);
    ASSERT_EQ(a.patches.size(), e.patches.size());
    for (size_t p = 0; p < a.patches.size(); ++p) {
      EXPECT_EQ(a.patches[p].fromSha256, e.patches[p].fromSha256);
      EXPECT_EQ(a.patches[p].sha256, e.patches[p].sha256);
      EXPECT_EQ(a.patches[p].size, e.patches[p].size);
      EXPECT_EQ(a.patches[p].path, e.patches[p].path);
    }
  }
}

// Splices raw JSON text without checking it, so callers can also build broken documents. A
// non-empty extra must begin with its own comma: ",\"formatVersion\":3" gives
// {"channel":"c","version":"v","formatVersion":3,"files":[]}. The extra members stand before
// "files", so rows that need something after the files spell out the whole document.
std::string manifestWith(const std::string& extra, const std::string& files = "[]") {
  return "{\"channel\":\"c\",\"version\":\"v\"" + extra + ",\"files\":" + files + "}";
}

TEST(ReadManifestStreaming, ReadsWhatTheTreeReads) {
  const struct {
    const char* why;
    std::string text;
  } rows[] = {
      {"every member, unknown ones at every level skipped",
       R"({"protocolVersion": 2, "channel": "live", "version": "1.4.0", "stand": "Herbst",
           "changeSet": 4711, "minLauncherVersion": "1.2", "keyId": "k", "generatedUtc": "t",
           "themeSha256": "ab", "unknown": {"x": [1, {"files": 2}], "y": null},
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
      {"protocolVersion wins in either order", manifestWith(",\"protocolVersion\":5,\"formatVersion\":3")},
      {"changeSet null is absent", manifestWith(",\"changeSet\":null")},
      {"negative changeSet", manifestWith(",\"changeSet\":-12")},
      {"changeSet at the int64 limit", manifestWith(",\"changeSet\":9223372036854775807")},
      {"largest size", manifestWith("", R"([{"path":"a","sha256":"x","size":18446744073709551615}])")},
      {"escapes and non-ASCII text in paths",
       manifestWith("", R"([{"path":"\u00dcbersicht/k\u00e4fer \"1\".txt","sha256":"x"},
                           {"path":"daten/größe.bin","sha256":"y","executable":false}])")},
      {"chunk indexes: used when a lower-case SHA-256, ignored otherwise",
       manifestWith("", R"([{"path":"a","sha256":"x","chunks":"00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff"},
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
    ASSERT_TRUE(streamed.has_value());
    expectSameManifest(*streamed, manifestFromTree(row.text));
    expectSameManifest(parseReleaseManifest(row.text), *streamed);
  }
}

// Everything the streaming reader leaves to the tree: failures (so their texts stay those of
// the tree) and the shapes the tree reads by rules of its own.
TEST(ReadManifestStreaming, LeavesEverythingElseToTheTree) {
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
      {"channel twice (the tree keeps the last)", R"({"channel":"a","channel":"b","version":"v","files":[]})"},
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
      {"size beyond uint64", manifestWith("", R"([{"path":"a","sha256":"x","size":18446744073709551616}])")},
      {"executable a number", manifestWith("", R"([{"path":"a","sha256":"x","executable":1}])")},
      {"patches a string", manifestWith("", R"([{"path":"a","sha256":"x","patches":"none"}])")},
      {"patches an object", manifestWith("", R"([{"path":"a","sha256":"x","patches":{}}])")},
      {"patch without size", manifestWith("", R"([{"path":"a","sha256":"x","patches":[{"fromSha256":"f","sha256":"p"}]}])")},
      {"patch a string", manifestWith("", R"([{"path":"a","sha256":"x","patches":["p"]}])")},
      {"file path climbs out", manifestWith("", R"([{"path":"../evil","sha256":"x"}])")},
      {"file path empty", manifestWith("", R"([{"path":"","sha256":"x"}])")},
      {"patch path absolute", manifestWith("", R"([{"path":"a","sha256":"x","patches":[{"fromSha256":"f","sha256":"p","size":1,"path":"/etc/p"}]}])")},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    EXPECT_FALSE(readManifestStreaming(row.text).has_value());
  }
  // What the tree makes of two of them, through the public reader.
  EXPECT_EQ(parseReleaseManifest(R"({"channel":"a","channel":"b","version":"v","files":[]})").channel, "b");
  EXPECT_EQ(parseReleaseManifest(manifestWith(",\"protocolVersion\":2.9")).protocolVersion, 2);
}

// There is no local reference reader for the record, so the expected numbers stand in the rows.
// Unlike in the manifest, every top-level member may be missing: "{}" streams and gives
// protocolVersion 1 and no files.
TEST(ReadInstalledStateStreaming, ReadsWhatTheTreeReadsAndLeavesTheRest) {
  // The umlauts and the quotation marks make the round trip depend on correct encoding and
  // escaping in serializeInstalledState as well as on the reader.
  const InstalledState written{1, "live", "2.0", {{"Übersicht/käfer.txt", "00", 0}, {"b \"q\"", "11", 0}}};
  const struct {
    const char* why;
    std::string text;
    // False where the tree has a reading of its own that the streaming reader does not imitate,
    // such as ignoring a "files" that is no array or keeping the last of two equal keys.
    bool streams;
    int32_t protocolVersion;
    size_t files;
    // Size of the last file in the list. A file without a size counts as 0, as the row with the
    // doubled path shows.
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
      {"path twice (the tree keeps the last)", R"({"files":[{"path":"a","path":"b","sha256":"x"}]})",
       false, 1, 1, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    std::optional<InstalledState> streamed = readInstalledStateStreaming(row.text);
    // Checks the choice of reader in both directions: a document that should be passed on but is
    // read here fails just like one that is wrongly passed on.
    ASSERT_EQ(streamed.has_value(), row.streams);
    // A document left to the tree has no streamed value to compare, so its row is finished.
    if (!streamed) continue;
    EXPECT_EQ(streamed->protocolVersion, row.protocolVersion);
    ASSERT_EQ(streamed->files.size(), row.files);
    // back() on an empty vector is undefined, and the rows without files would reach it.
    if (row.files > 0) {
      EXPECT_EQ(streamed->files.back().size, row.lastSize);
    }
  }
  // Reads the engine's own output once more to compare the strings, which the table above does not
  // look at.
  const std::optional<InstalledState> back = readInstalledStateStreaming(serializeInstalledState(written));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->channel, "live");
  EXPECT_EQ(back->version, "2.0");
  // Indexing is in range because the first row of the table has already required two files from
  // this same text, and that check ends the test when it fails.
  EXPECT_EQ(back->files[0].path, "Übersicht/käfer.txt");
  EXPECT_EQ(back->files[1].path, "b \"q\"");
  EXPECT_EQ(back->files[1].sha256, "11");

  // One document for each way a record can miss its shape: an array on top, a null or a number
  // where a string belongs, an entry that is no object, a file without sha256, and text that
  // breaks off.
  for (const char* refused : {"[]", "{\"channel\":null}", "{\"files\":[1]}", "{\"files\":[{\"path\":\"a\"}]}",
                              "{\"channel\":\"a\"", "{\"version\":7}"}) {
    SCOPED_TRACE(refused);
    EXPECT_FALSE(readInstalledStateStreaming(refused).has_value());
  }
}

}  // namespace
}  // namespace mirel::launcher
