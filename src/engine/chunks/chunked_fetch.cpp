#include "engine/chunks/chunked_fetch.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>

#include "engine/chunks/chunk_index.h"
#include "engine/chunks/rebuild_pipeline.h"
#include "engine/hex.h"
#include "engine/installed_state.h"
#include "net/byte_ranges.h"
#include "net/http_client.h"
#include "net/url.h"
#include "platform/failure.h"
#include "platform/file_system.h"
#include "platform/mutex.h"
#include "platform/paths.h"
#include "platform/sha256.h"
#include "platform/thread_guard.h"
#include "platform/writeback.h"

namespace mirel::engine {
namespace {

namespace fs = std::filesystem;
using platform::Failure;
using platform::FailureCode;
using Digest = platform::Sha256::Digest;

std::string hexOf(const Digest& digest) { return toHex(digest.data(), digest.size()); }

[[noreturn]] void failFile(const std::string& what, const fs::path& path) {
  throw Failure(FailureCode::FileSystem, what + " " + platform::pathToUtf8(path));
}

[[noreturn]] void failFile(const std::string& what, const fs::path& path, std::error_code error) {
  throw Failure(FailureCode::FileSystem,
                what + " " + platform::pathToUtf8(path) + ": " + error.message(), error.value());
}

// One GET into memory, never more than `limit` bytes, under the run's pause, cancel and
// bandwidth limit and the channel's transfer limits (redirects, minimum rate, deadline), as
// every object request. Throws the transport's failure, HttpStatus, or ReplyTooLarge.
std::string fetchBounded(const std::string& url, uint64_t limit, const net::TransferLimits& limits,
                         net::RunControl& control) {
  net::HttpRequest request;
  request.url = url;
  request.control = &control;
  request.maxBodyBytes = limit;
  request.totalTimeout = limits.totalTimeout;
  request.minimumBytesPerSecond = limits.minimumBytesPerSecond;
  request.minimumRateWindow = limits.minimumRateWindow;
  request.maxRedirects = limits.maxRedirects;
  net::HttpResponse response;
  std::string body;
  const bool received = sendHttpRequest(request, response, [&](const char* data, size_t length) {
    control.waitWhilePaused(net::WaitingPoint::Transfer);
    control.throwIfCancelled();
    if (response.status != 200) return false;  // an error page is no content
    if (control.limiter().bytesPerSecond() != 0 && length > 0) control.limiter().take(length);
    body.append(data, length);
    return true;
  });
  if (response.status != 0 && response.status != 200) {
    throw Failure(FailureCode::HttpStatus,
                  "HTTP status " + std::to_string(response.status) + " for " + url,
                  response.status);
  }
  if (!received) {
    throw Failure(response.failure == FailureCode::None ? FailureCode::Transport : response.failure,
                  response.error.empty() ? "HTTP failed for " + url : response.error,
                  response.transportCode);
  }
  return body;
}

// The job's share of the run's byte total, moved as this path learns what it fetches.
class ByteAccount {
 public:
  ByteAccount(const ChunkedFetchSettings& settings, uint64_t jobSize)
      : settings_(settings), share_(jobSize), jobSize_(jobSize) {}

  void fetched(uint64_t bytes) {
    platform::MutexLock lock(mutex_);
    fetched_ += bytes;
    if (settings_.countFetched) settings_.countFetched(bytes);
  }
  // The share becomes what was fetched plus `stillToFetch`; returns it.
  uint64_t plan(uint64_t stillToFetch) {
    platform::MutexLock lock(mutex_);
    setShare(fetched_ + stillToFetch);
    return share_;
  }
  // The whole object comes next and counts its own bytes from zero.
  void fallBack() {
    platform::MutexLock lock(mutex_);
    setShare(fetched_ + jobSize_);
  }
  uint64_t fetchedSoFar() const {
    platform::MutexLock lock(mutex_);
    return fetched_;
  }

 private:
  void setShare(uint64_t share) MIREL_REQUIRES(mutex_) {
    if (settings_.adjustTotal)
      settings_.adjustTotal(static_cast<int64_t>(share) - static_cast<int64_t>(share_));
    share_ = share;
  }

