// Channel themes: a channel published with "mirel-publish theme", served by the loopback
// server, resolved into the cache and to file URLs; and documents and pictures that must not
// be used.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "engine/hex.h"
#include "launcher/theme/theme.h"
#include "launcher/theme/theme_keeper.h"
#include "net/run_control.h"
#include "net/transport_codes.h"
#include "platform/paths.h"
#include "platform/sha256.h"
#include "publisher/cli.h"
#include "publisher/keys.h"
#include "support/fake_clock.h"
#include "support/file_text.h"
#include "support/scratch_folder.h"
#include "support/test_http_server.h"
#include "support/test_socket.h"

namespace mirel::test {
namespace {

namespace fs = std::filesystem;
using launcher::ThemeAssets;
using launcher::ThemeRequest;

// Objects are named by the hash of their content, so the tests derive both the address on the
// channel and the file name in the cache from the picture's bytes.
std::string sha256Hex(std::string_view bytes) {
  platform::Sha256::Digest digest = platform::sha256(bytes);
  return engine::toHex(digest.data(), digest.size());
}

// Every file below `root`, relative, sorted.
std::vector<std::string> treeOf(const fs::path& root) {
  // The order of a directory walk is unspecified, hence the sort. generic_string gives forward
  // slashes on Windows too, so the result can be compared with literals.
  std::vector<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file())
      files.push_back(entry.path().lexically_relative(root).generic_string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// Runs the whole path of a theme for each test: the publishing tool or publishDocument fills
// channel_, serve hands it out under /ch/, and resolveTheme verifies it, keeps it in cache_ and
// falls back to bundled_. A test disturbs one step by override, beforeAnswer or by writing into a
// folder, then compares the URLs of the result with cached() and shipped(). The cache starts out
// empty and survives from one resolve to the next within a test.
class ThemeTest : public ::testing::Test {
 protected:
  // The pictures are short texts, each with other content, so each has a hash of its own. They are
  // no real image formats, which the pixel bounds let pass. The key file has to exist before
  // publish() names it.
  void SetUp() override {
    for (const char* name :
         {"vmq-logo.png", "bg-heroes-online.png", "bg-stadt.png", "bg-burg.png", "bg-cta.png"}) {
      writeFile(bundled_ / name, std::string("shipped ") + name);
    }
    writeFile(folder_ / "key", key_.fileText());
    writeFile(folder_ / "pictures" / "logo.png", "LOGO");
    writeFile(folder_ / "pictures" / "login.jpg", "LOGIN");
    writeFile(folder_ / "pictures" / "main.png", "MAIN");
    writeFile(folder_ / "pictures" / "update.png", "UPDATE");
    writeFile(folder_ / "pictures" / "steam.webp", "STEAM");
  }

  // Publishes the five test pictures (no settings background) with the tool.
  void publish(const std::string& version = "3") {
    fs::path pictures = folder_ / "pictures";
    std::vector<std::string> arguments = {"theme",
                                          "--out",
                                          channel_.string(),
                                          "--key",
                                          (folder_ / "key").string(),
                                          "--theme-version",
                                          version,
                                          "--channel",
                                          "test",
                                          "--logo",
                                          (pictures / "logo.png").string(),
                                          "--background",
                                          "login=" + (pictures / "login.jpg").string(),
                                          "--background",
                                          "main=" + (pictures / "main.png").string(),
                                          "--background",
                                          "update=" + (pictures / "update.png").string(),
                                          "--background",
                                          "steam=" + (pictures / "steam.webp").string()};
    std::ostringstream out, err;
    // A failed ASSERT leaves only this helper, not the calling test, so the test's later checks
    // fail as well; the tool's error text printed here is the one to read first.
    ASSERT_EQ(publisher::runPublishTool(arguments, out, err), 0) << err.str();
  }

  // Replaces the channel's document with `text`, signed with the channel key.
  void publishDocument(const std::string& text) {
    // Bypasses the tool and its checks, so a test can sign any text. The signature covers exactly
    // these bytes.
    writeFile(channel_ / "theme.json", text);
    writeFile(channel_ / "theme.json.sig", key_.sign(text));
  }

  // A fresh request each time, without a run control; tests that cancel or use a fake clock set
  // `control` themselves.
  ThemeRequest request(bool network) {
    ThemeRequest request;
    request.channelUrl = server_.url("/ch");
    // The key is copied as raw bytes with its length, since it may contain zero bytes.
    request.channelKey.assign(reinterpret_cast<const char*>(key_.publicKey().data()),
                              key_.publicKey().size());
    request.cacheDir = cache_;
    request.bundledDir = bundled_;
    request.networkAllowed = network;
    return request;
  }

  // In the cache the extension is part of the file name, while the address on the channel is the
  // bare hash.
  std::string cached(const std::string& content, const std::string& ext) {
    return launcher::fileUrl(cache_ / "objects" / (sha256Hex(content) + "." + ext));
  }
  std::string shipped(const char* name) { return launcher::fileUrl(bundled_ / name); }

  // Tried in order: hook, override, file of the channel. A hook therefore runs even for an
  // overridden target, and the answer is chosen only after it has finished.
  TestResponse serve(const TestRequest& request) {
    // Held while the hook runs. A hook that called override or beforeAnswer would lock the same
    // non-recursive mutex again and hang.
    std::lock_guard lock(mutex_);
    if (auto hook = beforeAnswer_.find(request.target); hook != beforeAnswer_.end()) hook->second();
    if (auto special = overrides_.find(request.target); special != overrides_.end())
      return special->second;
    if (request.target.rfind("/ch/", 0) != 0) return respond(404);
    // Cuts off the four characters of "/ch/", so "/ch/theme.json" reads channel_ / "theme.json".
    fs::path file = channel_ / request.target.substr(4);
    if (!fs::is_regular_file(file)) return respond(404);
    return serveContent(request, readFile(file));
  }

  // `target` is the full path as requested, including "/ch/". An override stays until another one
  // replaces it, even if the channel is published again.
  void override(const std::string& target, TestResponse response) {
    std::lock_guard lock(mutex_);
    overrides_[target] = std::move(response);
  }

  // Runs `hook` on the server's thread whenever `target` is asked for, before the answer.
  void beforeAnswer(const std::string& target, std::function<void()> hook) {
    std::lock_guard lock(mutex_);
    beforeAnswer_[target] = std::move(hook);
  }

  // In the order the requests came in, and since the start of the test, so earlier resolves are
  // included.
  std::vector<std::string> targets() {
    std::vector<std::string> list;
    for (const TestRequest& request : server_.requests()) list.push_back(request.target);
    return list;
  }

  ScratchFolder folder_{"launcher"};
  fs::path channel_ = folder_ / "channel";
  fs::path bundled_ = folder_ / "ui" / "assets";
  fs::path cache_ = folder_ / "data" / "theme";
  publisher::SecretKey key_ = publisher::SecretKey::generate();
  std::mutex mutex_;
  std::map<std::string, TestResponse> overrides_;
  std::map<std::string, std::function<void()>> beforeAnswer_;
  // Must stay the last member: members are destroyed in reverse order, so the server goes first,
  // while the mutex, maps and paths its handler uses still exist.
  mirel::test::TestHttpServer server_{[this](const TestRequest& r) { return serve(r); }};
};

TEST_F(ThemeTest, NoCacheAndNoNetworkGiveTheShippedSet) {
  ThemeAssets theme = launcher::resolveTheme(request(false));
  EXPECT_TRUE(theme.usedFallback);
  EXPECT_EQ(theme.themeVersion, "bundled");
  EXPECT_EQ(theme.settingsBackground.url, theme.mainBackground.url)
      << "settings shows the main picture";
  // The event is compared as whole text, which also fixes the order of the keys. Settings repeats
  // the main picture's URL, as no picture of its own is shipped.
  EXPECT_EQ(launcher::buildThemeEvent(theme),
            R"({"channel":"","logo":")" + shipped("vmq-logo.png") +
                R"(","screens":{"login":{"background":")" + shipped("bg-heroes-online.png") +
                R"("},"main":{"background":")" + shipped("bg-stadt.png") +
                R"("},"settings":{"background":")" + shipped("bg-stadt.png") +
                R"("},"steam":{"background":")" + shipped("bg-cta.png") +
                R"("},"update":{"background":")" + shipped("bg-burg.png") +
                R"("}},"themeVersion":"bundled","type":"theme","usedFallback":true})");
  EXPECT_TRUE(server_.requests().empty());

