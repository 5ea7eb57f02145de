#include "core/log_sink.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace trivia_server {
namespace {

// A write of at most this much to a pipe that polled writable never blocks (and is atomic).
constexpr std::size_t kPipeChunk = 4096;
constexpr int kPollMs = 100;

std::size_t count_lines(std::string_view s) {
  return static_cast<std::size_t>(std::count(s.begin(), s.end(), '\n'));
}

}  // namespace

std::unique_ptr<LogSink> LogSink::start(int out_fd, std::size_t max_buffered_bytes,
                                        bool capture_stderr, std::string& error, bool timestamps) {
  std::unique_ptr<LogSink> sink(new LogSink());
  sink->out_fd_ = out_fd;
  sink->max_bytes_ = max_buffered_bytes;
  sink->timestamps_ = timestamps;
  struct stat st {};
  if (::fstat(out_fd, &st) == 0) {
    sink->out_is_file_ = S_ISREG(st.st_mode);
    sink->out_is_socket_ = S_ISSOCK(st.st_mode);
  }
  sink->wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (sink->wake_fd_ < 0) {
    error = std::string("log: eventfd: ") + std::strerror(errno);
    return nullptr;
  }
  if (capture_stderr) {
    int p[2];
    if (::pipe2(p, O_CLOEXEC | O_NONBLOCK) != 0) {
      error = std::string("log: pipe: ") + std::strerror(errno);
      return nullptr;
    }
    ::fcntl(p[1], F_SETPIPE_SZ, 1 << 20);  // best effort: more room for bursts of diagnostics
    sink->saved_stderr_ = ::fcntl(2, F_DUPFD_CLOEXEC, 3);
    // The write end stays non-blocking: a diagnostic written while the pipe is full is lost
    // rather than blocking its thread.
    if (sink->saved_stderr_ < 0 || ::dup2(p[1], 2) < 0) {
      error = std::string("log: cannot capture stderr: ") + std::strerror(errno);
      ::close(p[0]);
      ::close(p[1]);
      return nullptr;
    }
    ::close(p[1]);
    sink->pipe_read_ = p[0];
  }
  // The thread takes no signals: they stay with the threads that wait for them (a process that
  // has not blocked them yet ends on SIGTERM as it would without the sink).
  sigset_t all, previous;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &previous);
  sink->thread_ = std::thread([s = sink.get()] { s->run(); });
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return sink;
}

std::unique_ptr<LogSink> LogSink::start_on_stderr(std::size_t max_buffered_bytes,
                                                  std::string& error, bool timestamps) {
  int out = ::fcntl(2, F_DUPFD_CLOEXEC, 3);
  if (out < 0) {
    error = std::string("log: cannot duplicate stderr: ") + std::strerror(errno);
    return nullptr;
  }
  auto sink = start(out, max_buffered_bytes, true, error, timestamps);
  if (!sink) ::close(out);
  return sink;
}

LogSink::~LogSink() {
  stop(std::chrono::milliseconds(0));
  if (out_fd_ > 2) ::close(out_fd_);
  if (wake_fd_ >= 0) ::close(wake_fd_);
  if (pipe_read_ >= 0) ::close(pipe_read_);
}

void LogSink::enqueue_locked(std::string&& chunk, std::size_t lines) {
  if (queued_bytes_ + chunk.size() > max_bytes_) {
    dropped_ += lines;
    gap_ += lines;
    return;
  }
  if (gap_ > 0) {
    // Said where the lines went missing, so the log reads in order.
    bool line_start = true;
    LogClock clock;
    std::string note = stamped("log: " + std::to_string(gap_) +
                                   " lines dropped while the log output was stalled\n",
                               line_start, clock);
    queued_bytes_ += note.size();
    queue_.push_back(std::move(note));
    gap_ = 0;
  }
  queued_bytes_ += chunk.size();
  queue_.push_back(std::move(chunk));
}

void LogSink::push(std::string& chunk, std::size_t lines) {
  if (chunk.empty()) return;
  bool was_empty;
  {
    std::lock_guard lock(mutex_);
    was_empty = queue_.empty();
    enqueue_locked(std::move(chunk), lines);
  }
  chunk.clear();
  if (was_empty) {
    std::uint64_t one = 1;
    ssize_t ignored = ::write(wake_fd_, &one, sizeof one);
    (void)ignored;
  }
}

std::uint64_t LogSink::dropped_lines() const {
  std::lock_guard lock(mutex_);
  return dropped_;
}

void LogSink::write_now(std::string_view line) {
  pollfd p{out_fd_, POLLOUT, 0};
  if (::poll(&p, 1, 0) != 1 || !(p.revents & POLLOUT)) return;
  std::string text(line);
  if (timestamps_) {
    char stamp[LogClock::kLength];
    LogClock().now(stamp);
    text.insert(0, std::string(stamp, sizeof stamp) + " ");
  }
  // Polled writable: a write of at most one pipe page does not block.
  ssize_t ignored = ::write(out_fd_, text.data(), std::min(text.size(), kPipeChunk));
  (void)ignored;
}

