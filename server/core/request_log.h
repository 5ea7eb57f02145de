// One structured line per request, buffered per worker thread and handed to the log sink in
// chunks of whole lines. Lines never hold the key or the body: method, path (query cut off,
// unprintable bytes replaced), status, reply bytes and duration.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace trivia_server {

class LogSink;

class RequestLog {
 public:
  // Hands lines to `sink` (not owned; it must outlive the log; null: lines are discarded). With
  // `enabled` false only the counters are kept.
  RequestLog(LogSink* sink, bool enabled);
  ~RequestLog();
  RequestLog(const RequestLog&) = delete;
  RequestLog& operator=(const RequestLog&) = delete;

  void record(std::string_view method, std::string_view target, int status, std::size_t bytes,
              std::chrono::steady_clock::duration duration);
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
  std::string buffer_;
  std::size_t lines_ = 0;  // in buffer_
  std::int64_t stamp_second_ = -1;
  char stamp_[32] = {};
  std::uint64_t requests_ = 0;
  std::array<std::uint64_t, 6> by_class_{};
};

}  // namespace trivia_server