  // A missing file gives an empty URL for its screen alone, and resolving does not fail.
  fs::remove(bundled_ / "bg-cta.png");
  EXPECT_EQ(launcher::resolveTheme(request(false)).steamBackground.url, "")
      << "missing shipped picture";
}

TEST_F(ThemeTest, ASignedThemeIsFetchedCachedAndThenUsedWithoutNetwork) {
  publish();
  ThemeAssets theme = launcher::resolveTheme(request(true));
  EXPECT_FALSE(theme.usedFallback);
  EXPECT_EQ(theme.themeVersion, "3");
  EXPECT_EQ(theme.channel, "test");
  EXPECT_EQ(theme.logo.url, cached("LOGO", "png"));
  EXPECT_EQ(theme.loginBackground.url, cached("LOGIN", "jpg"));
  EXPECT_EQ(theme.steamBackground.url, cached("STEAM", "webp"));
  EXPECT_EQ(theme.settingsBackground.url, shipped("bg-stadt.png")) << "not themed: shipped picture";
  // Document and signature are cached byte for byte. Writing the document out anew from its parsed
  // form could change a blank or the key order, and the signature would no longer match at the
  // next start.
  EXPECT_EQ(readFile(cache_ / "theme.json"), readFile(channel_ / "theme.json"));
  EXPECT_EQ(readFile(cache_ / "theme.json.sig"), readFile(channel_ / "theme.json.sig"));

  std::string event = launcher::buildThemeEvent(theme);
  EXPECT_EQ(event.rfind(R"({"channel":"test",)", 0), 0u) << event;
  EXPECT_NE(event.find(R"("type":"theme","usedFallback":false})"), std::string::npos) << event;

  // With the server gone, the second resolve could not succeed by a hidden request.
  server_.stop();
  ThemeAssets offline = launcher::resolveTheme(request(false));
  EXPECT_EQ(launcher::buildThemeEvent(offline), event) << "the cache alone gives the same theme";
}

TEST_F(ThemeTest, APictureThatCannotBeFetchedFallsBackAlone) {
  publish();
  // Only this one object is missing; document and signature are still served, so the theme as a
  // whole counts as accepted.
  override("/ch/objects/" + sha256Hex("UPDATE"), respond(404));
  ThemeAssets theme = launcher::resolveTheme(request(true));
  EXPECT_FALSE(theme.usedFallback);
  EXPECT_EQ(theme.updateBackground.url, shipped("bg-burg.png"));
  EXPECT_EQ(theme.mainBackground.url, cached("MAIN", "png"));
  EXPECT_EQ(theme.logo.url, cached("LOGO", "png"));
}

// The headers of pictures of a given size (what a decoder reads first; no pixel data follows).
std::string pngOfSize(uint32_t width, uint32_t height) {
  // PNG stores its numbers with the highest byte first: 1920 is 00 00 07 80.
  auto be32 = [](uint32_t v) {
    return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
  };
  // The lengths are given explicitly because a string built from a plain literal would end at the
  // first zero byte. Width lies at bytes 16 to 19 and height at 20 to 23.
  return std::string("\x89PNG\r\n\x1A\n", 8) + be32(13) + "IHDR" + be32(width) + be32(height) +
         std::string("\x08\x06\x00\x00\x00", 5) + be32(0);
}
std::string jpegOfSize(uint16_t width, uint16_t height) {
  auto be16 = [](uint16_t v) { return std::string{char(v >> 8), char(v)}; };
  // Each segment length counts its own two bytes: 16 is 2 + "JFIF" + 10 zeros, and 3 is 2 + 1. A
  // reader has to hop over both segments to reach the frame, where the height comes before the
  // width.
  return std::string("\xFF\xD8", 2) + std::string("\xFF\xE0", 2) + be16(16) + "JFIF" +
         std::string(10, '\0') + std::string("\xFF\xDB", 2) + be16(3) +
         std::string(1, '\0') +  // a table before the frame
         std::string("\xFF\xC2", 2) + be16(17) + std::string(1, '\x08') + be16(height) +
         be16(width) + std::string(12, '\0');
}
std::string gifOfSize(uint16_t width, uint16_t height) {
  // GIF puts the low byte first, so 64 is written as 40 00. 65535 is the largest side its two
  // bytes can hold.
  return std::string("GIF89a") + char(width & 0xFF) + char(width >> 8) + char(height & 0xFF) +
         char(height >> 8) + std::string(3, '\0');
}
std::string webpOfSize(uint32_t width, uint32_t height) {
  auto le24 = [](uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16)}; };
  // This header stores each side less one, in three bytes with the low byte first: 800 becomes
  // 799, written 1F 03 00. A side must be at least 1 here, as 0 - 1 would wrap to the largest
  // value.
  return std::string("RIFF") + std::string(4, '\0') + "WEBPVP8X" + std::string(4, '\0') +
         std::string(4, '\0') + le24(width - 1) + le24(height - 1);
}