  const ChunkedFetchSettings& settings_;
  mutable platform::Mutex mutex_;  // the pipeline's resolver and checkers both move the share
  uint64_t share_ MIREL_GUARDED_BY(mutex_);
  uint64_t jobSize_;
  uint64_t fetched_ MIREL_GUARDED_BY(mutex_) = 0;
};

// The new file, written front to back into staging (through the run's file system) and
// hashed on the way.
class StagedRebuild {
 public:
  StagedRebuild(platform::FileSystem& fileSystem, const fs::path& staged, const ChunkIndex& index)
      : fileSystem_(fileSystem), staged_(staged), index_(index) {}

  // Keeps the whole chunks an earlier run wrote; returns the number of the first chunk to
  // write. Those kept bytes are read back into the hash.
  size_t resume() {
    std::error_code error;
    const uint64_t present =
        fs::is_regular_file(staged_, error) ? fs::file_size(staged_, error) : 0;
    size_t next = 0;
    uint64_t kept = 0;
    while (!error && next < index_.chunks.size() && kept + index_.chunks[next].size <= present) {
      kept += index_.chunks[next++].size;
    }
    if (error) kept = 0, next = 0;
    if (std::error_code failed = fileSystem_.createFolders(staged_.parent_path())) {
      failFile("cannot create", staged_.parent_path(), failed);
    }
    if (std::error_code failed = fileSystem_.openForAppend(staged_, kept, output_)) {
      failFile("cannot write", staged_, failed);
    }
    hashPrefix(kept);
    writeback_ = std::make_unique<platform::WritebackStarter>(staged_);
    written_ = handedOver_ = kept;
    return next;
  }

  // The next bytes of the new file, hashed and written on two threads (in the same order).
  void hash(std::span<const char> bytes) { whole_.update(bytes.data(), bytes.size()); }
  void write(std::span<const char> bytes) {
    if (std::error_code failed = output_->append(std::string_view(bytes.data(), bytes.size()))) {
      failFile("cannot write", staged_, failed);
    }
    written_ += bytes.size();
    // The disk takes each finished stretch at once, so that moving the file into place
    // does not wait for all of it.
    if (written_ - handedOver_ >= kWritebackBytes) {
      writeback_->start(handedOver_, written_ - handedOver_);
      handedOver_ = written_;
    }
  }

  std::string finish() {
    if (std::error_code failed = output_->close()) failFile("cannot write", staged_, failed);
    return hexOf(whole_.finish());
  }

 private:
  void hashPrefix(uint64_t length) {
    if (length == 0) return;
    std::ifstream input(staged_, std::ios::binary);
    std::vector<char> buffer(1 << 20);
    while (length > 0 && input) {
      input.read(buffer.data(),
                 static_cast<std::streamsize>(std::min<uint64_t>(buffer.size(), length)));
      const size_t got = static_cast<size_t>(input.gcount());
      if (got == 0) break;
      whole_.update(buffer.data(), got);
      length -= got;
    }
    if (length != 0) failFile("cannot read", staged_);
  }

  static constexpr uint64_t kWritebackBytes = 8ull << 20;

  platform::FileSystem& fileSystem_;
  fs::path staged_;
  const ChunkIndex& index_;
  std::unique_ptr<platform::WritableFile> output_;
  std::unique_ptr<platform::WritebackStarter> writeback_;
  uint64_t written_ = 0;     // the file's length
  uint64_t handedOver_ = 0;  // bytes whose disk writes were started
  platform::Sha256 whole_;
};

void emitVerify(const FetchContext& context, const UpdateJob& job) {
  if (!context.emit) return;
  context.emit(ProgressEvent{ProgressKind::Verify, job.path, job.size, job.size, "sha256"});
}

// The chunked fetch proper; every failure leaves as an exception.
class ChunkedFetch {
 public:
  ChunkedFetch(const FetchContext& context, const UpdateJob& job, std::string chunksSha256,
               const ChunkedFetchSettings& settings, ByteAccount& account)
      : context_(context),
        job_(job),
        chunksSha256_(std::move(chunksSha256)),
        settings_(settings),
        control_(*context.control),
        account_(account),
        local_(resolveReleasePath(context.installDir, job.path)),
        staged_(resolveReleasePath(stagingDir(context.installDir), job.path)) {}

