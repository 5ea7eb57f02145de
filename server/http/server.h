// The HTTP side of the trivia server: one io_context per worker thread, all accepting from one
// listening socket (which no other process can share), keep-alive connections that never leave
// their thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/client_address.h"
#include "core/handler.h"
#include "core/log_sink.h"
#include "core/write_queue.h"

namespace trivia_server {

struct ServerOptions {
  std::string host = "127.0.0.1";
  std::uint16_t port = 8135;  // 0 picks a free port
  // A connection whose request headers are not complete this long after it began waiting is closed.
  std::chrono::milliseconds header_timeout{10000};
  // The body must then arrive within this time, and (unless body_min_rate is 0) within
  // body_grace plus one second per body_min_rate bytes that came; else it is answered 408.
  std::chrono::milliseconds body_timeout{30000};
  std::chrono::milliseconds body_grace{5000};
  std::size_t body_min_rate = 1024;  // bytes per second
  // On stop, a keep-alive connection with no request in progress stays open this long (0: it closes
  // at once); a request arriving meanwhile is answered with "Connection: close". Behind a proxy
  // that keeps idle connections for less than this, the proxy closes them first and so never
  // writes a request into a connection this server is closing.
  std::chrono::milliseconds drain_idle{0};
  bool log_requests = true;
  bool log_time = true;  // request lines start with their time
  LogSink* log_sink = nullptr;  // request log lines go here (not owned; null: discarded)
  // Player writes go here (not owned; null: every write is answered busy). A write not committed
  // within `write_deadline` is answered 503 with Retry-After.
  WriteQueue* writes = nullptr;
  std::chrono::milliseconds write_deadline{2000};
  // At this many open connections accepting pauses (new clients wait in the listen backlog)
  // until one closes.
  std::size_t max_connections = 1024;
  // Bytes that request bodies hold beyond their first 16 KiB, over all connections, charged as
  // the bytes arrive; one client (an IPv4 address, an IPv6 /64) holds at most a quarter of it
  // (at least one whole body). A body that finds no room is answered 503.
  std::size_t body_budget_bytes = 64 * 1024 * 1024;
  // Peers whose X-Forwarded-For names the client (for the share per address); others are the
  // client themselves.
  std::vector<AddressRange> trusted_proxies;
};

struct ServerTotals {
  std::uint64_t requests = 0;
  std::uint64_t by_class[6] = {};  // index 1 = 1xx ... 5 = 5xx
};

class HttpServer {
 public:
  // Binds one acceptor per handler (one worker thread each). Returns null and sets `error` to one
  // line when the address cannot be bound. The server owns the handlers.
  static std::unique_ptr<HttpServer> create(const ServerOptions& options,
                                            std::vector<std::unique_ptr<Handler>> handlers,
                                            std::string& error);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // The bound address as HOST:PORT (the real port when 0 was asked for).
  std::string local_address() const;

  // Where request log lines and player writes go (see ServerOptions); set before run().
  void set_log_sink(LogSink* sink);
  void set_write_queue(WriteQueue* writes);

  // Runs the workers; returns once stop() was called and every in-flight request was answered.
  void run();
  // Stops accepting, closes idle connections and lets in-flight requests finish. Any thread.
  void stop();

  // Request counts over all workers; valid after run() returned.
  ServerTotals totals() const;
  // Appends the request counters, latencies and connections in the Prometheus text format; any
  // thread, while the server runs.
  void write_metrics(std::string& out) const;

  struct Impl;

 private:
  explicit HttpServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace trivia_server