// Side and area are bounded separately: 8192 x 8192 passes by its sides but has 67,108,864 pixels.
TEST(ThemePicture, OnlyPicturesOfABoundedPixelSizeAreShown) {
  struct Case {
    const char* why;
    std::string bytes;
    bool shown;
  };
  // The two cut files stop inside the size. The PNG's 20 bytes end after the width, and the JPEG's
  // 30 bytes end after the frame's precision byte, just before the height. A recognised format
  // whose size cannot be read is refused, whereas bytes of no known format pass, which the short
  // texts used as pictures elsewhere rely on.
  const Case cases[] = {
      {"a background at twice the window's size", pngOfSize(2384, 1384), true},
      {"16000 x 16000 pixels in a few hundred kilobytes", pngOfSize(16000, 16000), false},
      {"one side past the bound", pngOfSize(launcher::kThemePictureMaxSide + 1, 16), false},
      {"both sides within, the area not", pngOfSize(8192, 8192), false},
      {"a PNG without its header chunk", pngOfSize(100, 100).substr(0, 20), false},
      {"a JPEG whose frame follows other segments", jpegOfSize(1920, 1080), true},
      {"a JPEG frame too large", jpegOfSize(16000, 16000), false},
      {"a JPEG that ends before any frame", jpegOfSize(16, 16).substr(0, 30), false},
      {"a small GIF", gifOfSize(64, 64), true},
      {"a huge GIF", gifOfSize(65535, 65535), false},
      {"a small WebP", webpOfSize(800, 600), true},
      {"a huge WebP", webpOfSize(16000, 16000), false},
      {"SVG, whose size no header tells", "<?xml version=\"1.0\"?><svg width=\"16000\"/>", false},
      {"SVG after a byte order mark and blanks", "\xEF\xBB\xBF \n<svg/>", false},
      {"bytes no decoder takes for a picture", "LOGO", true},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.why);
    EXPECT_EQ(launcher::themePictureWithinBounds(row.bytes), row.shown);
  }
}