  // False when the installed copy holds none of the new file: its chunks would cost more
  // requests than the whole object and save no byte.
  bool run() {
    const ChunkIndex index = fetchIndex();
    StagedRebuild rebuild(context_.fs != nullptr ? *context_.fs : platform::defaultFileSystem(),
                          staged_, index);
    const size_t first = rebuild.resume();
    if (!writeChunks(index, first, rebuild)) return false;
    emitVerify(context_, job_);
    const std::string actual = rebuild.finish();
    if (actual != job_.sha256) {
      throw Failure(FailureCode::HashMismatch,
                    "object hash mismatch for " + job_.path + " (got " + actual + ")");
    }
    return true;
  }

 private:
  template <typename Attempt>
  std::string withRetries(Attempt attempt) {
    std::string result;
    retryTransient([&] { result = attempt(); }, settings_.retry, control_);
    return result;
  }

  ChunkIndex fetchIndex() {
    const std::string url = objectUrl(context_.channelUrl, chunksSha256_);
    const std::string bytes = withRetries([&] {
      return fetchBounded(url, maximumChunkIndexBytes(job_.size), context_.limits, control_);
    });
    account_.fetched(bytes.size());
    if (hexOf(platform::sha256(bytes)) != chunksSha256_) {
      throw Failure(FailureCode::HashMismatch, "chunk index hash mismatch for " + job_.path);
    }
    return parseChunkIndex(bytes, job_.size);
  }

  bool writeChunks(const ChunkIndex& index, size_t first, StagedRebuild& rebuild) {
    std::error_code error;
    const InstalledCopy installed{local_, fs::file_size(local_, error)};
    if (error) failFile("cannot read", local_);
    RebuildSteps steps;
    std::vector<uint64_t> offsets(index.chunks.size() + 1);
    for (size_t i = 0; i < index.chunks.size(); ++i)
      offsets[i + 1] = offsets[i] + index.chunks[i].size;
    steps.fetchRuns = [&](std::span<const ChunkRun> runs, const TakeChunk& take) {
      control_.waitWhilePaused(net::WaitingPoint::Run);
      control_.throwIfCancelled();
      fetchRuns(index, offsets, runs, take);
    };
    steps.hash = [&](std::span<const char> bytes) { rebuild.hash(bytes); };
    steps.write = [&](std::span<const char> bytes) { rebuild.write(bytes); };
    steps.plan = [&](uint64_t stillToFetch) { planned_ = account_.plan(stillToFetch); };
    return runRebuildPipeline(index, first, installed, settings_.cuttingThreads, steps, control_);
  }

  // The chunks of `runs` as byte ranges of the file's whole object, several in one request
  // while the server answers multipart/byteranges, one per request once it does not, and
  // each chunk as an object of its own once the server does not answer ranges at all.
  void fetchRuns(const ChunkIndex& index, std::span<const uint64_t> offsets,
                 std::span<const ChunkRun> runs, const TakeChunk& take) {
    std::vector<size_t> wanted;
    for (const ChunkRun& run : runs) {
      for (size_t i = run.first; i < run.end; ++i) wanted.push_back(i);
    }
    std::vector<uint8_t> taken(wanted.size(), 0);
    const auto handOver = [&](size_t slot, std::string&& bytes) {
      taken[slot] = 1;
      take(wanted[slot], std::move(bytes));
    };
    for (;;) {
      std::vector<size_t> missing;  // slots of `wanted`
      for (size_t slot = 0; slot < wanted.size(); ++slot) {
        if (!taken[slot]) missing.push_back(slot);
      }
      if (missing.empty()) return;
      if (!rangesServed_) {
        for (const size_t slot : missing) handOver(slot, fetchChunk(index.chunks[wanted[slot]]));
        return;
      }
      withRetries([&] {
        fetchRanges(index, offsets, wanted, taken, handOver);
        return std::string();
      });
    }
  }

