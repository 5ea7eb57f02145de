// The server's log output: request lines and every diagnostic written to stderr go through one
// bounded buffer drained by a thread of its own, so a log that stalls (a full pipe, a stuck
// collector) or is closed never blocks a worker. Past the bound, lines are dropped and counted;
// once the log moves again, one line says how many were lost. Lines that arrive through the
// captured stderr (diagnostics) are given the time they arrived at their start (LogClock), as
// are the sink's own; request lines come with their own.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "core/log_time.h"

namespace trivia_server {

class LogSink {
 public:
  // Starts draining into `out_fd` (not owned). With `capture_stderr`, file descriptor 2 is
  // replaced by a pipe that this sink drains, so that writes to stderr from any thread never
  // block either; `out_fd` should then be a duplicate of the original stderr (see start_on_stderr).
  // With `timestamps`, every line of the captured stderr, and each line of the sink's own, starts
  // with the time it arrived. Returns null with `error` set when the pipe or thread cannot be made.
  static std::unique_ptr<LogSink> start(int out_fd, std::size_t max_buffered_bytes,
                                        bool capture_stderr, std::string& error,
                                        bool timestamps = false);
  // The usual case: output goes where stderr went, and stderr itself is captured.
  static std::unique_ptr<LogSink> start_on_stderr(std::size_t max_buffered_bytes,
                                                  std::string& error, bool timestamps = false);
  ~LogSink();
  LogSink(const LogSink&) = delete;
  LogSink& operator=(const LogSink&) = delete;

  // Queues `lines` whole lines from any thread, without blocking; `chunk` is taken (left
  // empty). When the buffer is full the chunk is dropped and its lines counted.
  void push(std::string& chunk, std::size_t lines);
  // Writes out what is buffered for at most `limit`, then ends the thread and gives stderr back.
  // Idempotent.
  void stop(std::chrono::milliseconds limit);

  std::uint64_t dropped_lines() const;
  // Writes `line` straight to the output, ahead of what is buffered, if the output takes it
  // right now; for a last word before the process ends. Never blocks.
  void write_now(std::string_view line);

 private:
  LogSink() = default;
  void run();
  void take_from_pipe();
  bool write_some();  // false when the output refused (stalled or closed)
  void enqueue_locked(std::string&& chunk, std::size_t lines);
  // `text` with the current time at the start of each line that begins in it; `at_line_start`
  // says whether the text before it ended a line, and is updated.
  std::string stamped(std::string_view text, bool& at_line_start, LogClock& clock) const;

  int out_fd_ = -1;
  bool out_is_file_ = false;    // a regular file: whole chunks, a write never stalls for long
  bool out_is_socket_ = false;  // send() without waiting
  int wake_fd_ = -1;            // eventfd
  int pipe_read_ = -1;          // captured stderr, or -1
  int saved_stderr_ = -1;       // the original fd 2 while captured
  std::size_t max_bytes_ = 0;
  bool timestamps_ = false;
  bool pipe_at_line_start_ = true;  // the captured stderr's last byte ended a line
  LogClock pipe_clock_;             // used by the sink thread only

  mutable std::mutex mutex_;
  std::deque<std::string> queue_;  // whole lines, oldest first
  std::size_t queued_bytes_ = 0;
  std::size_t front_offset_ = 0;   // bytes of queue_.front() already written
  std::uint64_t dropped_ = 0;      // all lines ever dropped
  std::uint64_t gap_ = 0;          // lines dropped since the last report
  bool stopping_ = false;
  std::chrono::steady_clock::time_point stop_by_;
  std::thread thread_;
};

}  // namespace trivia_server