TEST_F(ThemeTest, ASignedPictureTooLargeToDecodeLeavesTheShippedOne) {
  // Both files are replaced before publishing, so the signed document carries their real hashes.
  // The main picture then fails by its size alone and not by a hash mismatch.
  writeFile(folder_ / "pictures" / "main.png", pngOfSize(16000, 16000));
  writeFile(folder_ / "pictures" / "update.png", pngOfSize(1920, 1080));
  publish();
  // The order matters: the pass with network fills the cache that the second pass reads. The bound
  // has to hold for cached pictures as well.
  for (bool network : {true, false}) {
    SCOPED_TRACE(network ? "fetched now" : "from the cache");
    ThemeAssets theme = launcher::resolveTheme(request(network));
    EXPECT_FALSE(theme.usedFallback);
    EXPECT_EQ(theme.mainBackground.url, shipped("bg-stadt.png"));
    EXPECT_EQ(theme.updateBackground.url, cached(pngOfSize(1920, 1080), "png"));
  }
}

// The window closing cancels a refresh whose server takes its time: it ends at once with what
// the cache holds, instead of waiting out the deadlines.
TEST_F(ThemeTest, ACancelEndsARefreshThatTheServerDrawsOut) {
  if (test::runsUnderWine()) GTEST_SKIP() << net::test_codes::kWineWaitsForTheServer;
  publish();
  // An empty request has no Range header, so this is the normal full answer, with only the delay
  // added.
  TestResponse slow = serveContent(TestRequest{}, readFile(channel_ / "theme.json"));
  slow.delayBeforeAnswer = std::chrono::minutes(10);
  override("/ch/theme.json", slow);
  net::RunControl control;
  ThemeRequest cancellable = request(true);
  cancellable.control = &control;
  // The 300 ms give the refresh time to get into its wait. The thread refers to `control`, so it
  // has to be joined before that goes out of scope.
  std::thread closing([&control] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    control.cancel();
  });
  ThemeAssets theme = launcher::resolveTheme(cancellable);
  closing.join();
  // The cache is still empty in this test, so what it holds amounts to the shipped set.
  EXPECT_TRUE(theme.usedFallback);
  EXPECT_EQ(targets(), (std::vector<std::string>{"/ch/theme.json"})) << "nothing more is asked for";
  server_.stop();
}