  // One request for the wanted chunks not yet taken (only their first stretch once the server
  // answers one range per request). Returns when the answer ended, well or in a way that
  // makes the server's ranges less trusted; throws transport failures and wrong chunks.
  void fetchRanges(const ChunkIndex& index, std::span<const uint64_t> offsets,
                   const std::vector<size_t>& wanted, const std::vector<uint8_t>& taken,
                   const std::function<void(size_t slot, std::string&&)>& handOver) {
    std::vector<net::ByteRange> asked;
    std::vector<size_t> firstSlot;  // of each range
    for (size_t slot = 0; slot < wanted.size(); ++slot) {
      if (taken[slot]) continue;
      const size_t chunk = wanted[slot];
      const bool joins =
          !asked.empty() && slot > 0 && !taken[slot - 1] && wanted[slot - 1] + 1 == chunk;
      if (joins) {
        asked.back().length += index.chunks[chunk].size;
        continue;
      }
      if (!asked.empty() && !multipartServed_) break;
      asked.push_back(net::ByteRange{offsets[chunk], index.chunks[chunk].size});
      firstSlot.push_back(slot);
    }
    const std::string url = objectUrl(context_.channelUrl, job_.sha256);
    net::HttpRequest request;
    request.url = url;
    request.control = &control_;
    request.headers.emplace_back("Range", net::rangeHeader(asked));
    request.maxBodyBytes = net::mostRangeReplyBytes(asked);
    request.totalTimeout = context_.limits.totalTimeout;
    request.minimumBytesPerSecond = context_.limits.minimumBytesPerSecond;
    request.minimumRateWindow = context_.limits.minimumRateWindow;
    request.maxRedirects = context_.limits.maxRedirects;

    // The answer's bytes, cut into chunks as they pass: the reader hands them over in order
    // and only inside the ranges asked for.
    size_t range = 0;
    size_t slot = firstSlot.empty() ? 0 : firstSlot[0];
    std::string chunkBytes;
    const auto takeBytes = [&](uint64_t offset, std::string_view bytes) {
      while (!bytes.empty()) {
        while (range + 1 < asked.size() && offset >= asked[range + 1].first)
          slot = firstSlot[++range];
        const ChunkEntry& chunk = index.chunks[wanted[slot]];
        const size_t part = std::min<size_t>(bytes.size(), chunk.size - chunkBytes.size());
        chunkBytes.append(bytes.substr(0, part));
        bytes.remove_prefix(part);
        offset += part;
        if (chunkBytes.size() < chunk.size) continue;
        if (platform::sha256(chunkBytes) != chunk.sha256) {
          throw Failure(FailureCode::HashMismatch, "chunk hash mismatch for " + job_.path);
        }
        account_.fetched(chunkBytes.size());
        handOver(slot, std::move(chunkBytes));
        chunkBytes.clear();
        ++slot;
        reportBytes(url);
      }
    };
    net::HttpResponse response;
    std::optional<net::RangeReplyReader> reader;
    const bool received = sendHttpRequest(request, response, [&](const char* data, size_t length) {
      control_.waitWhilePaused(net::WaitingPoint::Transfer);
      control_.throwIfCancelled();
      if (response.status != 206) return false;  // no ranges: nothing of this body is used
      if (!reader) {
        const auto headers = response.headers.empty() ? std::string() : response.headers[0].second;
        reader.emplace(headers, asked, job_.size, takeBytes);
      }
      if (control_.limiter().bytesPerSecond() != 0 && length > 0) control_.limiter().take(length);
      return reader->feed(std::string_view(data, length));
    });
    if (response.status == 200 || response.status == 404 || response.status == 416) {
      // The server does not serve ranges of this object (or not these, or not the whole
      // object at all): chunk objects instead.
      rangesServed_ = false;
      return;
    }
    if (response.status == 206 && (!reader || reader->broken())) {
      distrust(asked.size());
      return;
    }
    if (response.status != 0 && response.status != 206) {
      throw Failure(FailureCode::HttpStatus,
                    "HTTP status " + std::to_string(response.status) + " for " + url,
                    response.status);
    }
    if (!received) {
      throw Failure(
          response.failure == FailureCode::None ? FailureCode::Transport : response.failure,
          response.error.empty() ? "HTTP failed for " + url : response.error,
          response.transportCode);
    }
    if (!reader->finish()) {
      distrust(asked.size());
    } else if (reader->rangesDone() < asked.size()) {
      multipartServed_ = false;  // one range answered a request for several
    }
  }

