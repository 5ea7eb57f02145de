/*
 * Formats one key=value line per request into a buffer and passes whole chunks to the sink.
 * record() updates the counters first, even when lines are disabled, then appends the line and
 * flushes once the buffer reaches kFlushAt. The destructor flushes what is left, so the sink must
 * still exist then. There is no lock: an instance belongs to one thread.
 */
#include "core/request_log.h"

#include <charconv>

#include "core/log_sink.h"

namespace trivia_server {
namespace {

constexpr std::size_t kFlushAt = 60 * 1024;
constexpr std::size_t kMaxPath = 200;

void append_number(std::string& out, std::uint64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

}  // namespace

RequestLog::RequestLog(LogSink* sink, bool enabled, unsigned worker, bool timestamps)
    : sink_(sink), enabled_(enabled), timestamps_(timestamps),
      worker_((timestamps ? " worker=" : "worker=") + std::to_string(worker)) {
  // The extra 1024 bytes hold the line that crosses kFlushAt: method and path are capped at 16 and
  // 200 characters, so the buffer need not grow.
  if (enabled_) buffer_.reserve(kFlushAt + 1024);
}

RequestLog::~RequestLog() { flush(); }

void RequestLog::record(std::string_view method, std::string_view target, int status,
                        std::size_t bytes, std::chrono::steady_clock::duration duration,
                        unsigned key_line) {
  ++requests_;
  // A status outside 100 to 599 counts as a request but in no class, which keeps the index within
  // 1 to 5.
  if (status >= 100 && status < 600) ++by_class_[static_cast<std::size_t>(status / 100)];
  if (!enabled_) return;

  if (timestamps_) {
    char stamp[LogClock::kLength];
    clock_.now(stamp);
    buffer_.append(stamp, sizeof stamp);
  }
  buffer_ += worker_;
  buffer_ += " method=";
  for (char c : method.substr(0, 16)) buffer_ += (c > ' ' && c < 127) ? c : '?';
  buffer_ += " path=";
  std::string_view path = target.substr(0, target.find('?'));
  for (char c : path.substr(0, kMaxPath)) buffer_ += (c > ' ' && c < 127 && c != '"') ? c : '?';
  buffer_ += " status=";
  append_number(buffer_, static_cast<std::uint64_t>(status));
  buffer_ += " bytes=";
  append_number(buffer_, bytes);
  buffer_ += " us=";
  append_number(buffer_, static_cast<std::uint64_t>(
                             std::chrono::duration_cast<std::chrono::microseconds>(duration).count()));
  buffer_ += " key=";
  if (key_line == 0) buffer_ += '-';
  else append_number(buffer_, key_line);
  buffer_ += '\n';
  ++lines_;
  if (buffer_.size() >= kFlushAt) flush();
}

void RequestLog::flush() {
  if (buffer_.empty()) return;
  if (sink_) sink_->push(buffer_, lines_);
  buffer_.clear();
  lines_ = 0;
  buffer_.reserve(kFlushAt + 1024);
}

}  // namespace trivia_server