// A picture is given two minutes on the refresh's clock from its request on; the clock moves
// while the server answers, so the case takes no real time.
TEST_F(ThemeTest, APictureLaterThanItsDeadlineLeavesTheShippedOne) {
  struct Case {
    const char* why;
    std::chrono::seconds answerLate;
    bool shown;
  };
  // The limit is 120 s, so the rows lie one second to either side of it.
  const Case cases[] = {
      {"a second before the deadline the picture is still taken", std::chrono::seconds(119), true},
      {"a second past it the first piece ends the download", std::chrono::seconds(121), false},
  };
  publish();
  for (const Case& row : cases) {
    SCOPED_TRACE(row.why);
    // A picture left by the first row would be taken from the cache without a request, and the
    // second row would never meet its deadline.
    fs::remove_all(cache_);
    FakeClock clock;
    net::RunControl control(0, clock);
    // The hook holds references to this row's clock and row. The next row replaces it before
    // asking for anything, and nothing is requested after the last row, so it never runs with a
    // dead clock.
    beforeAnswer("/ch/objects/" + sha256Hex("MAIN"),
                 [&clock, &row] { clock.advance(row.answerLate); });
    ThemeRequest timed = request(true);
    timed.control = &control;
    ThemeAssets theme = launcher::resolveTheme(timed);
    EXPECT_FALSE(theme.usedFallback);
    EXPECT_EQ(theme.mainBackground.url,
              row.shown ? cached("MAIN", "png") : shipped("bg-stadt.png"));
    EXPECT_EQ(theme.updateBackground.url, cached("UPDATE", "png"))
        << "each picture has a deadline of its own";
    EXPECT_EQ(clock.elapsed(), row.answerLate) << "nothing else waited on the clock";
  }
}

TEST_F(ThemeTest, DocumentsThatAreNotSignedByTheChannelKeyGiveTheShippedSet) {
  publish();
  const std::string document = readFile(channel_ / "theme.json");
  const std::string signature = readFile(channel_ / "theme.json.sig");
  publisher::SecretKey otherKey = publisher::SecretKey::generate();
  struct Case {
    const char* why;
    std::string document;
    std::string signature;
    bool emptyKey = false;
  };
  // Signatures have 64 bytes, so 63 and 65 test both neighbours. The added blank leaves the JSON's
  // meaning unchanged, which shows that the bytes are verified and not the content.
  const Case cases[] = {
      {"a 63-byte signature", document, signature.substr(0, 63)},
      {"a 65-byte signature", document, signature + "x"},
      {"the document changed after signing", document + " ", signature},
      {"signed by another key", document, otherKey.sign(document)},
      {"no channel key", document, signature, true},
      {"a signature larger than any", document, std::string(4096, 's')},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.why);
    writeFile(channel_ / "theme.json", row.document);
    writeFile(channel_ / "theme.json.sig", row.signature);
    ThemeRequest asked = request(true);
    if (row.emptyKey) asked.channelKey.clear();
    ThemeAssets theme = launcher::resolveTheme(asked);
    EXPECT_TRUE(theme.usedFallback);
    EXPECT_EQ(theme.logo.url, shipped("vmq-logo.png"));
    // The cache is not cleared between rows, so a single row that fetched a picture would also
    // fail all rows after it.
    EXPECT_FALSE(fs::exists(cache_ / "objects"))
        << "no picture of an unaccepted document is fetched";
  }
}

TEST_F(ThemeTest, ASignatureAnsweredWith404RemovesTheCachedOne) {
  publish("1");
  ASSERT_FALSE(launcher::resolveTheme(request(true)).usedFallback);
  ASSERT_TRUE(fs::exists(cache_ / "theme.json.sig"));

  // The new version gives a document that differs from the cached one, so the cached signature
  // belongs to other bytes.
  publish("2");
  override("/ch/theme.json.sig", respond(404));
  ThemeAssets theme = launcher::resolveTheme(request(true));
  EXPECT_TRUE(theme.usedFallback) << "the old signature does not vouch for the new document";
  EXPECT_FALSE(fs::exists(cache_ / "theme.json.sig"));
  // The new document is stored although it was not accepted. It does no harm there, as without a
  // signature beside it the next start falls back too.
  EXPECT_EQ(readFile(cache_ / "theme.json"), readFile(channel_ / "theme.json"));
  EXPECT_TRUE(launcher::resolveTheme(request(false)).usedFallback) << "nor at the next start";
}