std::string LogSink::stamped(std::string_view text, bool& at_line_start, LogClock& clock) const {
  if (!timestamps_) return std::string(text);
  char stamp[LogClock::kLength + 1];
  clock.now(stamp);
  stamp[LogClock::kLength] = ' ';
  std::string out;
  out.reserve(text.size() + 32);
  std::size_t at = 0;
  while (at < text.size()) {
    if (at_line_start) out.append(stamp, sizeof stamp);
    const std::size_t end = text.find('\n', at);
    const std::size_t stop = end == std::string_view::npos ? text.size() : end + 1;
    out.append(text.substr(at, stop - at));
    at_line_start = end != std::string_view::npos;
    at = stop;
  }
  return out;
}

void LogSink::stop(std::chrono::milliseconds limit) {
  {
    std::lock_guard lock(mutex_);
    if (!thread_.joinable()) return;
    if (!stopping_) {
      stopping_ = true;
      stop_by_ = std::chrono::steady_clock::now() + limit;
    }
  }
  std::uint64_t one = 1;
  ssize_t ignored = ::write(wake_fd_, &one, sizeof one);
  (void)ignored;
  thread_.join();
  if (saved_stderr_ >= 0) {
    ::dup2(saved_stderr_, 2);
    ::close(saved_stderr_);
    saved_stderr_ = -1;
  }
}

void LogSink::take_from_pipe() {
  char buf[64 * 1024];
  for (;;) {
    ssize_t n = ::read(pipe_read_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    std::string chunk =
        stamped(std::string_view(buf, static_cast<std::size_t>(n)), pipe_at_line_start_, pipe_clock_);
    std::size_t lines = std::max<std::size_t>(1, count_lines(chunk));
    std::lock_guard lock(mutex_);
    enqueue_locked(std::move(chunk), lines);
  }
}

bool LogSink::write_some() {
  std::string_view pending;
  {
    std::lock_guard lock(mutex_);
    if (queue_.empty()) return true;
    pending = std::string_view(queue_.front()).substr(front_offset_);
  }
  // The front chunk is only removed by this thread, so the view stays valid unlocked.
  if (!out_is_file_ && pending.size() > kPipeChunk) {
    auto cut = pending.substr(0, kPipeChunk).rfind('\n');
    pending = pending.substr(0, cut == std::string_view::npos ? kPipeChunk : cut + 1);
  }
  ssize_t n = out_is_socket_ ? ::send(out_fd_, pending.data(), pending.size(), MSG_DONTWAIT | MSG_NOSIGNAL)
                             : ::write(out_fd_, pending.data(), pending.size());
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return false;
  std::lock_guard lock(mutex_);
  if (n < 0) {
    // Closed or broken output: what is queued cannot be written; count it as dropped.
    for (const auto& c : queue_) dropped_ += count_lines(c);
    queue_.clear();
    queued_bytes_ = 0;
    front_offset_ = 0;
    return false;
  }
  front_offset_ += static_cast<std::size_t>(n);
  if (front_offset_ >= queue_.front().size()) {
    queued_bytes_ -= queue_.front().size();
    queue_.pop_front();
    front_offset_ = 0;
  }
  return true;
}

void LogSink::run() {
  for (;;) {
    bool pending, stopping;
    std::chrono::steady_clock::time_point stop_by;
    {
      std::lock_guard lock(mutex_);
      pending = !queue_.empty();
      stopping = stopping_;
      stop_by = stop_by_;
    }
    if (stopping) {
      if (pipe_read_ >= 0) take_from_pipe();
      std::lock_guard lock(mutex_);
      if (queue_.empty() || std::chrono::steady_clock::now() >= stop_by) return;
    }
    pollfd fds[3];
    nfds_t n = 0;
    fds[n++] = {wake_fd_, POLLIN, 0};
    const nfds_t pipe_slot = n;
    if (pipe_read_ >= 0) fds[n++] = {pipe_read_, POLLIN, 0};
    const nfds_t out_slot = n;
    if (pending) fds[n++] = {out_fd_, POLLOUT, 0};
    int timeout = kPollMs;
    if (stopping) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(stop_by - std::chrono::steady_clock::now());
      timeout = static_cast<int>(std::clamp<long long>(left.count(), 0, kPollMs));
    }
    int ready = ::poll(fds, n, timeout);
    if (ready < 0 && errno != EINTR) return;
    if (ready <= 0) continue;
    if (fds[0].revents & POLLIN) {
      std::uint64_t v;
      ssize_t ignored = ::read(wake_fd_, &v, sizeof v);
      (void)ignored;
    }
    if (pipe_read_ >= 0 && (fds[pipe_slot].revents & (POLLIN | POLLHUP))) take_from_pipe();
    if (pending && (fds[out_slot].revents & (POLLOUT | POLLERR | POLLHUP))) {
      // Write while the output takes it; a refusal goes back to waiting in poll. Into a pipe,
      // only one write per readiness: a second one could find it full and block.
      const int writes = out_is_file_ || out_is_socket_ ? 64 : 1;
      for (int i = 0; i < writes && write_some(); ++i) {
        std::lock_guard lock(mutex_);
        if (queue_.empty()) break;
      }
    }
  }
}

}  // namespace trivia_server
