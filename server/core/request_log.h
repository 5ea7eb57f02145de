// One structured line per request, buffered per worker thread and handed to the log sink in
// chunks of whole lines, so a worker's lines keep their order. Lines never hold the key or the
// body: the time, the worker, method, path (query cut off, unprintable bytes replaced), status,
// reply bytes, duration and which line of the key file the request's key was.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/log_time.h"

namespace trivia_server {

class LogSink;

class RequestLog {
 public:
  // Hands lines to `sink` (not owned; it must outlive the log; null: lines are discarded). With
  // `enabled` false only the counters are kept; with `timestamps` false lines start at the worker.
  RequestLog(LogSink* sink, bool enabled, unsigned worker = 0, bool timestamps = true);
  ~RequestLog();
  RequestLog(const RequestLog&) = delete;
  RequestLog& operator=(const RequestLog&) = delete;

  // `key_line`: the line of the key file whose key the request carried (1, 2, 3), 0 for none
  // (no key, a wrong one, or a path that takes none).
  void record(std::string_view method, std::string_view target, int status, std::size_t bytes,
              std::chrono::steady_clock::duration duration, unsigned key_line = 0);
  // Before the first record() only.
  void set_sink(LogSink* sink) { sink_ = sink; }
  // Hands the buffered lines to the sink (never blocks).
  void flush();

  std::uint64_t requests() const { return requests_; }
  // Requests by status class: index 1 = 1xx ... 5 = 5xx.
  const std::array<std::uint64_t, 6>& by_class() const { return by_class_; }

 private:
  LogSink* sink_;
  bool enabled_;
  bool timestamps_;
  std::string worker_;  // " worker=N" or "worker=N"
  std::string buffer_;
  std::size_t lines_ = 0;  // in buffer_
  LogClock clock_{/*coarse=*/true};
  std::uint64_t requests_ = 0;
  std::array<std::uint64_t, 6> by_class_{};
};

}  // namespace trivia_server
