// The server's counters for GET /metrics, in the Prometheus text format (version 0.0.4).
// Request counters are kept per worker thread and written by that thread alone (relaxed atomic
// stores: no lock and no shared cache line on the request path); a scrape sums them.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace trivia_server {

class CatalogueHolder;
class LogSink;
class StoreHealth;
class WriteQueue;

// What a request was for, by its path (refusals of a request too).
enum class Exchange : std::uint8_t {
  register_player, count, question, report, picture, healthz, livez, metrics, site, other
};
inline constexpr std::size_t kExchanges = 10;
Exchange exchange_of(std::string_view target);

// One worker's request counters: by exchange and status, and a latency histogram by exchange.
struct alignas(64) WorkerMetrics {
  // Statuses counted on their own; any other is counted in its class (1xx ... 5xx).
  static constexpr std::array<int, 13> kStatuses = {200, 301, 304, 400, 403, 404, 405,
                                                    408, 413, 431, 500, 501, 503};
  static constexpr std::size_t kStatusSlots = kStatuses.size() + 5;
  // Upper bounds of the latency buckets in microseconds (then +Inf).
  static constexpr std::array<std::uint64_t, 15> kBucketsUs = {
      100, 250, 500, 1000, 2500, 5000, 10000, 25000, 50000, 100000, 250000, 500000, 1000000,
      2500000, 10000000};

  // By the worker's own thread only.
  void record(Exchange exchange, int status, std::uint64_t micros);

  std::atomic<std::uint64_t> requests[kExchanges][kStatusSlots] = {};
  std::atomic<std::uint64_t> buckets[kExchanges][kBucketsUs.size() + 1] = {};
  std::atomic<std::uint64_t> micros[kExchanges] = {};
};

// Appends the request counters summed over `workers` (any thread, while they run).
void write_request_metrics(std::string& out, std::span<const WorkerMetrics* const> workers);

// Answers /metrics: the HTTP layer's part (requests, connections) and the rest of the server.
class MetricsSource {
 public:
  virtual ~MetricsSource() = default;
  // Appends the whole text; any thread.
  virtual void write(std::string& out) const = 0;
};

// The server's metrics from its parts (each not owned, may be null, must outlive this).
class ServerMetrics final : public MetricsSource {
 public:
  std::function<void(std::string&)> http;  // requests and connections (HttpServer)
  const WriteQueue* writes = nullptr;
  const StoreHealth* health = nullptr;
  const CatalogueHolder* catalogue = nullptr;
  const LogSink* log = nullptr;
  std::string version;
  double started = 0;  // seconds since the epoch

  void write(std::string& out) const override;
};

// Text-format helpers: one metric family with its help and type, then its samples.
void metric_header(std::string& out, std::string_view name, std::string_view type,
                   std::string_view help);
void metric_sample(std::string& out, std::string_view name, std::string_view labels, double value);

}  // namespace trivia_server
