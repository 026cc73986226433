/*
 * Keeps one signed release in memory and answers HTTP requests for it. publish builds the
 * manifest, hashes each content into an object name and signs the manifest's exact text; answer,
 * which runs on the server's connection threads, looks the request's path up in that state. Both
 * sides share the manifest, signature, objects, fields and fault under one mutex. The other
 * setters change single parts of the state afterwards, so that the manifest, its signature and the
 * objects can be made to disagree.
 */
#include "support/test_channel.h"

#include <sodium.h>

#include <nlohmann/json.hpp>
#include <stdexcept>

#include "engine/hex.h"

namespace mirel::test {
namespace {

std::string hex(const unsigned char* bytes, size_t length) { return engine::toHex(bytes, length); }

}  // namespace

std::string sha256Hex(const std::string& content) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(content.data()),
                     content.size());
  return hex(digest, sizeof digest);
}

TestChannel::TestChannel() : TestChannel(TestHttpServer::Options{}) {}

// The server may call answer as soon as it is built, before this body runs. That works because the
// members answer reads are declared before server_, and the keys filled in below are not among
// them.
TestChannel::TestChannel(TestHttpServer::Options options)
    : publicKey_(crypto_sign_PUBLICKEYBYTES),
      secretKey_(crypto_sign_SECRETKEYBYTES),
      server_([this](const TestRequest& request) { return answer(request); }, options) {
  // sodium_init returns 1 when the library is already set up, so only a negative result is a
  // failure.
  if (sodium_init() < 0) throw std::runtime_error("sodium_init failed");
  crypto_sign_keypair(publicKey_.data(), secretKey_.data());
}

void TestChannel::publish(const std::string& version, const std::vector<ChannelFile>& files,
                          const std::string& minLauncherVersion) {
  nlohmann::json manifest = {{"channel", "live"},
                             {"version", version},
                             {"minLauncherVersion", minLauncherVersion},
                             {"files", nlohmann::json::array()}};
  {
    // Locked just for this copy: the mutex is not recursive and is taken again at the end. Being
    // applied after the defaults, a field such as "version" replaces the argument too.
    std::lock_guard lock(mutex_);
    for (const auto& [name, value] : fields_) manifest[name] = value;
  }
  std::map<std::string, std::string> objects;
  for (const ChannelFile& file : files) {
    const std::string sha = sha256Hex(file.content);
    // Keyed by hash, so two files with the same content share one object.
    objects[sha] = file.content;
    // The hash and the object come from the real content even when the size does not: "abc" with a
    // declaredSize of 5 is listed with size 5 and served as 3 bytes.
    nlohmann::json entry = {{"path", file.path},
                            {"sha256", sha},
                            {"size", file.declaredSize.value_or(file.content.size())}};
    if (file.executable) entry["executable"] = true;
    if (!file.chunks.empty()) entry["chunks"] = file.chunks;
    for (const ChannelPatch& patch : file.patches) {
      const std::string patchSha = sha256Hex(patch.content);
      objects[patchSha] = patch.content;
      nlohmann::json patchEntry = {
          {"fromSha256", patch.fromSha256}, {"sha256", patchSha}, {"size", patch.content.size()}};
      if (!patch.path.empty()) patchEntry["path"] = patch.path;
      // The first push_back turns the missing member into an array, so a file without patches has
      // no "patches" key.
      entry["patches"].push_back(patchEntry);
    }
    manifest["files"].push_back(entry);
  }
  // The signature covers these bytes, indentation included, so this same string is what must be
  // served.
  const std::string text = manifest.dump(2);
  std::string signature(crypto_sign_BYTES, '\0');
  crypto_sign_detached(reinterpret_cast<unsigned char*>(signature.data()), nullptr,
                       reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                       secretKey_.data());
  // The new release goes in under one lock, so no single request sees half of it.
  std::lock_guard lock(mutex_);
  manifest_ = text;
  signature_ = signature;
  objects_ = std::move(objects);
}

void TestChannel::setManifestFields(std::map<std::string, std::string> fields) {
  std::lock_guard lock(mutex_);
  fields_ = std::move(fields);
}

void TestChannel::tamperManifest(const std::string& text) {
  std::lock_guard lock(mutex_);
  manifest_ = text;
}

void TestChannel::replaceObject(const std::string& sha256, const std::string& content) {
  std::lock_guard lock(mutex_);
  objects_[sha256] = content;
}

std::string TestChannel::addObject(const std::string& content) {
  const std::string sha = sha256Hex(content);
  replaceObject(sha, content);
  return sha;
}

void TestChannel::setFault(Fault fault) {
  std::lock_guard lock(mutex_);
  fault_ = std::move(fault);
}

std::string TestChannel::publicKeyHex() const { return hex(publicKey_.data(), publicKey_.size()); }

std::string TestChannel::manifestText() const {
  std::lock_guard lock(mutex_);
  return manifest_;
}

std::string TestChannel::signatureBytes() const {
  std::lock_guard lock(mutex_);
  return signature_;
}

std::vector<TestRequest> TestChannel::objectRequests(const std::string& sha256) const {
  std::vector<TestRequest> matching;
  // requests() returns a copy, so moving entries out of it leaves the server's own list intact.
  for (TestRequest& request : server_.requests()) {
    if (request.target == "/channel/objects/" + sha256) matching.push_back(std::move(request));
  }
  return matching;
}

TestResponse TestChannel::answer(const TestRequest& request) {
  // Copied under the lock and called without it, so a fault may itself call the channel's methods,
  // and a slow one does not hold up other requests.
  Fault fault;
  {
    std::lock_guard lock(mutex_);
    fault = fault_;
  }
  if (fault) {
    if (std::optional<TestResponse> response = fault(request)) return *response;
  }
  std::string content;
  {
    std::lock_guard lock(mutex_);
    const std::string& target = request.target;
    constexpr std::string_view objects = "/channel/objects/";
    if (target == "/channel/release.json") {
      content = manifest_;
    } else if (target == "/channel/release.json.sig") {
      // rfind with position 0 tests for a prefix: "/channel/objects/ab12" looks up "ab12", and an
      // unknown hash falls through to the 404.
      content = signature_;
    } else if (target.rfind(objects, 0) == 0 && objects_.count(target.substr(objects.size()))) {
      content = objects_.at(target.substr(objects.size()));
    } else {
      TestResponse notFound;
      notFound.status = 404;
      notFound.body = "not found";
      return notFound;
    }
  }
  return serveContent(request, std::move(content));
}

}  // namespace mirel::test