TEST_F(ThemeTest, ADocumentThatCannotBeFetchedKeepsTheCache) {
  publish();
  ASSERT_FALSE(launcher::resolveTheme(request(true)).usedFallback);
  // A server error is treated differently from a 404: this refresh shows the shipped set, but the
  // cached document and signature stay untouched for the next start.
  override("/ch/theme.json", respond(500));
  EXPECT_TRUE(launcher::resolveTheme(request(true)).usedFallback);
  EXPECT_FALSE(launcher::resolveTheme(request(false)).usedFallback)
      << "the last good theme stays cached";

  // One byte past the limit, and blanks only. The size check below shows that the oversized answer
  // did not replace the cached document either.
  override("/ch/theme.json", respond(200, std::string(launcher::kThemeDocumentLimit + 1, ' ')));
  EXPECT_TRUE(launcher::resolveTheme(request(true)).usedFallback)
      << "an oversized document is not taken";
  EXPECT_LE(fs::file_size(cache_ / "theme.json"), launcher::kThemeDocumentLimit);
}

TEST_F(ThemeTest, HostileNamesLeaveThatPictureUnthemedAndWriteNothingOutsideTheCache) {
  const std::string good = sha256Hex("MAIN");
  writeFile(channel_ / "objects" / good, "MAIN");
  // These objects exist on the channel, so a launcher that did ask for them would get content and
  // write it, and not be saved by a 404.
  for (const char* name : {"x", "y"}) writeFile(channel_ / "objects" / name, "EVIL");
  struct Entry {
    const char* screen;
    std::string sha256;
    std::string ext;
  };
  // Each entry has a valid hash, so only its extension can be the reason for refusing it: two that
  // climb folders, an empty one, and one of nine characters.
  const Entry entries[] = {
      {"login", good, "../../../escape"},
      {"update", good, "png/../../x"},
      {"steam", good, ""},
      {"settings", good, "toolong99"},
  };
  std::string screens;
  for (const Entry& entry : entries) {
    // Each entry starts with a comma because the list is appended after the "main" screen in the
    // document below.
    screens += std::string(",\"") + entry.screen + R"(":{"background":{"sha256":")" + entry.sha256 +
               R"(","ext":")" + entry.ext + R"("}})";
  }
  // The hashes fail by path characters, by 63 digits, by 65 digits, and by one upper-case letter.
  // The hash function writes lower case, so the 'A' always makes a difference.
  const std::string hostileHashes[] = {"../../../../tmp/evil", good.substr(1), good + "0", [&] {
                                         std::string upper = good;
                                         upper[0] = 'A';
                                         return upper;
                                       }()};
  for (const std::string& hash : hostileHashes) {
    SCOPED_TRACE(hash);
    // The logo carries the hostile hash while "main" stays valid. That proves the document itself
    // was accepted and only single pictures were dropped.
    publishDocument(R"({"themeVersion":"h","logo":{"sha256":")" + hash +
                    R"(","ext":"png"},"screens":{"main":{"background":{"sha256":")" + good +
                    R"(","ext":"PNG8"}})" + screens + "}}");
    ThemeAssets theme = launcher::resolveTheme(request(true));
    EXPECT_FALSE(theme.usedFallback);
    EXPECT_EQ(theme.mainBackground.url, cached("MAIN", "PNG8"))
        << "letters and digits of either case";
    EXPECT_EQ(theme.logo.url, shipped("vmq-logo.png"));
    EXPECT_EQ(theme.loginBackground.url, shipped("bg-heroes-online.png"));
    EXPECT_EQ(theme.updateBackground.url, shipped("bg-burg.png"));
    EXPECT_EQ(theme.steamBackground.url, shipped("bg-cta.png"));
    EXPECT_EQ(theme.settingsBackground.url, shipped("bg-stadt.png"));
  }
  // Looks from the folder above the cache, so a file written beside it would show up in the list
  // as well.
  EXPECT_EQ(treeOf(folder_ / "data"),
            (std::vector<std::string>{"theme/objects/" + good + ".PNG8", "theme/theme.json",
                                      "theme/theme.json.sig"}));
  for (const std::string& target : targets()) {
    EXPECT_TRUE(target == "/ch/theme.json" || target == "/ch/theme.json.sig" ||
                target == "/ch/objects/" + good)
        << "requested " << target;
  }
}

