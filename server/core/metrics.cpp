/*
 * Turns request counters and the state of the server's parts into Prometheus text. A request's
 * target is reduced to an Exchange by exchange_of(), and record() adds status, latency bucket and
 * time to one worker's arrays. At a scrape, write_request_metrics() sums those arrays over the
 * workers it is given, while ServerMetrics::write() reads the other parts through its pointers.
 * Output is appended to one string, and a family's header has to come before its samples.
 */
#include "core/metrics.h"

#include <charconv>

#include "core/catalogue.h"
#include "core/log_sink.h"
#include "core/store_health.h"
#include "core/write_queue.h"
#include "protocol/trivia_wire.h"

namespace trivia_server {
namespace {

// Indexed by the numeric value of Exchange, so the order must match the enumerators. A name left
// out would compile and give an empty label.
constexpr std::array<std::string_view, kExchanges> kExchangeNames = {
    "register", "count", "question", "report", "picture", "healthz", "livez", "metrics", "site",
    "other"};
// Labels of the slots that follow kStatuses, lowest class first.
constexpr std::array<std::string_view, 5> kClassNames = {"1xx", "2xx", "3xx", "4xx", "5xx"};

// Maps a status to its column in WorkerMetrics::requests: its index in kStatuses, or a class slot
// after those 13. 404 gives 5, and 429 is not listed, so it gives 13 + 3 = 16. A number outside
// 100 to 599 falls into the last slot, 17, which keeps the index in range.
std::size_t status_slot(int status) {
  for (std::size_t i = 0; i < WorkerMetrics::kStatuses.size(); ++i) {
    if (WorkerMetrics::kStatuses[i] == status) return i;
  }
  const int cls = status / 100;
  return WorkerMetrics::kStatuses.size() + static_cast<std::size_t>(cls >= 1 && cls <= 5 ? cls - 1 : 4);
}

// A separate load and store in place of fetch_add, which is exact only while a single thread
// writes the counter: two writers could lose increments. The atomic type lets a scrape read it at
// the same time without a data race.
void bump(std::atomic<std::uint64_t>& a, std::uint64_t by = 1) {
  a.store(a.load(std::memory_order_relaxed) + by, std::memory_order_relaxed);
}

// Writes the shortest decimal text that reads back as the same double, which fits in 32 bytes.
// to_chars adds no terminator, so the length comes from r.ptr.
void append_number(std::string& out, double v) {
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

// The largest 64-bit value has 20 digits, so the conversion cannot run out of room.
void append_number(std::string& out, std::uint64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

// The integer counterpart of metric_sample(): counts stay exact above 2^53, where a double would
// round them.
void sample(std::string& out, std::string_view name, std::string_view labels, std::uint64_t value) {
  out.append(name);
  if (!labels.empty()) out.append("{").append(labels).append("}");
  out += ' ';
  append_number(out, value);
  out += '\n';
}

std::string exchange_label(std::size_t e) {
  return "exchange=\"" + std::string(kExchangeNames[e]) + "\"";
}

}  // namespace

// The query is cut off first, so "/healthz?x=1" still counts as healthz; without a '?' find()
// gives npos and substr() keeps the whole target. The site matches "/play" itself or anything
// below "/play/", so "/player" ends up in other.
Exchange exchange_of(std::string_view target) {
  const std::string_view path = target.substr(0, target.find('?'));
  if (path == trivia_wire::kQuestionPath) return Exchange::question;
  if (path == trivia_wire::kReportPath) return Exchange::report;
  if (path == trivia_wire::kRegisterPath) return Exchange::register_player;
  if (path == trivia_wire::kCountPath) return Exchange::count;
  if (path.starts_with(trivia_wire::kPicturePrefix)) return Exchange::picture;
  if (path == "/healthz") return Exchange::healthz;
  if (path == "/livez") return Exchange::livez;
  if (path == "/metrics") return Exchange::metrics;
  if (path == "/play" || path.starts_with("/play/")) return Exchange::site;
  return Exchange::other;
}

// Finds the first bucket whose upper bound is not below the time: 100 us goes into bucket 0, 101
// us into bucket 1, and anything above 10 s into the extra last one, +Inf. Buckets hold their own
// requests here and are made cumulative at the scrape.
void WorkerMetrics::record(Exchange exchange, int status, std::uint64_t us) {
  const auto e = static_cast<std::size_t>(exchange);
  bump(requests[e][status_slot(status)]);
  std::size_t b = 0;
  while (b < kBucketsUs.size() && us > kBucketsUs[b]) ++b;
  bump(buckets[e][b]);
  bump(micros[e], us);
}

void metric_header(std::string& out, std::string_view name, std::string_view type,
                   std::string_view help) {
  out.append("# HELP ").append(name).append(" ").append(help).append("\n");
  out.append("# TYPE ").append(name).append(" ").append(type).append("\n");
}

// `labels` comes without its braces; when it is empty the braces are left out too.
void metric_sample(std::string& out, std::string_view name, std::string_view labels, double value) {
  out.append(name);
  if (!labels.empty()) out.append("{").append(labels).append("}");
  out += ' ';
  append_number(out, value);
  out += '\n';
}

void write_request_metrics(std::string& out, std::span<const WorkerMetrics* const> workers) {
  // `pick` has to return a reference, hence the `auto&` in the callers' lambdas, because an atomic
  // cannot be copied.
  auto sum = [&](auto&& pick) {
    std::uint64_t total = 0;
    for (const WorkerMetrics* w : workers) total += pick(*w).load(std::memory_order_relaxed);
    return total;
  };
  metric_header(out, "ridori_requests_total", "counter", "Requests answered, by exchange and status.");
  for (std::size_t e = 0; e < kExchanges; ++e) {
    for (std::size_t s = 0; s < WorkerMetrics::kStatusSlots; ++s) {
      const std::uint64_t n = sum([&](const WorkerMetrics& w) -> auto& { return w.requests[e][s]; });
      // Combinations that never occurred get no line, which keeps the output short.
      if (n == 0) continue;
      // The reverse of status_slot(): slot 5 becomes "404" and slot 16 becomes "4xx".
      const std::string status = s < WorkerMetrics::kStatuses.size()
                                     ? std::to_string(WorkerMetrics::kStatuses[s])
                                     : std::string(kClassNames[s - WorkerMetrics::kStatuses.size()]);
      sample(out, "ridori_requests_total", exchange_label(e) + ",status=\"" + status + "\"", n);
    }
  }
  metric_header(out, "ridori_request_duration_seconds", "histogram",
                "Time from a request's first byte to its reply written, by exchange.");
  for (std::size_t e = 0; e < kExchanges; ++e) {
    std::uint64_t cumulative = 0;
    // Collected apart from `out`, so the lines can be dropped when the total turns out to be zero.
    std::string buckets;
    for (std::size_t b = 0; b <= WorkerMetrics::kBucketsUs.size(); ++b) {
      // A Prometheus bucket includes the ones below it: 3 requests in the first and 2 in the
      // second are written as 3 and 5.
      cumulative += sum([&](const WorkerMetrics& w) -> auto& { return w.buckets[e][b]; });
      std::string le = "+Inf";
      if (b < WorkerMetrics::kBucketsUs.size()) {
        char buf[32];
        // Bounds are kept in microseconds and shown in seconds. The fixed format makes 100 us read
        // "0.0001", where the shortest form would be "1e-04".
        auto r = std::to_chars(buf, buf + sizeof buf,
                               static_cast<double>(WorkerMetrics::kBucketsUs[b]) / 1e6,
                               std::chars_format::fixed);
        le.assign(buf, r.ptr);
      }
      sample(buckets, "ridori_request_duration_seconds_bucket", exchange_label(e) + ",le=\"" + le + "\"",
             cumulative);
    }
    if (cumulative == 0) continue;  // an exchange nobody asked for
    out += buckets;
    metric_sample(out, "ridori_request_duration_seconds_sum", exchange_label(e),
                  static_cast<double>(sum([&](const WorkerMetrics& w) -> auto& { return w.micros[e]; })) / 1e6);
    // Uses the running total instead of summing again, so the count equals the +Inf bucket even
    // while workers go on recording.
    sample(out, "ridori_request_duration_seconds_count", exchange_label(e), cumulative);
  }
}

void ServerMetrics::write(std::string& out) const {
  metric_header(out, "ridori_build_info", "gauge", "The program's version and database schema version.");
  out += "ridori_build_info{version=\"" + version + "\",schema=\"" +
         std::to_string(trivia_store::kSchemaVersion) + "\"} 1\n";
  metric_header(out, "process_start_time_seconds", "gauge", "When the server started, in seconds since the epoch.");
  metric_sample(out, "process_start_time_seconds", {}, started);
  // Calling an empty std::function would throw, so an unset hook is skipped like a null part.
  if (http) http(out);
  if (writes) {
    const WriteTotals t = writes->totals();
    metric_header(out, "ridori_writes_queued", "gauge", "Player writes waiting for a writer.");
    sample(out, "ridori_writes_queued", {}, t.queued);
    metric_header(out, "ridori_writes_applied_total", "counter", "Player writes committed.");
    sample(out, "ridori_writes_applied_total", {}, t.writes);
    metric_header(out, "ridori_writes_refused_total", "counter",
                  "Player writes answered 503 or 500: busy (deadline or full queue), unavailable "
                  "(the store could not be reached or used), failed (a store error).");
    sample(out, "ridori_writes_refused_total", "reason=\"busy\"", t.busy);
    sample(out, "ridori_writes_refused_total", "reason=\"unavailable\"", t.unavailable);
    sample(out, "ridori_writes_refused_total", "reason=\"failed\"", t.failed);
    metric_header(out, "ridori_write_batches_total", "counter", "Transactions that committed player writes.");
    sample(out, "ridori_write_batches_total", {}, t.batches);
    metric_header(out, "ridori_write_batch_largest", "gauge", "Most player writes committed in one transaction.");
    sample(out, "ridori_write_batch_largest", {}, t.largest);
  }
  if (health) {
    // Read once, so the two gauges below agree even if the state changes during the scrape.
    const auto state = health->state();
    metric_header(out, "ridori_store_up", "gauge", "1 while player writes can be applied (/healthz 200), else 0.");
    sample(out, "ridori_store_up", {}, state == StoreHealth::State::ok ? 1 : 0);
    metric_header(out, "ridori_store_state", "gauge", "The store's state: 0 ok, 1 unreachable, 2 unusable.");
    sample(out, "ridori_store_state", {}, static_cast<std::uint64_t>(state));
    metric_header(out, "ridori_store_state_since_seconds", "gauge",
                  "When the store's state last changed (or the start), in seconds since the epoch.");
    metric_sample(out, "ridori_store_state_since_seconds", {}, health->since());
  }
  if (catalogue) {
    // One result serves all four gauges, so they describe the same catalogue; while it is null
    // they are 0.
    const auto current = catalogue->current();
    metric_header(out, "ridori_catalogue_loaded", "gauge", "1 once questions were loaded from the store.");
    sample(out, "ridori_catalogue_loaded", {}, current ? 1 : 0);
    metric_header(out, "ridori_catalogue_generation", "gauge", "The generation of the questions served.");
    sample(out, "ridori_catalogue_generation", {}, current ? static_cast<std::uint64_t>(current->generation()) : 0);
    metric_header(out, "ridori_catalogue_questions", "gauge", "Active questions served.");
    sample(out, "ridori_catalogue_questions", {}, current ? current->size() : 0);
    metric_header(out, "ridori_catalogue_picture_bytes", "gauge", "Bytes of the pictures of the questions served.");
    sample(out, "ridori_catalogue_picture_bytes", {}, current ? current->picture_bytes() : 0);
  }
  if (log) {
    metric_header(out, "ridori_log_lines_dropped_total", "counter", "Log lines dropped while stderr did not take them.");
    sample(out, "ridori_log_lines_dropped_total", {}, log->dropped_lines());
  }
}

}  // namespace trivia_server
