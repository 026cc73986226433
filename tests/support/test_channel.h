// A release channel for tests of the update run and mirel-update: builds a signed manifest
// and its objects from file contents in memory and serves them from a TestHttpServer on
// 127.0.0.1, with a hook to answer chosen requests differently (errors, cut bodies, stalls).
//
// The manifest is signed with libsodium directly, independent of the engine's own code.
//
//   TestChannel channel;
//   channel.publish("1.0.0", {{"bin/game", "content"}});
//   request.channelUrl = channel.url();
//   request.publicKey = channel.publicKey();
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/test_http_server.h"

namespace mirel::test {

struct ChannelPatch {
  std::string fromSha256;
  std::string content;
  std::string path;  // empty: the default patch name
};

struct ChannelFile {
  std::string path;
  std::string content;
  std::vector<ChannelPatch> patches = {};
  bool executable = false;
  std::string chunks = {};  // the "chunks" key when not empty; its objects come by addObject
  std::optional<uint64_t> declaredSize = {};  // the manifest's "size" when it is not the content's
};

// Lower-case hex SHA-256 of `content` (libsodium).
std::string sha256Hex(const std::string& content);

class TestChannel {
 public:
  // Answers one request instead of the channel, or nothing to let the channel answer.
  using Fault = std::function<std::optional<TestResponse>(const TestRequest&)>;

  TestChannel();
  // Served with these server options (HTTPS with `options.identity`).
  explicit TestChannel(TestHttpServer::Options options);

  // Replaces the release: manifest, signature and objects.
  void publish(const std::string& version, const std::vector<ChannelFile>& files,
               const std::string& minLauncherVersion = "0.0.0");

  // Top-level string members of every later publish ("channel", "generatedUtc", "expiresUtc",
  // ...), replacing the defaults (channel "live").
  void setManifestFields(std::map<std::string, std::string> fields);

  // Serves these bytes as "release.json" from now on, signature unchanged.
  void tamperManifest(const std::string& text);
  // Serves other bytes for the object of this hash.
  void replaceObject(const std::string& sha256, const std::string& content);
  // Serves `content` as the object of its own hash until the next publish; returns the hash.
  std::string addObject(const std::string& content);

  void setFault(Fault fault);

  std::string url() const { return server_.url("/channel"); }
  std::string objectUrl(const std::string& sha256) const {
    return server_.url("/channel/objects/" + sha256);
  }
  std::vector<uint8_t> publicKey() const { return publicKey_; }
  std::string publicKeyHex() const;
  std::string manifestText() const;
  std::string signatureBytes() const;

  std::vector<TestRequest> requests() const { return server_.requests(); }
  // Requests whose target is exactly this object's URL path.
  std::vector<TestRequest> objectRequests(const std::string& sha256) const;
  TestHttpServer& server() { return server_; }

 private:
  TestResponse answer(const TestRequest& request);

  std::vector<uint8_t> publicKey_;
  std::vector<uint8_t> secretKey_;
  mutable std::mutex mutex_;
  std::string manifest_;                        // guarded by mutex_
  std::string signature_;                       // guarded by mutex_
  std::map<std::string, std::string> objects_;  // guarded by mutex_
  std::map<std::string, std::string> fields_;   // guarded by mutex_
  Fault fault_;                                 // guarded by mutex_
  TestHttpServer server_;                       // last: stops before the rest goes away
};

}  // namespace mirel::test