TEST_F(ThemeTest, APictureThatFailsItsHashIsNotUsedAndIsFetchedAgain) {
  publish();
  ASSERT_FALSE(launcher::resolveTheme(request(true)).usedFallback);
  fs::path picture = cache_ / "objects" / (sha256Hex("MAIN") + ".png");
  // With the length unchanged, only hashing the content can reveal the damage.
  writeFile(picture, "MAIX");  // damaged, same length

  EXPECT_EQ(launcher::resolveTheme(request(false)).mainBackground.url, shipped("bg-stadt.png"))
      << "without network a damaged picture is not shown";

  // Marks where the next resolve's requests begin, as the server's list also holds those of the
  // first one.
  size_t before = server_.requests().size();
  ThemeAssets theme = launcher::resolveTheme(request(true));
  EXPECT_EQ(theme.mainBackground.url, cached("MAIN", "png"));
  EXPECT_EQ(readFile(picture), "MAIN");
  std::vector<TestRequest> requests = server_.requests();
  std::vector<std::string> ranges;
  for (size_t i = before; i < requests.size(); ++i) {
    if (requests[i].target == "/ch/objects/" + sha256Hex("MAIN"))
      ranges.push_back(requests[i].header("Range"));
  }
  // The file already has its 4 bytes, so it is first taken for a partial download and continued at
  // offset 4. That cannot repair it, and the second request has no Range header and loads the
  // whole picture.
  EXPECT_EQ(ranges, (std::vector<std::string>{"bytes=4-", ""}))
      << "continued by Range first, then anew";

  writeFile(picture, "MA");  // an interrupted download: a prefix
  before = server_.requests().size();
  EXPECT_EQ(launcher::resolveTheme(request(true)).mainBackground.url, cached("MAIN", "png"));
  // Document and signature are requests 0 and 1 of this resolve. The other pictures are intact in
  // the cache, so request 2 is this one, continuing after the 2 bytes present.
  EXPECT_EQ(server_.requests().at(before + 2).header("Range"), "bytes=2-");
  EXPECT_EQ(readFile(picture), "MAIN");

  // The false content is as long as the right one, so again only the hash can tell them apart. The
  // cached file is removed so that the picture has to be fetched at all.
  override("/ch/objects/" + sha256Hex("MAIN"), respond(200, "NOPE"));
  fs::remove(picture);
  EXPECT_EQ(launcher::resolveTheme(request(true)).mainBackground.url, shipped("bg-stadt.png"))
      << "served content that does not match its name";
  EXPECT_FALSE(fs::exists(picture));
}

TEST_F(ThemeTest, APictureLargerThanTheLimitIsNotUsed) {
  publish();
  // One byte past the limit. The content would fail its hash as well, so the result alone does not
  // say which check came first.
  override("/ch/objects/" + sha256Hex("LOGO"),
           respond(200, std::string(launcher::kThemePictureLimit + 1, 'L')));
  ThemeAssets theme = launcher::resolveTheme(request(true));
  EXPECT_EQ(theme.logo.url, shipped("vmq-logo.png"));
  EXPECT_EQ(theme.mainBackground.url, cached("MAIN", "png"));
}

TEST(ThemeDocument, ParsingTakesDefaultsAndRejectsWrongTypes) {
  // Leniency ends at the places that hold objects: a logo or a screen of another type counts as
  // absent and takes its defaults.
  ThemeAssets theme = launcher::parseThemeJson(
      R"({"logo":"not an object","screens":{"main":{"background":{"sha256":"ab"}},"login":{},"steam":7}})");
  EXPECT_EQ(theme.protocolVersion, 1u);
  EXPECT_EQ(theme.logo.sha256, "");
  EXPECT_EQ(theme.mainBackground.sha256, "ab");
  EXPECT_EQ(theme.mainBackground.ext, "png") << "default extension";
  EXPECT_EQ(theme.loginBackground.sha256, "") << "a screen without background is skipped";

  // These throw, in contrast to the case above: wrong types for the version fields, a hash or the
  // list of screens, and a text that is no JSON object at all.
  for (const char* text : {R"({"themeVersion":3})", R"({"logo":{"sha256":5}})", R"({"screens":[]})",
                           R"({"protocolVersion":"1"})", "[]", "{", ""}) {
    SCOPED_TRACE(text);
    EXPECT_ANY_THROW(launcher::parseThemeJson(text));
  }
}

