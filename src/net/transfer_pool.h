// Many requests in flight over few connections: one update run's requests share a pool whose
// own thread drives all their transfers, HTTP/2 streams side by side on one connection where
// the server speaks it (HTTPS), one request per connection otherwise (HTTP/1.1).
//
// The run makes one pool and hangs it on its RunControl before any of its threads starts;
// every sendHttpRequest whose `control` carries the pool then goes through it, still
// synchronous for its caller: the caller's thread waits for its transfer and runs the sink
// (so pause, bandwidth limit, file writes and hashing stay on the caller's side), while the
// pool's thread only moves bytes into a small buffer per transfer (at most two pieces of
// 256 KiB: a full buffer holds the stream back). Every rule of a request stays as
// http_client.h describes it. Requests with a body, and requests without a pool, take the
// per-request path of the calling thread.
//
// Memory stays within one budget however many requests wait, also when the sinks are slower
// than the network (a slow disk, the bandwidth limit): a request starts only when its share
// fits beside the shares taken, in order of arrival; when none is taken the next starts
// anyway, so a share larger than the budget runs alone and nothing starves; a share of at
// most 16 KiB (a signature, a small file) starts at once and takes no room. A share is what
// the transfer may hold until its sink has taken the last byte: its body as far as known
// (HttpRequest::expectedBodyBytes, at most maxBodyBytes), but over HTTPS at most what a
// held-back HTTP/2 stream may still receive (libcurl keeps receiving into a buffer of its
// own, up to 32 MiB), over plain HTTP at most two pieces (a held-back transfer stops reading
// its connection); then the pieces on their way to the sink and what the sink keeps for
// itself (HttpRequest::sinkBufferBytes). A share shrinks as the sink takes the body, so the
// next request goes out while the last bytes of one still arrive. The wait for room is the
// receiver's own: the
// deadline, the idle timeout and the minimum rate start with the transfer; a cancel ends the
// wait within about a second.
//
// A transport that cannot multiplex returns no pool from makeTransferPool; callers then keep
// one request per thread as before. The pool must outlive every request that uses it; its
// destructor joins its thread.
//
//   std::unique_ptr<TransferPool> pool = makeTransferPool({.connections = 4});
//   // then run.control().setTransferPool(pool.get()), before the workers start
#pragma once

#include <cstdint>
#include <memory>

namespace mirel::net {

struct TransferPoolSettings {
  // Connections to one host at most. An HTTP/2 connection carries up to
  // `streamsPerConnection` requests at once, and a new one is opened only when they are
  // taken; over HTTP/1.1 each connection carries one request at a time.
  int32_t connections = 16;
  int32_t streamsPerConnection = 100;
  // Connections to one host at most once an answer came over HTTP/2 (never more than
  // `connections`). Without it every request that finds all streams taken opens a connection
  // of its own, and a dozen connections then crowd one link that a few fill as well.
  int32_t multiplexedConnections = 4;
  // Bytes the running transfers may hold at once between the network and their sinks.
  uint64_t bufferBytes = 32ull << 20;
};

class TransferPool {
 public:
  virtual ~TransferPool() = default;
};

// A pool of this transport, or null when it has none (each request then takes its own path).
// Throws platform::Failure (Transport) when the pool cannot be set up.
std::unique_ptr<TransferPool> makeTransferPool(const TransferPoolSettings& settings);

}  // namespace mirel::net
