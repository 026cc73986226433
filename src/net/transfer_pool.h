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
};

class TransferPool {
 public:
  virtual ~TransferPool() = default;
};

// A pool of this transport, or null when it has none (each request then takes its own path).
// Throws platform::Failure (Transport) when the pool cannot be set up.
std::unique_ptr<TransferPool> makeTransferPool(const TransferPoolSettings& settings);

}  // namespace mirel::net