  // A 206 answer that could not be read as asked: fewer ranges per request from now on.
  void distrust(size_t rangesAsked) {
    if (rangesAsked > 1) {
      multipartServed_ = false;
    } else {
      rangesServed_ = false;
    }
  }

  std::string fetchChunk(const ChunkEntry& chunk) {
    const std::string sha256 = hexOf(chunk.sha256);
    const std::string url = objectUrl(context_.channelUrl, sha256);
    std::string bytes =
        withRetries([&] { return fetchBounded(url, chunk.size, context_.limits, control_); });
    if (bytes.size() != chunk.size || platform::sha256(bytes) != chunk.sha256) {
      throw Failure(FailureCode::HashMismatch, "chunk hash mismatch for " + job_.path);
    }
    account_.fetched(bytes.size());
    reportBytes(url);
    return bytes;
  }

  void reportBytes(const std::string& url) {
    if (!context_.progress) return;
    ProgressEvent event;
    event.kind = ProgressKind::Download;
    event.file = platform::pathToGenericUtf8(staged_);
    event.bytesDone = account_.fetchedSoFar();
    event.bytesTotal = planned_;
    event.message = url;
    context_.progress(event);
  }

  const FetchContext& context_;
  const UpdateJob& job_;
  std::string chunksSha256_;
  const ChunkedFetchSettings& settings_;
  net::RunControl& control_;
  ByteAccount& account_;
  fs::path local_;
  fs::path staged_;
  std::atomic<uint64_t> planned_ = 0;  // the job's share, for the download events
  // What the server's answers to Range requests taught so far, shared by the fetchers.
  std::atomic<bool> multipartServed_ = true;
  std::atomic<bool> rangesServed_ = true;
};

bool isRegularFile(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(path, error);
}

}  // namespace

ChunkIndexNames::ChunkIndexNames(const ReleaseManifest& manifest) {
  for (const ManifestFile& file : manifest.files) {
    if (!file.chunksSha256.empty()) byPath_.try_emplace(file.path, file.sha256, file.chunksSha256);
  }
}

std::string_view ChunkIndexNames::of(const UpdateJob& job) const {
  auto found = byPath_.find(job.path);
  if (found == byPath_.end() || found->second.first != job.sha256) return {};
  return found->second.second;
}

bool fetchByChunks(const FetchContext& context, const UpdateJob& job,
                   const ChunkedFetchSettings& settings) {
  if (context.control == nullptr) throw std::logic_error("fetchByChunks needs a RunControl");
  const std::string_view chunksSha256 =
      settings.indexNames ? settings.indexNames->of(job) : std::string_view();
  if (chunksSha256.empty() || job.size == 0) return false;
  if (!isRegularFile(resolveReleasePath(context.installDir, job.path))) return false;
  net::RunControl& control = *context.control;
  control.waitWhilePaused(net::WaitingPoint::Run);
  control.throwIfCancelled();

  ByteAccount account(settings, job.size);
  bool rebuilt = false;
  const platform::GuardOutcome outcome = platform::runGuarded([&] {
    rebuilt = ChunkedFetch(context, job, std::string(chunksSha256), settings, account).run();
  });
  if (rebuilt) {
    if (job.executable) {
      platform::FileSystem& fileSystem =
          context.fs != nullptr ? *context.fs : platform::defaultFileSystem();
      const fs::path staged = resolveReleasePath(stagingDir(context.installDir), job.path);
      if (std::error_code error = fileSystem.makeExecutable(staged)) {
        throw Failure(
            FailureCode::FileSystem,
            "cannot make " + platform::pathToUtf8(staged) + " executable: " + error.message(),
            error.value());
      }
    }
    return true;
  }
  // The staged prefix stays for the next run, as a partial whole object would.
  if (outcome.failed && outcome.code == FailureCode::Cancelled && control.cancelled())
    throw outcome.failure();
  platform::FileSystem& fileSystem =
      context.fs != nullptr ? *context.fs : platform::defaultFileSystem();
  fileSystem.remove(resolveReleasePath(stagingDir(context.installDir), job.path));
  account.fallBack();
  return false;
}

}  // namespace mirel::engine