TEST(ThemeDocument, ProtocolVersionOnlyAsAWholeNumberThatFits) {
  const struct {
    const char* why;
    const char* value;
    bool taken;
    uint64_t version;
  } rows[] = {
      {"a plain number", "2", true, 2},
      {"the largest", "18446744073709551615", true, UINT64_MAX},
      {"a fraction is cut off", "2.75", true, 2},
      {"written with an exponent", "3e0", true, 3},
      {"negative", "-1", false, 0},
      {"a negative fraction", "-0.5", true, 0},
      {"a fraction beyond 64 bits (the conversion would be undefined)", "3.4e32", false, 0},
      {"just beyond 64 bits", "18446744073709551616.0", false, 0},
      {"an integer beyond 64 bits, read as a fraction", "333333333333333333333333333333331", false,
       0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    // The value goes in without quotes, so the parser sees the number in exactly the notation of
    // the row.
    const std::string text = std::string(R"({"protocolVersion":)") + row.value + "}";
    if (row.taken) {
      EXPECT_EQ(launcher::parseThemeJson(text).protocolVersion, row.version);
    } else {
      EXPECT_ANY_THROW(launcher::parseThemeJson(text));
    }
  }
}

TEST(ThemeDocument, FileUrls) {
  struct Case {
    const char* why;
    const char* path;
    const char* url;
  };
  const Case cases[] = {
#ifdef _WIN32
      {"a path on a drive", "C:\\Users\\anna\\theme\\a.png", "file:///C:/Users/anna/theme/a.png"},
      {"no percent-encoding", "C:\\a b\\ä#.png", "file:///C:/a b/ä#.png"},
      {"slashes stay", "C:/x/y.png", "file:///C:/x/y.png"},
#else
      {"an absolute path", "/home/anna/theme/a.png", "file:///home/anna/theme/a.png"},
      {"no percent-encoding", "/a b/ä#.png", "file:///a b/ä#.png"},
      {"backslashes become slashes", "/x\\y.png", "file:///x/y.png"},
#endif
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.why);
    // The literals are UTF-8, and going through pathFromUtf8 keeps the "ä" intact where the
    // system's narrow encoding is another one.
    EXPECT_EQ(launcher::fileUrl(platform::pathFromUtf8(row.path)), row.url);
  }
#ifdef _WIN32
  // A relative path is completed with the current folder, since a file URL has no base to resolve
  // it against.
  EXPECT_EQ(launcher::fileUrl("relative.png"),
            "file:///" + (fs::current_path() / "relative.png").generic_string());
#else
  EXPECT_EQ(launcher::fileUrl("relative.png"),
            "file://" + (fs::current_path() / "relative.png").string());
#endif
}

TEST_F(ThemeTest, TheKeeperInstallsARefreshOnlyWithNetwork) {
  publish();
  launcher::ThemeKeeper keeper;
  // The request allows the network on purpose: loading the cache has to ignore that permission.
  keeper.loadCachedTheme(request(true));
  EXPECT_TRUE(keeper.currentTheme().usedFallback) << "loading the cache never uses the network";
  EXPECT_TRUE(server_.requests().empty());

  // An empty function is the sign that there is nothing to install, so a caller has to test the
  // result before running it.
  EXPECT_FALSE(keeper.resolveOnWorker(request(false))) << "no network: nothing to install";
  // The slow part, fetching and verifying, happens in this call. The theme in use changes only
  // when the returned task runs, so the caller decides when and where the exchange takes place.
  std::function<void()> install = keeper.resolveOnWorker(request(true));
  ASSERT_TRUE(install);
  EXPECT_TRUE(keeper.currentTheme().usedFallback) << "installed only by the task";
  install();
  EXPECT_EQ(keeper.currentTheme().themeVersion, "3");
  EXPECT_EQ(keeper.eventText(), launcher::buildThemeEvent(keeper.currentTheme()));
}

}  // namespace
}  // namespace mirel::test
